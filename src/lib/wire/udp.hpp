// SPDX-License-Identifier: MIT
// UDP (RFC 768) over IPv4 and IPv6: its header read with every length
// checked first, and a datagram built whole, from the Ethernet header
// on.  Pure: no I/O.
#ifndef TAMBRISK_WOL_WIRE_UDP_HPP
#define TAMBRISK_WOL_WIRE_UDP_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/ip_text.hpp"
#include "lib/wake_payload.hpp"

struct udp_header {
  std::uint16_t source_port = 0;
  std::uint16_t dest_port = 0;
  std::size_t length = 0;  // as the header says (not checked against what came)
  std::uint16_t checksum = 0;
};

// False unless `datagram` holds UDP's 8 octets.
bool decode_udp(std::span<const std::uint8_t> datagram, udp_header& out);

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

#endif  // TAMBRISK_WOL_WIRE_UDP_HPP
