// SPDX-License-Identifier: MIT
// Octets in network order, and the Internet checksum: the floor every
// decoder and builder of frames stands on.
#ifndef TAMBRISK_WOL_OCTETS_HPP
#define TAMBRISK_WOL_OCTETS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

inline void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v >> 16));
  put16(p + 2, static_cast<std::uint16_t>(v));
}

template <std::size_t N>
void copy_out(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

// The Internet checksum's sum of 16-bit words, not yet folded.
inline std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2)
    sum += be16(p + i);
  if (n % 2 != 0)
    sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  return sum;
}

inline std::uint16_t folded(std::uint32_t sum) {
  while (sum >> 16 != 0)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

inline constexpr std::size_t kEthernet = 14;

#endif  // TAMBRISK_WOL_OCTETS_HPP
