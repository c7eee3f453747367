// SPDX-License-Identifier: MIT
// What the listener's unit tests build their frames from: a wake-up's
// octets, the two orders of a 16-bit field, the Ethernet header of a broadcast.
#ifndef TAMBRISK_WOL_TESTS_LISTEN_CASES_HPP
#define TAMBRISK_WOL_TESTS_LISTEN_CASES_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/wake_payload.hpp"

using bytes = std::vector<std::uint8_t>;

inline const mac_address kTarget = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Sized once and filled in place: g++ 12 for s390x, inlining a vector
// grown copy by copy, warns of a bound it made up itself.
inline bytes magic(const mac_address& mac, int copies = 16, int ff = 6) {
  const auto head = static_cast<std::size_t>(ff);
  bytes b(head + mac.size() * static_cast<std::size_t>(copies), 0xFF);
  for (std::size_t at = head; at < b.size(); at += mac.size())
    std::copy(mac.begin(), mac.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

inline bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline bytes be16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline bytes le16(unsigned v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

inline const bytes kEtherHeader = bytes(6, 0xFF) + bytes{2, 0, 0, 0, 0, 1};

#endif
