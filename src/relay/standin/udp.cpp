// SPDX-License-Identifier: MIT
#include "relay/standin/udp.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/socket.hpp"

namespace {

bool names_port(std::uint16_t port) {
  return port == kMdnsPort || port == kLlmnrPort;
}

void read_ports(const udp_header& udp, std::size_t payload_at, std::size_t payload_length, segment_frame& f) {
  f.kind = udp.dest_port == kMdnsPort ? link_kind::mdns : link_kind::llmnr;
  f.source_port = udp.source_port;
  f.dest_port = udp.dest_port;
  f.payload_at = payload_at;
  f.payload_length = payload_length;
}

// A datagram larger than the stand-in reads whole: its message left
// unread, and counted (`counted`: cut at the length the stand-in reads
// a datagram whole to, or the first of its fragments; a frame cut
// shorter is one the filter does not pass whole, or its header lies, and
// it is nobody's).
bool cut_short(const udp_header& udp, std::size_t payload_at, bool counted, segment_frame& f) {
  if (!counted)
    return false;
  read_ports(udp, payload_at, 0, f);
  f.cut = true;
  return true;
}

bool read_addresses4(const ipv4_header& ip, segment_frame& f) {
  f.v6 = false;
  f.hop_limit = ip.ttl;
  f.source_ip = mapped_v4(ip.source);
  f.dest_ip = mapped_v4(ip.dest);
  return true;
}

}  // namespace

bool decode_mdns4(std::span<const std::uint8_t> body, bool checksum_partial, segment_frame& f) {
  ipv4_header ip;
  udp_header udp;
  // (The port first: a busy link's other datagrams cost a few loads.)
  if (body.size() < 28 || !decode_ipv4(body, ip) || ip.total < ip.header + 8 || ip.protocol != kProtocolUdp ||
      !decode_udp(body.subspan(ip.header), udp) || !names_port(udp.dest_port))
    return false;
  // (A later fragment carries no ports: another host's datagram, for all
  // that can be told.)
  if ((ip.fragment & 0x1FFF) != 0 || !ipv4_checksum_ok(body.data(), ip.header) || !ipv4_host_source(ip.source))
    return false;
  if (ip.fragment != 0 || ip.total > body.size())
    return cut_short(udp, kEthernet + ip.header + 8,
                     ip.fragment != 0 || kEthernet + body.size() >= kStandinWhole, f) &&
           read_addresses4(ip, f);
  const std::size_t length = udp.length;
  if (length < 8 || length > ip.total - ip.header)
    return false;
  // (A checksum of 0: none was computed, which IPv4 allows.)
  if (udp.checksum != 0 && !checksum_partial &&
      folded(sum16(body.data() + ip.header, length, pseudo4_sum(ip.source.data(), ip.dest.data(), length,
                                                                kProtocolUdp))) != 0)
    return false;
  read_ports(udp, kEthernet + ip.header + 8, length - 8, f);
  return read_addresses4(ip, f);
}

bool decode_mdns6(const ipv6_header& ip, std::span<const std::uint8_t> datagram, std::size_t length,
                  bool checksum_partial, segment_frame& f) {
  udp_header udp;
  if (length < 8 || !decode_udp(datagram, udp) || !names_port(udp.dest_port))
    return false;
  if (datagram.size() < length)
    return cut_short(udp, kEthernet + 40 + 8, kEthernet + 40 + datagram.size() >= kStandinWhole, f);
  if (udp.length < 8 || udp.length > length ||
      (!checksum_partial &&
       folded(sum16(datagram.data(), udp.length,
                    pseudo6_sum(ip.source.data(), ip.dest.data(), udp.length, kProtocolUdp))) != 0))
    return false;
  read_ports(udp, kEthernet + 40 + 8, udp.length - 8, f);
  return true;
}
