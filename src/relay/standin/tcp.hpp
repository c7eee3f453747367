// SPDX-License-Identifier: MIT
// TCP over IPv4 and IPv6, as far as the stand-in needs it: a
// connection's first segment (a SYN) read as Linux would take it, and
// the reset a closed port answers it with, through lib/wire's IP and
// TCP.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_TCP_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_TCP_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/ip.hpp"
#include "relay/standin/segment.hpp"

// An IPv4 datagram (after the Ethernet header, where there is one) into
// `f` when it carries a connection attempt: its IPv4 header's checksum
// right, not a fragment, all of it in what came (`whole`: the length of
// the datagram's part of the frame as it came, before the snap length),
// a source that can be a host's (not 0/8, 127/8, a group or 240/4), its
// options ones the kernel takes (lib/wire/ip.hpp: no
// source route, none malformed), SYN
// without ACK or RST, and its TCP checksum right where all
// of the segment was read and `checksum_partial` (sent by this host, the
// card to fill it in) is false.  Only the TCP header is read beyond
// that: a long SYN (many options, Fast Open data) comes cut to the
// socket's snap length, and is a connection attempt all the same.
bool decode_syn(std::span<const std::uint8_t> body, std::size_t whole, bool checksum_partial, segment_frame& f);

// The same for the TCP segment of an IPv6 packet whose header `ip`
// (its addresses already in `f`) leads to TCP, directly or through
// extension headers the kernel takes: the segment at `segment`, `length`
// octets long as the IPv6 header and those extension headers say.  A
// source that can be a host's: not ::, ::1, a group or IPv4-mapped
// (Linux's TCP takes no connection from one).
bool decode_syn6(const ipv6_header& ip, std::span<const std::uint8_t> segment, std::size_t length,
                 bool checksum_partial, segment_frame& f);

// The answer a closed port gives to a connection attempt, as the target
// itself would give it: from its address and port to the SYN's source,
// over the SYN's family, RST and ACK, acknowledging the SYN and any
// data it carried.  Sent from `from` (the stand-in's hardware address)
// to the SYN's Ethernet source, with `ttl` (one less than a host's 64
// for a reset this host routes back, as if the target had sent it
// through this host).  Returns the frame's length: kResetFrame4 or
// kResetFrame6.
inline constexpr std::size_t kResetFrame4 = 60;
inline constexpr std::size_t kResetFrame6 = 14 + 40 + 20;
inline constexpr std::size_t kResetFrame = kResetFrame6;
std::size_t build_reset(std::span<std::uint8_t, kResetFrame> out, const segment_frame& syn, const mac_address& from,
                        std::uint8_t ttl = 64);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_TCP_HPP
