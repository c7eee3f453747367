// SPDX-License-Identifier: MIT
// What this host's own set-up means for wake on demand, read at the
// start and by --check alike (so that the two agree): a stand-in
// address the relay cannot answer for, and a host that forwards IPv4
// without the neighbour entry that sends routed clients' connection
// attempts towards a sleeping target.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_SETUP_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_SETUP_HPP

#include <array>
#include <cstdint>
#include <span>

#include "relay/policy/policy.hpp"

// Refuses (false, `why` written with the policy's line) a stand-in
// address that is one of this host's own, or its interface's network's
// own address or broadcast; warns through `warn` for each stand-in
// target on an interface that forwards IPv4 but has no permanent
// neighbour entry for it, with the command that adds one (and so for
// each written IPv6 address on an interface that forwards IPv6).
bool check_standin_setup(const relay_policy& policy, const char* config,
                         void (*warn)(void* context, const char* text), void* context, std::span<char> why);

// The command that holds a target's own hardware address for its
// `address` (its IPv4 one as ::ffff:a.b.c.d, or an IPv6 one) on its
// interface, so that this host sends a routed client's SYN to the
// sleeping card (where the relay hears it) instead of answering "No
// route to host".
void neighbour_command(const relay_target& t, const std::array<std::uint8_t, 16>& address, std::span<char> out);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_SETUP_HPP
