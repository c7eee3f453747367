// SPDX-License-Identifier: MIT
// Where the registration goes: --to's ADDRESS[:PORT], [IPv6]:PORT for
// IPv6 with a port (a bare IPv6 address takes none).  The standard's
// relays take updates on the multicast DNS port, 5353, unless their
// advertisement says another.
#ifndef TAMBRISK_WOL_SLEEP_RELAY_ADDRESS_HPP
#define TAMBRISK_WOL_SLEEP_RELAY_ADDRESS_HPP

#include <array>
#include <cstdint>

#include "lib/ip_text.hpp"

inline constexpr std::uint16_t kRelayPort = 5353;

struct relay_address {
  ip_address address{};  // IPv4 as ::ffff:a.b.c.d
  std::uint16_t port = kRelayPort;
  std::array<char, 64> text{};  // ADDRESS:PORT, [IPv6]:PORT
};

// Pure: false for anything but one IPv4 or IPv6 address and a port
// from 1 to 65535.
bool parse_relay_address(const char* to, relay_address& out);

#endif  // TAMBRISK_WOL_SLEEP_RELAY_ADDRESS_HPP
