// SPDX-License-Identifier: MIT
// UDP over IPv4 and IPv6, as far as the stand-in's names need it: a
// multicast DNS datagram read as Linux would take it (the IP header's
// checksum, not a fragment, all of it in the frame, its UDP checksum
// right), through lib/wire's IP and UDP (which build them too).  Pure:
// no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_UDP_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_UDP_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/ip.hpp"
#include "lib/wire/udp.hpp"
#include "relay/standin/segment.hpp"

// An IPv4 datagram (after the Ethernet header) into `f` when it is UDP
// to port 5353 (multicast DNS) or 5355 (LLMNR) from a source a host
// could have: its ports, and where in `body` its payload is.
// `checksum_partial`: its UDP checksum not filled in yet (a card's to
// do, on the sender's host), and not checked.  One larger than the
// stand-in reads whole (the first of its fragments, or a frame cut at
// kStandinWhole) is marked `cut`, its message not read.
bool decode_mdns4(std::span<const std::uint8_t> body, bool checksum_partial, segment_frame& f);

// The same for an IPv6 packet's UDP datagram (`datagram`, `length` octets as
// the header says), the packet's addresses already in `f`.
bool decode_mdns6(const ipv6_header& ip, std::span<const std::uint8_t> datagram, std::size_t length,
                  bool checksum_partial, segment_frame& f);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_UDP_HPP
