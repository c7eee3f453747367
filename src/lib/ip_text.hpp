// SPDX-License-Identifier: MIT
// An IP address as the programs hold either family, in sixteen octets
// (IPv4 as ::ffff:a.b.c.d), written as text: IPv4 as IPv4.
#ifndef TAMBRISK_WOL_IP_TEXT_HPP
#define TAMBRISK_WOL_IP_TEXT_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// An IP address of either family as the programs compare them: IPv6,
// or IPv4 as ::ffff:a.b.c.d.
using ip_address = std::array<std::uint8_t, 16>;

// IPv4 address `a` as sixteen octets: ::ffff:a.b.c.d.
inline std::array<std::uint8_t, 16> mapped_v4(const std::array<std::uint8_t, 4>& a) {
  std::array<std::uint8_t, 16> k{};
  k[10] = k[11] = 0xFF;
  std::copy(a.begin(), a.end(), k.begin() + 12);
  return k;
}

// Whether `a` is an IPv6 link-local address (fe80::/10).
inline bool is_link_local6(const std::array<std::uint8_t, 16>& a) {
  return a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
}

// Whether `a` is IPv4 held so.
inline bool is_mapped_v4(const std::array<std::uint8_t, 16>& a) {
  return std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t o) { return o == 0; }) && a[10] == 0xFF &&
         a[11] == 0xFF;
}

// The text of `a` into `out` (NUL-terminated; 46 octets hold any);
// returns its length.
std::size_t ip_text(const std::array<std::uint8_t, 16>& a, std::span<char> out);

#endif  // TAMBRISK_WOL_IP_TEXT_HPP
