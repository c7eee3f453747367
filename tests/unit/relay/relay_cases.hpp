// SPDX-License-Identifier: MIT
// What the relay's unit tests build their cases from: a wake-up's
// octets for a target, and sources as the relay's tables key them.
#ifndef TAMBRISK_WOL_TESTS_RELAY_CASES_HPP
#define TAMBRISK_WOL_TESTS_RELAY_CASES_HPP

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "lib/wake_payload.hpp"
#include "relay/rate_limit.hpp"

using bytes = std::vector<std::uint8_t>;
inline const mac_address kTarget = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

inline bytes wake(const mac_address& mac) {
  const magic_packet p = build_magic_packet(mac);
  return bytes(p.begin(), p.end());
}
inline bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An IPv4 source, mapped into sixteen octets.
inline source_key v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  source_key k{};
  k[10] = k[11] = 0xFF;
  k[12] = a, k[13] = b, k[14] = c, k[15] = d;
  return k;
}
// An IPv6 source: its first octets and its last.
inline source_key v6(std::initializer_list<std::uint8_t> head, std::uint8_t last) {
  source_key k{};
  std::copy(head.begin(), head.end(), k.begin());
  k[15] = last;
  return k;
}

#endif
