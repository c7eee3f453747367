// SPDX-License-Identifier: MIT
#include "relay/standin_frame.hpp"

#include <cstring>

namespace {

std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

template <std::size_t N>
void copy_out(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

constexpr std::size_t kEthernet = 14;

}  // namespace

segment_frame decode_segment_frame(std::span<const std::uint8_t> frame) {
  segment_frame f;
  if (frame.size() < kEthernet)
    return f;
  const std::uint8_t* p = frame.data();
  copy_out(f.to, p);
  copy_out(f.from, p + 6);
  const std::uint16_t type = be16(p + 12);
  const std::span<const std::uint8_t> body = frame.subspan(kEthernet);
  if (type == 0x0806) {
    // Ethernet (1), IPv4 (0x0800), six- and four-octet addresses.
    if (body.size() < 28 || be16(body.data()) != 1 || be16(body.data() + 2) != 0x0800 || body[4] != 6 ||
        body[5] != 4)
      return f;
    f.kind = link_kind::arp;
    f.op = be16(body.data() + 6);
    copy_out(f.sender_mac, body.data() + 8);
    copy_out(f.sender_ip, body.data() + 14);
    copy_out(f.target_mac, body.data() + 18);
    copy_out(f.target_ip, body.data() + 24);
    return f;
  }
  if (type != 0x0800 || body.size() < 20)
    return f;
  const std::size_t header = static_cast<std::size_t>(body[0] & 0x0F) * 4;
  const std::size_t total = be16(body.data() + 2);
  // Version 4, a header that fits, TCP, and the first fragment only:
  // a later one holds no TCP header.  Only the TCP header is read: a
  // long SYN (many options, Fast Open data) comes cut to the socket's
  // snap length, and is a connection attempt all the same.
  if ((body[0] >> 4) != 4 || header < 20 || total < header + 20 || body.size() < header + 20 || body[9] != 6 ||
      (be16(body.data() + 6) & 0x1FFF) != 0)
    return f;
  const std::span<const std::uint8_t> tcp = body.subspan(header, 20);
  const std::uint8_t flags = tcp[13];
  if ((flags & 0x12) != 0x02)  // SYN without ACK: a connection's first try
    return f;
  f.kind = link_kind::tcp_syn;
  copy_out(f.source_ip, body.data() + 12);
  copy_out(f.dest_ip, body.data() + 16);
  f.source_port = be16(tcp.data());
  f.dest_port = be16(tcp.data() + 2);
  return f;
}

void build_arp(std::span<std::uint8_t, kArpFrame> out, const arp_fields& f) {
  std::uint8_t* p = out.data();
  std::memset(p, 0, out.size());
  std::memcpy(p, f.to.data(), 6);
  std::memcpy(p + 6, f.from.data(), 6);
  put16(p + 12, 0x0806);
  std::uint8_t* a = p + kEthernet;
  put16(a, 1);
  put16(a + 2, 0x0800);
  a[4] = 6;
  a[5] = 4;
  put16(a + 6, f.op);
  std::memcpy(a + 8, f.sender_mac.data(), 6);
  std::memcpy(a + 14, f.sender_ip.data(), 4);
  std::memcpy(a + 18, f.target_mac.data(), 6);
  std::memcpy(a + 24, f.target_ip.data(), 4);
}

std::array<std::uint8_t, 16> mapped_v4(const ipv4_address& a) {
  std::array<std::uint8_t, 16> k{};
  k[10] = k[11] = 0xFF;
  std::memcpy(k.data() + 12, a.data(), 4);
  return k;
}

mac_address standin_mac(const mac_address& interface_mac) {
  return {0x5A, 0x77, interface_mac[2], interface_mac[3], interface_mac[4], interface_mac[5]};
}
