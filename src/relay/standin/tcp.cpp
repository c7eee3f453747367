// SPDX-License-Identifier: MIT
#include "relay/standin/tcp.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "relay/standin/ip_options.hpp"

namespace {

// Whether a host could send from `a` (Linux drops a datagram from a
// "martian" source before TCP sees it).
bool host_source(const std::uint8_t* a) {
  return a[0] != 0 && a[0] != 127 && a[0] < 224;
}

// The SYN's TCP header (20 octets at `tcp`) into `f`; `data` the octets
// after the TCP header as the IP header counts them.
bool read_syn(const std::uint8_t* tcp, std::size_t segment, segment_frame& f) {
  const std::uint8_t flags = tcp[13];
  if ((flags & 0x16) != 0x02)  // SYN without ACK or RST: a connection's first try
    return false;
  f.fin = (flags & 0x01) != 0;
  f.kind = link_kind::tcp_syn;
  f.source_port = be16(tcp);
  f.dest_port = be16(tcp + 2);
  f.seq = be32(tcp + 4);
  // The data's length comes from the IP header, not from the octets
  // heard (they are cut to the snap length).
  const std::size_t tcp_header = static_cast<std::size_t>(tcp[12] >> 4) * 4;
  if (tcp_header >= 20 && segment >= tcp_header)
    f.data_length = static_cast<std::uint32_t>(segment - tcp_header);
  return true;
}

}  // namespace

bool decode_syn(std::span<const std::uint8_t> body, std::size_t whole, bool checksum_partial, segment_frame& f) {
  if (body.size() < 20)
    return false;
  const std::size_t header = static_cast<std::size_t>(body[0] & 0x0F) * 4;
  const std::size_t total = be16(body.data() + 2);
  // Version 4, a header that fits, TCP, not a fragment at all (MF clear,
  // offset 0: a later one holds no TCP header, a first one alone is no
  // connection attempt until the rest has come), the datagram's length
  // within the frame as it came, its header's checksum right.
  if ((body[0] >> 4) != 4 || header < 20 || total < header + 20 || body.size() < header + 20 || body[9] != 6 ||
      (be16(body.data() + 6) & 0x3FFF) != 0 || total > whole || folded(sum16(body.data(), header)) != 0 ||
      !host_source(body.data() + 12))
    return false;
  // Its options as the kernel takes them: a source route or a list it
  // refuses, dropped before TCP sees it.
  if (read_ipv4_options(body.subspan(20, header - 20)) != ipv4_options_verdict::taken)
    return false;
  const std::uint8_t* tcp = body.data() + header;
  if ((tcp[13] & 0x16) != 0x02)
    return false;
  // The segment's checksum, where all of it was read and the card is not
  // yet to fill it in.
  if (!checksum_partial && body.size() >= total) {
    const std::uint8_t* ip = body.data();
    const std::size_t length = total - header;
    const std::uint8_t pseudo[12] = {ip[12], ip[13], ip[14], ip[15], ip[16], ip[17], ip[18], ip[19],
                                     0, 6, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    if (folded(sum16(ip + header, length, sum16(pseudo, sizeof pseudo))) != 0)
      return false;
  }
  f.v6 = false;
  f.hop_limit = body[8];
  f.source_ip = mapped_v4({body[12], body[13], body[14], body[15]});
  f.dest_ip = mapped_v4({body[16], body[17], body[18], body[19]});
  return read_syn(tcp, total - header, f);
}

bool decode_syn6(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> tcp, std::size_t length,
                 bool checksum_partial, segment_frame& f) {
  if (tcp.size() < 20 || length < 20 || !unicast6(f.source_ip) || (f.dest_ip[0] == 0xFF))
    return false;
  if (!checksum_partial && tcp.size() >= length &&
      folded(sum16(tcp.data(), length, pseudo6_sum(ip.data() + 8, ip.data() + 24, length, 6))) != 0)
    return false;
  return read_syn(tcp.data(), length, f);
}

std::size_t build_reset(std::span<std::uint8_t, kResetFrame> out, const segment_frame& syn, const mac_address& from,
                        std::uint8_t ttl) {
  std::uint8_t* p = out.data();
  std::memset(p, 0, out.size());
  std::memcpy(p, syn.from.data(), 6);
  std::memcpy(p + 6, from.data(), 6);
  std::uint8_t* ip = p + kEthernet;
  std::uint8_t* tcp = ip + (syn.v6 ? 40 : 20);
  put16(tcp, syn.dest_port);
  put16(tcp + 2, syn.source_port);
  // The SYN counts one in sequence space, a FIN one more, its data one
  // an octet (as Linux acknowledges them).
  put32(tcp + 8, syn.seq + 1 + (syn.fin ? 1 : 0) + syn.data_length);
  tcp[12] = 5 << 4;
  tcp[13] = 0x14;  // RST, ACK
  if (syn.v6) {
    put16(p + 12, 0x86DD);
    ip[0] = 0x60;
    put16(ip + 4, 20);
    ip[6] = 6;
    ip[7] = ttl;
    std::memcpy(ip + 8, syn.dest_ip.data(), 16);
    std::memcpy(ip + 24, syn.source_ip.data(), 16);
    put16(tcp + 16, folded(sum16(tcp, 20, pseudo6_sum(ip + 8, ip + 24, 20, 6))));
    return kResetFrame6;
  }
  put16(p + 12, 0x0800);
  ip[0] = 0x45;
  put16(ip + 2, 40);
  put16(ip + 6, 0x4000);  // don't fragment
  ip[8] = ttl;
  ip[9] = 6;
  std::memcpy(ip + 12, syn.dest_ip.data() + 12, 4);
  std::memcpy(ip + 16, syn.source_ip.data() + 12, 4);
  put16(ip + 10, folded(sum16(ip, 20)));
  const std::uint8_t pseudo[12] = {ip[12], ip[13], ip[14], ip[15], ip[16], ip[17], ip[18], ip[19], 0, 6, 0, 20};
  put16(tcp + 16, folded(sum16(tcp, 20, sum16(pseudo, sizeof pseudo))));
  return kResetFrame4;
}
