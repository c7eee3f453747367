// SPDX-License-Identifier: MIT
// The registrations the relay holds: what each machine handed over as
// it went to sleep (its card, its addresses, its names and services,
// the ports whose SYN wakes it) until its lease ends.  A fixed table,
// sized at the start (`limit registrations`); an entry is written whole
// or not at all.  Pure: the caller gives the time.
#ifndef TAMBRISK_WOL_RELAY_REGISTER_TABLE_HPP
#define TAMBRISK_WOL_RELAY_REGISTER_TABLE_HPP

#include <net/if.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/ip_text.hpp"
#include "lib/wake_payload.hpp"
#include "relay/policy/policy.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/segment.hpp"
#include "relay/standin/services.hpp"

struct registration {
  bool used = false;
  mac_address owner{};  // the Owner option's primary card: whose frames say it is awake
  mac_address wake{};   // the card a wake-up is for (the primary where none was given)
  std::array<std::uint8_t, 6> password{};
  std::size_t password_length = 0;
  std::uint8_t sequence = 0;
  std::array<char, IF_NAMESIZE> interface{};
  ipv4_address v4{};
  std::array<ip_address, kWrittenAddresses6> v6{};
  std::size_t v6_count = 0;
  std::array<announced_name, kMaxNames> names{};
  std::size_t name_count = 0;
  std::array<dns_service, kMaxServices> services{};
  std::size_t service_count = 0;
  std::array<std::uint16_t, 16> ports{};
  std::size_t port_count = 0;
  std::size_t records = 0;  // as counted against `limit records`
  std::size_t octets = 0;   // the update's, against `limit register-octets`
  std::uint32_t lease = 0;  // seconds granted
  std::int64_t taken_ms = 0;  // the monotonic clock's
  std::int64_t ends_ms = 0;
  std::int64_t taken_wall = 0;  // the wall clock's seconds, for --status
};

struct registration_table {
  std::array<registration, kMaxRegistrations> entries{};
  std::size_t capacity = 0;  // `limit registrations`, at the start
  std::uint64_t changes = 0;
};

// The entry held for `owner`, or null.
const registration* find_registration(const registration_table& t, const mac_address& owner);

// Whose registration holds `address` (an IPv4 address as 4 octets, an
// IPv6 one as 16), or null.
const registration* holder_of(const registration_table& t, const std::uint8_t* address, std::size_t length);

// `r` taken: it replaces its owner's entry, else takes a free one.
// False when the table is full (nothing changes then).
bool keep_registration(registration_table& t, const registration& r);

// Its owner's registration ended (lease 0, its records deleted).
bool end_registration(registration_table& t, const mac_address& owner);

// The entries whose lease ended by `now_ms`, dropped; each copied to
// `ended` while there is room.  Returns how many were dropped.
std::size_t expire_registrations(registration_table& t, std::int64_t now_ms, registration* ended, std::size_t room);

// When the next lease ends (INT64_MAX: none held).
std::int64_t next_lease_end(const registration_table& t);

#endif  // TAMBRISK_WOL_RELAY_REGISTER_TABLE_HPP
