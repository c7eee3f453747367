// SPDX-License-Identifier: MIT
#include "relay/standin/frame.hpp"

#include "relay/standin/arp.hpp"
#include "relay/standin/ip_options.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/nd.hpp"
#include "lib/octets.hpp"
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
void decode_ipv6(std::span<const std::uint8_t> ip, std::size_t whole, bool checksum_partial, segment_frame& f) {
  // (Linux drops a packet from a group before anything reads it.)
  if (ip.size() < 40 || (ip[0] >> 4) != 6 || ip[8] == 0xFF)
    return;
  const std::size_t length = be16(ip.data() + 4);
  if (40 + length > whole)
    return;
  f.v6 = true;
  f.hop_limit = ip[7];
  copy_out(f.source_ip, ip.data() + 8);
  copy_out(f.dest_ip, ip.data() + 24);
  const std::span<const std::uint8_t> rest = ip.subspan(40);
  ipv6_upper upper;
  if (ip[6] == 17)
    (void)decode_mdns6(ip, rest, length, checksum_partial, f);
  else if (ip[6] == 58 && rest.size() >= length)  // (all of it, for its checksum)
    (void)decode_nd(ip, rest.first(length), f);
  else if (walk_ipv6_headers(rest, length, ip[6], upper) && upper.next == 6)
    (void)decode_syn6(ip, rest.subspan(upper.at), length - upper.at, checksum_partial, f);
}

}  // namespace

segment_frame decode_segment_frame(std::span<const std::uint8_t> frame, std::size_t whole, bool checksum_partial) {
  segment_frame f;
  if (frame.size() < kEthernet)
    return f;
  if (whole < frame.size())
    whole = frame.size();
  copy_out(f.to, frame.data());
  copy_out(f.from, frame.data() + 6);
  const std::uint16_t type = be16(frame.data() + 12);
  const std::span<const std::uint8_t> body = frame.subspan(kEthernet);
  if (type == 0x0806)
    (void)decode_arp(body, f);
  else if (type == 0x0800) {
    if (!decode_syn(body, whole - kEthernet, checksum_partial, f))
      (void)decode_mdns4(body, checksum_partial, f);
  } else if (type == 0x86DD)
    decode_ipv6(body, whole - kEthernet, checksum_partial, f);
  return f;
}

segment_frame decode_routed_packet(std::span<const std::uint8_t> packet, std::size_t whole, bool checksum_partial) {
  segment_frame f;
  if (whole < packet.size())
    whole = packet.size();
  if (!packet.empty() && (packet[0] >> 4) == 6) {
    decode_ipv6(packet, whole, checksum_partial, f);
    if (f.kind != link_kind::tcp_syn)
      f = segment_frame{};
  } else {
    (void)decode_syn(packet, whole, checksum_partial, f);
  }
  return f;
}
