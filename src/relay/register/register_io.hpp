// SPDX-License-Identifier: MIT
// Registrations on the wire and in the relay: the sockets opened at
// the start (before privileges drop), updates read, judged (intake.*),
// answered and counted; the table made into stood-in targets; leases
// that end.  See docs/registration.md and the relay's manual.
#ifndef TAMBRISK_WOL_RELAY_REGISTER_REGISTER_IO_HPP
#define TAMBRISK_WOL_RELAY_REGISTER_REGISTER_IO_HPP

#include <cstdint>
#include <span>

#include "relay/relay_state.hpp"

// A UDP socket on kRegisterPort for each interface register-from names,
// and the netlink socket the sources' cards are asked through; the
// table sized by the policy, the key prepared.  False (why in `why`)
// when one cannot be opened.
bool open_register_sockets(relay_state& s, std::span<char> why);

// The policy's register-key taken (at the start, and after a reload).
void take_register_key(relay_state& s);

// The updates waiting on the socket `k` (at most a round's), each
// judged, answered, counted and logged.
void take_updates(relay_state& s, std::size_t k, std::int64_t now_ms, std::int64_t wall_s);

// The registrations as stood-in targets: the written targets, then one
// for each entry (after a registration, a lease's end, a reload).
void project_registrations(relay_state& s, std::int64_t now_ms);

// Leases that ended by now: forgotten, each with a line.
void expire_leases(relay_state& s, std::int64_t now_ms);

// When the next lease ends (INT64_MAX: none).
std::int64_t register_next_ms(const relay_state& s);

// The registration a target stands for, or null (a written target).
const registration* registration_of(const relay_state& s, std::size_t target);

#endif  // TAMBRISK_WOL_RELAY_REGISTER_REGISTER_IO_HPP
