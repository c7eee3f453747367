// SPDX-License-Identifier: MIT
// ARP over Ethernet for IPv4, as the stand-in reads and writes it:
// requests and replies decoded (every length checked first), requests,
// replies and announcements built.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_ARP_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_ARP_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/standin/segment.hpp"

// An ARP frame padded to Ethernet's minimum of 60 octets.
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

void build_arp(std::span<std::uint8_t, kArpFrame> out, const arp_fields& f);

// An ARP body (after the Ethernet header) into `f`: false, `f` as it
// was, unless it is ARP for Ethernet and IPv4.
bool decode_arp(std::span<const std::uint8_t> body, segment_frame& f);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_ARP_HPP
