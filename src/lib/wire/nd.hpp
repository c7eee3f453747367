// SPDX-License-Identifier: MIT
// IPv6 neighbour discovery's frames as this toolkit sends them (RFC
// 4861): a solicitation or an advertisement, whole, from the Ethernet
// header to its checksum; and the solicited-node group a solicitation
// for an address goes to.  Pure: no I/O.
#ifndef TAMBRISK_WOL_ND_BUILD_HPP
#define TAMBRISK_WOL_ND_BUILD_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/ip_text.hpp"
#include "lib/wake_payload.hpp"

inline constexpr std::uint8_t kSolicit = 135;
inline constexpr std::uint8_t kAdvert = 136;
inline constexpr std::uint8_t kRouterFlag = 0x80;
inline constexpr std::uint8_t kSolicitedFlag = 0x40;
inline constexpr std::uint8_t kOverrideFlag = 0x20;

// Ethernet, IPv6, the message (24 octets), a link-layer option and a
// nonce option at most.
inline constexpr std::size_t kNdFrame = 14 + 40 + 24 + 8 + 8;

struct nd_fields {
  std::uint8_t type = kSolicit;
  mac_address to{};    // Ethernet
  mac_address from{};  // Ethernet
  ip_address source{};
  ip_address dest{};
  ip_address target{};
  std::uint8_t flags = 0;  // an advertisement's
  mac_address option{};    // the source's (solicitation) or the target's (advertisement) link-layer address
  // A solicitation's nonce option (RFC 7527), its six octets: a prober
  // that hears its own solicitations leave (the relay's stand-in) tells
  // them by it from this host's own, which Linux sends without one but
  // for duplicate address detection.
  bool nonce = false;
  mac_address nonce_octets{};
};

// Returns the frame's length.
std::size_t build_nd(std::span<std::uint8_t, kNdFrame> out, const nd_fields& f);

// ff02::1:ffXX:XXXX, the group a solicitation for `a` goes to, and its
// Ethernet group 33:33:ff:XX:XX:XX.
ip_address solicited_node(const ip_address& a);
mac_address group_mac(const ip_address& group);

#endif  // TAMBRISK_WOL_ND_BUILD_HPP
