// SPDX-License-Identifier: MIT
#include "lib/wire/udp.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/ip.hpp"

bool decode_udp(std::span<const std::uint8_t> datagram, udp_header& out) {
  if (datagram.size() < 8)
    return false;
  const std::uint8_t* p = datagram.data();
  out.source_port = be16(p);
  out.dest_port = be16(p + 2);
  out.length = be16(p + 4);
  out.checksum = be16(p + 6);
  return true;
}

std::size_t build_udp(std::span<std::uint8_t> out, const udp_fields& f, std::span<const std::uint8_t> payload) {
  const std::size_t ip_header = f.v6 ? 40 : 20;
  const std::size_t udp_length = 8 + payload.size();
  const std::size_t n = kEthernet + ip_header + udp_length;
  if (n > out.size() || udp_length > 0xFFFF - ip_header)
    return 0;
  std::uint8_t* p = out.data();
  build_ethernet(p, f.to, f.from, f.v6 ? kEtherIpv6 : kEtherIpv4);
  std::uint8_t* ip = p + kEthernet;
  std::uint8_t* udp = ip + ip_header;
  put16(udp, f.source_port);
  put16(udp + 2, f.dest_port);
  put16(udp + 4, static_cast<std::uint16_t>(udp_length));
  put16(udp + 6, 0);
  std::memcpy(udp + 8, payload.data(), payload.size());
  std::uint32_t pseudo = 0;
  if (f.v6) {
    build_ipv6(ip, udp_length, kProtocolUdp, f.hop_limit, f.source, f.dest);
    pseudo = pseudo6_sum(ip + 8, ip + 24, udp_length, kProtocolUdp);
  } else {
    build_ipv4(ip, 20 + udp_length, f.hop_limit, kProtocolUdp, f.source, f.dest);
    pseudo = pseudo4_sum(ip + 12, ip + 16, udp_length, kProtocolUdp);
  }
  const std::uint16_t sum = folded(sum16(udp, udp_length, pseudo));
  put16(udp + 6, sum == 0 ? 0xFFFF : sum);
  return n;
}
