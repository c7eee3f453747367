// SPDX-License-Identifier: MIT
// The frames wake on demand reads and sends: ARP over Ethernet for
// IPv4, and the first segment of a TCP connection (SYN without ACK)
// over IPv4.  Every length is checked before it is read; anything else
// is `other`.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_FRAME_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_FRAME_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wake_payload.hpp"

using ipv4_address = std::array<std::uint8_t, 4>;

enum class link_kind : std::uint8_t { other, arp, tcp_syn };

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
  // TCP over IPv4
  ipv4_address source_ip{};
  ipv4_address dest_ip{};
  std::uint16_t source_port = 0;
  std::uint16_t dest_port = 0;
  std::uint32_t seq = 0;          // the SYN's sequence number
  std::uint32_t data_length = 0;  // octets after its header (Fast Open data)
  bool fin = false;               // FIN set too: one more in sequence space
  // Not decoded: the caller says when the frame left this host (a SYN
  // it forwards for a routed client), which nothing on the segment
  // would hear an answer to.
  bool outgoing = false;
};

// `whole`: the frame's length as it came (0: all of it is in `frame`);
// `checksum_partial`: sent by this host, its TCP checksum not filled in
// yet.  A SYN is a connection attempt only as Linux would take one: its
// IPv4 header's checksum right, not a fragment, all of its datagram in
// the frame, a source that can be a host's (not 0/8, 127/8, a group
// or 240/4), no ACK nor RST, and its TCP checksum right where all of
// the segment was read.
segment_frame decode_segment_frame(std::span<const std::uint8_t> frame, std::size_t whole = 0,
                                   bool checksum_partial = false);

// An ARP frame padded to Ethernet's minimum of 60 octets.
inline constexpr std::size_t kArpFrame = 60;
inline constexpr std::uint16_t kArpRequest = 1;
inline constexpr std::uint16_t kArpReply = 2;

struct arp_fields {
  std::uint16_t op = kArpRequest;
  mac_address to{};    // Ethernet
  mac_address from{};  // Ethernet
  mac_address sender_mac{};
  ipv4_address sender_ip{};
  mac_address target_mac{};
  ipv4_address target_ip{};
};

void build_arp(std::span<std::uint8_t, kArpFrame> out, const arp_fields& f);

// The answer a closed port gives to a connection attempt, as the target
// itself would give it: from its address and port to the SYN's source,
// RST and ACK, acknowledging the SYN and any data it carried.  Sent from
// `from` (the stand-in's hardware address) to the SYN's Ethernet source.
inline constexpr std::size_t kResetFrame = 60;
void build_reset(std::span<std::uint8_t, kResetFrame> out, const segment_frame& syn, const mac_address& from);

// `a` as the relay's tables hold an IPv4 address: ::ffff:a.b.c.d.
std::array<std::uint8_t, 16> mapped_v4(const ipv4_address& a);

// The hardware address the relay stands in with on an interface: its
// own, not the interface's, so that the host's IP stack (which may
// forward) takes frames sent to it for another host's, and leaves them.
// Locally administered (5a:77 and the interface's last four octets), so
// that no card has it, and one filter can tell it.
mac_address standin_mac(const mac_address& interface_mac);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_FRAME_HPP
