// SPDX-License-Identifier: MIT
#include "relay/standin/tcp.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/tcp.hpp"

namespace {

// The SYN's TCP header into `f`; `segment` its length with the data
// after it, as the IP header counts them.
bool read_syn(const tcp_header& tcp, std::size_t segment, segment_frame& f) {
  if ((tcp.flags & (kTcpSyn | kTcpAck | kTcpRst)) != kTcpSyn)  // SYN without ACK or RST: a connection's first try
    return false;
  f.fin = (tcp.flags & kTcpFin) != 0;
  f.kind = link_kind::tcp_syn;
  f.source_port = tcp.source_port;
  f.dest_port = tcp.dest_port;
  f.seq = tcp.seq;
  // The data's length comes from the IP header, not from the octets
  // heard (they are cut to the snap length).
  if (tcp.header >= 20 && segment >= tcp.header)
    f.data_length = static_cast<std::uint32_t>(segment - tcp.header);
  return true;
}

}  // namespace

bool decode_syn(std::span<const std::uint8_t> body, std::size_t whole, bool checksum_partial, segment_frame& f) {
  ipv4_header ip;
  tcp_header tcp;
  // Version 4, a header that fits, TCP, not a fragment at all (MF clear,
  // offset 0: a later one holds no TCP header, a first one alone is no
  // connection attempt until the rest has come), the datagram's length
  // within the frame as it came, its header's checksum right.
  if (!decode_ipv4(body, ip) || ip.total < ip.header + 20 || !decode_tcp(body.subspan(ip.header), tcp) ||
      ip.protocol != kProtocolTcp || ip.fragment != 0 || ip.total > whole ||
      !ipv4_checksum_ok(body.data(), ip.header) || !ipv4_host_source(ip.source))
    return false;
  // Its options as the kernel takes them: a source route or a list it
  // refuses, dropped before TCP sees it.
  if (read_ipv4_options(body.subspan(20, ip.header - 20)) != ipv4_options_verdict::taken)
    return false;
  if ((tcp.flags & (kTcpSyn | kTcpAck | kTcpRst)) != kTcpSyn)
    return false;
  // The segment's checksum, where all of it was read and the card is not
  // yet to fill it in.
  const std::size_t length = ip.total - ip.header;
  if (!checksum_partial && body.size() >= ip.total &&
      folded(sum16(body.data() + ip.header, length,
                   pseudo4_sum(ip.source.data(), ip.dest.data(), length, kProtocolTcp))) != 0)
    return false;
  f.v6 = false;
  f.hop_limit = ip.ttl;
  f.source_ip = mapped_v4(ip.source);
  f.dest_ip = mapped_v4(ip.dest);
  return read_syn(tcp, length, f);
}

bool decode_syn6(const ipv6_header& ip, std::span<const std::uint8_t> segment, std::size_t length,
                 bool checksum_partial, segment_frame& f) {
  tcp_header tcp;
  if (!decode_tcp(segment, tcp) || length < 20 || !unicast6(f.source_ip) || (f.dest_ip[0] == 0xFF))
    return false;
  if (!checksum_partial && segment.size() >= length &&
      folded(sum16(segment.data(), length, pseudo6_sum(ip.source.data(), ip.dest.data(), length, kProtocolTcp))) != 0)
    return false;
  return read_syn(tcp, length, f);
}

std::size_t build_reset(std::span<std::uint8_t, kResetFrame> out, const segment_frame& syn, const mac_address& from,
                        std::uint8_t ttl) {
  std::uint8_t* p = out.data();
  std::memset(p, 0, out.size());
  build_ethernet(p, syn.from, from, syn.v6 ? kEtherIpv6 : kEtherIpv4);
  std::uint8_t* ip = p + kEthernet;
  std::uint8_t* segment = ip + (syn.v6 ? 40 : 20);
  tcp_header reset;
  reset.source_port = syn.dest_port;
  reset.dest_port = syn.source_port;
  // The SYN counts one in sequence space, a FIN one more, its data one
  // an octet (as Linux acknowledges them).
  reset.ack = syn.seq + 1 + (syn.fin ? 1 : 0) + syn.data_length;
  reset.flags = kTcpRst | kTcpAck;
  if (syn.v6) {
    build_ipv6(ip, 20, kProtocolTcp, ttl, syn.dest_ip, syn.source_ip);
    build_tcp(segment, reset, pseudo6_sum(ip + 8, ip + 24, 20, kProtocolTcp));
    return kResetFrame6;
  }
  build_ipv4(ip, 40, ttl, kProtocolTcp, syn.dest_ip, syn.source_ip);
  build_tcp(segment, reset, pseudo4_sum(ip + 12, ip + 16, 20, kProtocolTcp));
  return kResetFrame4;
}
