// SPDX-License-Identifier: MIT
#include "relay/standin/frame.hpp"

#include "lib/octets.hpp"
#include "lib/wire/arp.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/ip.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/nd.hpp"
#include "relay/standin/tcp.hpp"
#include "relay/standin/udp.hpp"

namespace {

// An IPv6 packet: its addresses into `f` (any packet's: the source a
// target's card sends from is learnt), then what it carries when its
// header's next is TCP or ICMPv6.  A SYN may come behind extension
// headers, walked as the kernel walks them (a destination option is
// enough for it to take the connection); neighbour discovery and
// multicast DNS are read only right behind the fixed header, as they
// come.
void read_ipv6(std::span<const std::uint8_t> packet, std::size_t whole, bool checksum_partial, segment_frame& f) {
  ipv6_header ip;
  // (Linux drops a packet from a group before anything reads it.)
  if (!decode_ipv6(packet, ip) || ip.source[0] == 0xFF)
    return;
  const std::size_t length = ip.payload;
  if (40 + length > whole)
    return;
  f.v6 = true;
  f.hop_limit = ip.hop_limit;
  f.source_ip = ip.source;
  f.dest_ip = ip.dest;
  const std::span<const std::uint8_t> rest = packet.subspan(40);
  ipv6_upper upper;
  if (ip.next == kProtocolUdp)
    (void)decode_mdns6(ip, rest, length, checksum_partial, f);
  else if (ip.next == kProtocolIcmp6 && rest.size() >= length)  // (all of it, for its checksum)
    (void)take_nd(ip, rest.first(length), f);
  else if (walk_ipv6_headers(rest, length, ip.next, upper) && upper.next == kProtocolTcp)
    (void)decode_syn6(ip, rest.subspan(upper.at), length - upper.at, checksum_partial, f);
}

void read_arp(std::span<const std::uint8_t> body, segment_frame& f) {
  arp_fields a;
  if (!decode_arp(body, a))
    return;
  f.kind = link_kind::arp;
  f.op = a.op;
  f.sender_mac = a.sender_mac;
  f.sender_ip = a.sender_ip;
  f.target_mac = a.target_mac;
  f.target_ip = a.target_ip;
}

}  // namespace

segment_frame decode_segment_frame(std::span<const std::uint8_t> frame, std::size_t whole, bool checksum_partial) {
  segment_frame f;
  ethernet_header e;
  if (!decode_ethernet(frame, e))
    return f;
  if (whole < frame.size())
    whole = frame.size();
  f.to = e.to;
  f.from = e.from;
  const std::span<const std::uint8_t> body = frame.subspan(kEthernet);
  if (e.type == kEtherArp)
    read_arp(body, f);
  else if (e.type == kEtherIpv4) {
    if (!decode_syn(body, whole - kEthernet, checksum_partial, f))
      (void)decode_mdns4(body, checksum_partial, f);
  } else if (e.type == kEtherIpv6)
    read_ipv6(body, whole - kEthernet, checksum_partial, f);
  return f;
}

segment_frame decode_routed_packet(std::span<const std::uint8_t> packet, std::size_t whole, bool checksum_partial) {
  segment_frame f;
  if (whole < packet.size())
    whole = packet.size();
  if (!packet.empty() && (packet[0] >> 4) == 6) {
    read_ipv6(packet, whole, checksum_partial, f);
    if (f.kind != link_kind::tcp_syn)
      f = segment_frame{};
  } else {
    (void)decode_syn(packet, whole, checksum_partial, f);
  }
  return f;
}
