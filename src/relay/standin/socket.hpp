// SPDX-License-Identifier: MIT
// The packet socket wake on demand hears the segments through: frames
// on the stand-in interfaces, and of those only what can matter (ARP,
// frames to a group, and connection attempts sent to a stand-in
// address), and on every other interface only connection attempts sent
// to this host (a routed client's, to be matched to the same SYN as this
// host forwards it), chosen by a filter in the kernel, so that a busy
// link costs little.  Each stand-in interface takes the stand-in's hardware
// address into its unicast filter.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_SOCKET_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_SOCKET_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wake_payload.hpp"

inline constexpr std::size_t kMaxStandinInterfaces = 16;

// The octets of a frame the filter passes: enough for ARP and for a TCP
// header behind the longest IPv4 header.
inline constexpr std::size_t kStandinSnap = 128;
// A multicast DNS datagram's frame is passed whole (a standard frame at
// most): its questions and known answers are read.
inline constexpr std::size_t kStandinWhole = 1518;

// Opens the socket, receiving nothing until standin_listen; -1 with
// errno set on failure (it needs CAP_NET_RAW).
int open_standin_socket();

struct standin_interface {
  int index = 0;
  mac_address mac{};  // the stand-in's hardware address there
  bool operator==(const standin_interface&) const = default;
};

// Hears `now` (and no other interface): the filter made for them, the
// stand-in addresses of those new to it added, those of `before` that
// are not in `now` dropped.  False with errno set on failure.
bool standin_listen(int fd, std::span<const standin_interface> before, std::span<const standin_interface> now);

// What the kernel says of a frame read, beside its octets.
struct heard_meta {
  std::size_t length = 0;         // octets read (at most the snap length)
  std::size_t whole = 0;          // the frame's length as it came
  bool checksum_partial = false;  // sent by this host, its checksum left to the card
  bool outgoing = false;          // sent by this host (this relay's own frames too)
  bool link_header = true;        // an Ethernet header first (false: IP alone, from a tunnel)
  int interface = 0;
};

// Reads one frame without blocking; false when there is none.
bool receive_frame(int fd, std::span<std::uint8_t> frame, heard_meta& meta);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_SOCKET_HPP
