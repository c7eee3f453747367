// SPDX-License-Identifier: MIT
// TCP's header (RFC 9293): read with every length checked first, and
// written (the 20 octets without options, its checksum over them and a
// pseudo-header's sum).  Pure: no I/O.
#ifndef TAMBRISK_WOL_WIRE_TCP_HPP
#define TAMBRISK_WOL_WIRE_TCP_HPP

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

struct tcp_header {
  std::uint16_t source_port = 0;
  std::uint16_t dest_port = 0;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::size_t header = 0;  // its length as its data offset says (not checked against what came)
  std::uint8_t flags = 0;
};

// False unless `segment` holds TCP's fixed 20 octets.
bool decode_tcp(std::span<const std::uint8_t> segment, tcp_header& out);

// 20 octets at `out`, no options and a window of 0; `pseudo` the sum of
// the pseudo-header the checksum covers (lib/wire/ip.hpp).
void build_tcp(std::uint8_t* out, const tcp_header& h, std::uint32_t pseudo);

#endif  // TAMBRISK_WOL_WIRE_TCP_HPP
