// SPDX-License-Identifier: MIT
// The one frame the relay puts on a target's segment: Ethernet (to
// everyone, or to the target's own address), an 802.1Q tag where the
// target sits on a VLAN of a trunk, then either UDP over IPv4 from
// 0.0.0.0 to 255.255.255.255 port 9 (what every card and listener
// understands) or the Ethernet type 0x0842, carrying the wake-up and
// the password the card expects.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_FORWARD_EGRESS_FRAME_HPP
#define TAMBRISK_WOL_RELAY_FORWARD_EGRESS_FRAME_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wake_payload.hpp"
#include "relay/forward/request.hpp"

enum class egress_form : std::uint8_t { udp4, ethernet };

struct egress_shape {
  egress_form form = egress_form::udp4;
  bool unicast = false;  // to the target's address instead of broadcast
  int vlan = -1;         // 1 to 4094: tagged; -1: untagged
};

// Ethernet, a tag, IPv4, UDP, the wake-up and a six-octet password.
inline constexpr std::size_t kMaxEgressFrame = 14 + 4 + 20 + 8 + 102 + 6;

// The source port, and the source address 0.0.0.0: a relay's frame is
// known as one by them, and never relayed again.
inline constexpr std::uint16_t kEgressPort = 9;

// Writes the frame into `out`; returns its length.  `password` is the
// one the card expects (empty: none).
std::size_t build_egress_frame(std::span<std::uint8_t, kMaxEgressFrame> out, const egress_shape& shape,
                               const mac_address& target, std::span<const std::uint8_t> password,
                               const mac_address& source);

#endif  // TAMBRISK_WOL_RELAY_FORWARD_EGRESS_FRAME_HPP
