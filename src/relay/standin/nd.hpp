// SPDX-License-Identifier: MIT
// IPv6 neighbour discovery as the stand-in reads and writes it (RFC
// 4861): solicitations and advertisements decoded as Linux takes them
// (every length checked first), solicitations and advertisements
// built.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_ND_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_ND_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/standin/segment.hpp"

inline constexpr std::uint8_t kSolicit = 135;
inline constexpr std::uint8_t kAdvert = 136;
inline constexpr std::uint8_t kRouterFlag = 0x80;
inline constexpr std::uint8_t kSolicitedFlag = 0x40;
inline constexpr std::uint8_t kOverrideFlag = 0x20;

// Ethernet, IPv6, the message (24 octets), a link-layer option and a
// nonce option at most.
inline constexpr std::size_t kNdFrame = 14 + 40 + 24 + 8 + 8;

// An ICMPv6 message (after the IPv6 header at `ip`, all `length` octets
// of it in `message`) into `f` when it is a solicitation or an
// advertisement Linux would take: hop limit 255 (nothing routed), code
// 0, its checksum right, a target that is no group, options whole and
// none of length 0; a solicitation from :: only to a solicited-node
// group and with no link-layer option, an advertisement to a group
// only unsolicited.  False, `f` as it was, otherwise.
bool decode_nd(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> message, segment_frame& f);

struct nd_fields {
  std::uint8_t type = kSolicit;
  mac_address to{};    // Ethernet
  mac_address from{};  // Ethernet
  ip_address source{};
  ip_address dest{};
  ip_address target{};
  std::uint8_t flags = 0;  // an advertisement's
  mac_address option{};    // the source's (solicitation) or the target's (advertisement) link-layer address
  // A solicitation's nonce option (RFC 7527), its six octets: the
  // relay's probes carry one, so that the stand-in, hearing them leave,
  // does not take them for this host's own solicitation (which Linux
  // sends without one, but for duplicate address detection).
  bool nonce = false;
  mac_address nonce_octets{};
};

// Returns the frame's length.
std::size_t build_nd(std::span<std::uint8_t, kNdFrame> out, const nd_fields& f);

// ff02::1:ffXX:XXXX, the group a solicitation for `a` goes to, and its
// Ethernet group 33:33:ff:XX:XX:XX.
ip_address solicited_node(const ip_address& a);
mac_address group_mac(const ip_address& group);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_ND_HPP
