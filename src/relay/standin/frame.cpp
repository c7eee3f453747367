// SPDX-License-Identifier: MIT
#include "relay/standin/frame.hpp"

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

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v >> 16));
  put16(p + 2, static_cast<std::uint16_t>(v));
}

// The Internet checksum's sum of 16-bit words, not yet folded.
std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2)
    sum += be16(p + i);
  if (n % 2 != 0)
    sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  return sum;
}

std::uint16_t folded(std::uint32_t sum) {
  while (sum >> 16 != 0)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Whether a host could send from `a` (Linux drops a datagram from a
// "martian" source before TCP sees it).
bool host_source(const std::uint8_t* a) {
  return a[0] != 0 && a[0] != 127 && a[0] < 224;
}

}  // namespace

segment_frame decode_segment_frame(std::span<const std::uint8_t> frame, std::size_t whole, bool checksum_partial) {
  segment_frame f;
  if (frame.size() < kEthernet)
    return f;
  if (whole < frame.size())
    whole = frame.size();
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
  // Not a fragment at all (MF clear, offset 0): a first fragment alone
  // is no connection attempt until the rest has come.  The datagram's
  // length within the frame as it came, its header's checksum right.
  if ((body[0] >> 4) != 4 || header < 20 || total < header + 20 || body.size() < header + 20 || body[9] != 6 ||
      (be16(body.data() + 6) & 0x3FFF) != 0 || total > whole - kEthernet || folded(sum16(body.data(), header)) != 0 ||
      !host_source(body.data() + 12))
    return f;
  const std::span<const std::uint8_t> tcp = body.subspan(header, 20);
  const std::uint8_t flags = tcp[13];
  if ((flags & 0x16) != 0x02)  // SYN without ACK or RST: a connection's first try
    return f;
  // The segment's checksum, where all of it was read and the card is not
  // yet to fill it in.
  if (!checksum_partial && body.size() >= total) {
    const std::uint8_t* ip = body.data();
    const std::size_t length = total - header;
    const std::uint8_t pseudo[12] = {ip[12], ip[13], ip[14], ip[15], ip[16], ip[17], ip[18], ip[19],
                                     0, 6, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    if (folded(sum16(ip + header, length, sum16(pseudo, sizeof pseudo))) != 0)
      return f;
  }
  f.fin = (flags & 0x01) != 0;
  f.kind = link_kind::tcp_syn;
  copy_out(f.source_ip, body.data() + 12);
  copy_out(f.dest_ip, body.data() + 16);
  f.source_port = be16(tcp.data());
  f.dest_port = be16(tcp.data() + 2);
  f.seq = be32(tcp.data() + 4);
  // The data's length comes from the IPv4 header, not from the octets
  // heard (they are cut to the snap length).
  const std::size_t tcp_header = static_cast<std::size_t>(tcp[12] >> 4) * 4;
  if (tcp_header >= 20 && total >= header + tcp_header)
    f.data_length = static_cast<std::uint32_t>(total - header - tcp_header);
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

void build_reset(std::span<std::uint8_t, kResetFrame> out, const segment_frame& syn, const mac_address& from) {
  std::uint8_t* p = out.data();
  std::memset(p, 0, out.size());
  std::memcpy(p, syn.from.data(), 6);
  std::memcpy(p + 6, from.data(), 6);
  put16(p + 12, 0x0800);
  std::uint8_t* ip = p + kEthernet;
  ip[0] = 0x45;
  put16(ip + 2, 40);
  put16(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;
  ip[9] = 6;
  std::memcpy(ip + 12, syn.dest_ip.data(), 4);
  std::memcpy(ip + 16, syn.source_ip.data(), 4);
  put16(ip + 10, folded(sum16(ip, 20)));
  std::uint8_t* tcp = ip + 20;
  put16(tcp, syn.dest_port);
  put16(tcp + 2, syn.source_port);
  // The SYN counts one in sequence space, a FIN one more, its data one
  // an octet (as Linux acknowledges them).
  put32(tcp + 8, syn.seq + 1 + (syn.fin ? 1 : 0) + syn.data_length);
  tcp[12] = 5 << 4;
  tcp[13] = 0x14;  // RST, ACK
  const std::uint8_t pseudo[12] = {ip[12], ip[13], ip[14], ip[15], ip[16], ip[17], ip[18], ip[19], 0, 6, 0, 20};
  put16(tcp + 16, folded(sum16(tcp, 20, sum16(pseudo, sizeof pseudo))));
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
