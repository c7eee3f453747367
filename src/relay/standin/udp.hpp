// SPDX-License-Identifier: MIT
// UDP over IPv4 and IPv6, as far as the stand-in's names need it: a
// multicast DNS datagram read as Linux would take it (the IP header's
// checksum, not a fragment, all of it in the frame, its UDP checksum
// right), and one built whole, from the Ethernet header on.  Pure: no
// I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_UDP_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_UDP_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/standin/segment.hpp"

// An IPv4 datagram (after the Ethernet header) into `f` when it is UDP
// to port 5353 (multicast DNS) or 5355 (LLMNR) from a source a host
// could have: its ports, and where in `body` its payload is.
// `checksum_partial`: its UDP checksum not filled in yet (a card's to
// do, on the sender's host), and not checked.  One larger than the
// stand-in reads whole (the first of its fragments, or a frame cut at
// kStandinWhole) is marked `cut`, its message not read.
bool decode_mdns4(std::span<const std::uint8_t> body, bool checksum_partial, segment_frame& f);

// The same for an IPv6 packet's UDP datagram (`udp`, `length` octets as
// the header says), the packet's addresses already in `f`.
bool decode_mdns6(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> udp, std::size_t length,
                  bool checksum_partial, segment_frame& f);

struct udp_fields {
  mac_address to{};
  mac_address from{};
  bool v6 = false;
  ip_address source{};  // IPv4 as ::ffff:a.b.c.d
  ip_address dest{};
  std::uint16_t source_port = 0;
  std::uint16_t dest_port = 0;
  std::uint8_t hop_limit = 255;
};

// Ethernet, the IP header, UDP and `payload`, into `out`; returns the
// frame's length (0: it does not fit).
std::size_t build_udp(std::span<std::uint8_t> out, const udp_fields& f, std::span<const std::uint8_t> payload);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_UDP_HPP
