// SPDX-License-Identifier: MIT
// From a captured frame to the wake-ups it carries: the link layer, an
// optional VLAN tag, IPv4 or IPv6 and UDP, each length checked before
// anything behind it is read.  Pure: no I/O.
#ifndef TAMBRISK_WOL_FRAME_DECODE_HPP
#define TAMBRISK_WOL_FRAME_DECODE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "listen/frame_source.hpp"
#include "lib/wake_payload.hpp"

enum class carrier { udp4, udp6, ethernet, other };

// One end of the exchange, as far as the frame tells it.
struct endpoint {
  enum class kind : std::uint8_t { none, mac, ipv4, ipv6 } type = kind::none;
  std::array<std::uint8_t, 16> address{};  // first 6 (mac) or 4 (ipv4) used
  int port = -1;                           // UDP only
};

struct wake_event {
  mac_address target{};
  carrier via = carrier::other;
  int vlan = -1;
  endpoint from;
  endpoint to;
  std::array<std::uint8_t, 6> password{};
  std::size_t password_length = 0;  // 0, 4 or 6
};

// The ethertype that carries a wake-up directly in a frame's body.
inline constexpr std::uint16_t kWakeEthertype = 0x0842;

// Writes the frame's wake-ups, in order, into `out`; returns how many
// (never more than out.size()).
std::size_t decode_wakes(const frame& f, std::span<wake_event> out);

#endif  // TAMBRISK_WOL_FRAME_DECODE_HPP
