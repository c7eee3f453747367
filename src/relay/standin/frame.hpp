// SPDX-License-Identifier: MIT
// A frame heard by the stand-in, from its Ethernet header to what it
// carries, read through lib/wire: ARP, IPv6 neighbour discovery
// (relay/standin/nd.hpp), a TCP connection attempt over either family
// (relay/standin/tcp.hpp) or a multicast DNS datagram
// (relay/standin/udp.hpp); anything else is `other` (an IPv6 packet's
// addresses read all the same).  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_FRAME_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_FRAME_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/octets.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/ip.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/segment.hpp"

// `whole`: the frame's length as it came (0: all of it is in `frame`);
// `checksum_partial`: sent by this host, its TCP checksum not filled in
// yet.  A SYN is a connection attempt only as Linux would take one: its
// IPv4 header's checksum right, not a fragment, all of its datagram in
// the frame, a source that can be a host's (not 0/8, 127/8, a group
// or 240/4), IPv4 options or IPv6 extension headers the kernel takes
// (lib/wire/ip.hpp), no ACK nor RST, and its TCP checksum
// right where all of the segment was read.
segment_frame decode_segment_frame(std::span<const std::uint8_t> frame, std::size_t whole = 0,
                                   bool checksum_partial = false);

// Whether `frame` is an IPv4 datagram that decode_segment_frame would
// take for `other` whatever it holds: neither TCP nor UDP to multicast
// DNS or LLMNR (most of a busy link's broadcasts).  A few loads, no
// decoding: only its Ethernet source can still matter.  Inline: asked
// for every frame.
inline bool plain_datagram4(std::span<const std::uint8_t> frame) {
  if (frame.size() < kEthernet + 20 || be16(frame.data() + 12) != kEtherIpv4 || (frame[kEthernet] >> 4) != 4)
    return false;
  const std::uint8_t protocol = frame[kEthernet + 9];
  if (protocol == kProtocolTcp)
    return false;
  if (protocol != kProtocolUdp)
    return true;
  const std::size_t header = static_cast<std::size_t>(frame[kEthernet] & 0x0F) * 4;
  if (header < 20 || frame.size() < kEthernet + header + 4)
    return false;
  const std::uint16_t port = be16(frame.data() + kEthernet + header + 2);
  return port != kMdnsPort && port != kLlmnrPort;
}

// A packet heard on an interface with no link header (a tunnel: IP
// alone), under the same rules; its hardware addresses are none.
segment_frame decode_routed_packet(std::span<const std::uint8_t> packet, std::size_t whole = 0,
                                   bool checksum_partial = false);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_FRAME_HPP
