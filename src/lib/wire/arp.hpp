// SPDX-License-Identifier: MIT
// ARP over Ethernet for IPv4 (RFC 826): a request or a reply read
// (every length checked first) and built, requests, replies and
// announcements alike.  Pure: no I/O.
#ifndef TAMBRISK_WOL_WIRE_ARP_HPP
#define TAMBRISK_WOL_WIRE_ARP_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wake_payload.hpp"

using ipv4_address = std::array<std::uint8_t, 4>;

// Ethernet's header and ARP's 28 octets (8 + 2 * (6 + 4)); the same
// padded to Ethernet's minimum of 60 octets.
inline constexpr std::size_t kArpLength = 14 + 28;
inline constexpr std::size_t kArpFrame = 60;
inline constexpr std::uint16_t kArpRequest = 1;
inline constexpr std::uint16_t kArpReply = 2;

struct arp_fields {
  std::uint16_t op = kArpRequest;
  mac_address to{};    // Ethernet
  mac_address from{};  // Ethernet
  mac_address sender_mac{};
  ipv4_address sender_ip{};
  mac_address target_mac{};
  ipv4_address target_ip{};
};

// The Ethernet header and the message into `out`, the rest of it zero
// (padding); returns the frame's length, kArpLength (0: `out` is
// shorter).
std::size_t build_arp(std::span<std::uint8_t> out, const arp_fields& f);

// An ARP body (after the Ethernet header) into `f`, its Ethernet
// addresses left as they were: false, `f` as it was, unless it is ARP
// for Ethernet and IPv4.
bool decode_arp(std::span<const std::uint8_t> body, arp_fields& f);

#endif  // TAMBRISK_WOL_WIRE_ARP_HPP
