// SPDX-License-Identifier: MIT
// IPv6 neighbour discovery (RFC 4861): a solicitation's or an
// advertisement's message read (every length checked first, its
// options walked), and the frames as this toolkit sends them, whole,
// from the Ethernet header to the checksum; and the solicited-node group
// a solicitation for an address goes to.  Pure: no I/O.
#ifndef TAMBRISK_WOL_WIRE_ND_HPP
#define TAMBRISK_WOL_WIRE_ND_HPP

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

// A solicitation's or an advertisement's message (the ICMPv6 message,
// `message` all of it): its type, flags (the advertisement's octet, R
// 0x80, S 0x40, O 0x20 and the reserved bits), target, and what its
// options carry: the link-layer address that counts (the source's in a
// solicitation, the target's in an advertisement; the last one given)
// and whether a nonce (RFC 7527) is among them.  The options are walked
// until one runs past the message or has length 0; `options_whole`
// says whether none did.  False for any other message or a code that
// is not 0, or one shorter than its 24 octets.
struct nd_message {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  ip_address target{};
  bool has_mac = false;
  mac_address mac{};
  bool nonce = false;
  bool options_whole = true;
};
bool decode_nd(std::span<const std::uint8_t> message, nd_message& out);

// Returns the frame's length.
std::size_t build_nd(std::span<std::uint8_t, kNdFrame> out, const nd_fields& f);

// ff02::1:ffXX:XXXX, the group a solicitation for `a` goes to, and its
// Ethernet group 33:33:ff:XX:XX:XX.
ip_address solicited_node(const ip_address& a);
mac_address group_mac(const ip_address& group);

#endif  // TAMBRISK_WOL_WIRE_ND_HPP
