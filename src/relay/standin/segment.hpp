// SPDX-License-Identifier: MIT
// A frame as the stand-in reads it: what it is (ARP, neighbour
// discovery, a TCP connection attempt over either family, anything
// else) and the fields that decide what to do with it.
// Data alone (the decoders fill it, the decision reads it), and the
// addresses the stand-in answers from.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_SEGMENT_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_SEGMENT_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/ip_text.hpp"
#include "lib/wake_payload.hpp"
#include "lib/wire/arp.hpp"

// solicit, advert: IPv6 neighbour discovery (RFC 4861 §4.3, §4.4);
// mdns: a multicast DNS datagram (UDP to port 5353); llmnr: a
// link-local multicast name resolution one (UDP to port 5355).
enum class link_kind : std::uint8_t { other, arp, tcp_syn, solicit, advert, mdns, llmnr };

struct segment_frame {
  mac_address to{};    // Ethernet destination
  mac_address from{};  // Ethernet source
  link_kind kind = link_kind::other;
  // ARP
  std::uint16_t op = 0;  // 1 request, 2 reply
  mac_address sender_mac{};
  ipv4_address sender_ip{};
  mac_address target_mac{};
  ipv4_address target_ip{};
  // IP: IPv6 (any IPv6 frame read that far, `other` too: the source a
  // target's card sends from is learnt), or IPv4 for a connection
  // attempt; its addresses as ip_address.
  bool v6 = false;
  std::uint8_t hop_limit = 0;
  ip_address source_ip{};
  ip_address dest_ip{};
  // Neighbour discovery: the address asked for or advertised, the
  // advertisement's flags (R 0x80, S 0x40, O 0x20), and the link-layer
  // address its option carries (the asker's, or the advertised one).
  ip_address nd_target{};
  std::uint8_t nd_flags = 0;
  bool nd_has_mac = false;
  mac_address nd_mac{};
  bool nd_nonce = false;  // a nonce option (RFC 7527): the relay's own probes carry one
  // TCP and UDP
  std::uint16_t source_port = 0;
  std::uint16_t dest_port = 0;
  std::uint32_t seq = 0;          // the SYN's sequence number
  std::uint32_t data_length = 0;  // octets after its header (Fast Open data)
  bool fin = false;               // FIN set too: one more in sequence space
  // multicast DNS, LLMNR: where the UDP payload is in the frame, and how long
  std::size_t payload_at = 0;
  std::size_t payload_length = 0;
  // (Or none: the datagram is larger than is read whole, cut short or
  // the first of its fragments, and its message is not read.)
  bool cut = false;
  // Not decoded: the caller says when the frame left this host (a SYN
  // it forwards for a routed client), which nothing on the segment
  // would hear an answer to.
  bool outgoing = false;
  bool from_host = false;  // (and from this host's own card)
  // A SYN this host forwards whose arrival was heard
  // (relay/standin/route.hpp): judged on the interface it came in on,
  // and its reset, if any, goes back the way it came.
  bool routed = false;
};

// An address a host's card may send from and be asked for: not ::, ::1,
// a group or IPv4 (mapped).
inline bool unicast6(const ip_address& a) {
  static constexpr ip_address kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a != ip_address{} && a != kLoopback && a[0] != 0xFF && !is_mapped_v4(a);
}

// The hardware address the relay stands in with on an interface: its
// own, not the interface's, so that the host's IP stack (which may
// forward) takes frames sent to it for another host's, and leaves them.
// Locally administered (5a:77 and the interface's last four octets), so
// that no card has it, and one filter can tell it.
inline constexpr std::array<std::uint8_t, 2> kStandinOui = {0x5A, 0x77};
inline mac_address standin_mac(const mac_address& interface_mac) {
  return {kStandinOui[0], kStandinOui[1], interface_mac[2], interface_mac[3], interface_mac[4], interface_mac[5]};
}

#endif  // TAMBRISK_WOL_RELAY_STANDIN_SEGMENT_HPP
