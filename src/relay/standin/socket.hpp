// SPDX-License-Identifier: MIT
// The packet socket wake on demand hears the segments through: frames
// on the stand-in interfaces, and of those only what can matter (ARP,
// frames to a group, and connection attempts sent to a stand-in
// address or to this host), and on every other interface only
// connection attempts sent to this host (a routed client's, to be
// matched to the same SYN as this host forwards it), chosen by a filter
// in the kernel, so that a busy link costs little.  Each stand-in
// interface takes the stand-in's hardware address into its unicast
// filter.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_SOCKET_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_SOCKET_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wake_payload.hpp"
#include "lib/wire/bpf.hpp"

inline constexpr std::size_t kMaxStandinInterfaces = 16;

// The octets of a frame the filter passes: enough for ARP and for a TCP
// header behind the longest IPv4 header.
inline constexpr std::size_t kStandinSnap = 128;
// A multicast DNS or LLMNR datagram's frame is passed whole, up to the
// largest packet RFC 6762 §17 allows (9000 octets, its IP and UDP
// headers counted): its questions and known answers are read.  A link
// carries no frame longer than its MTU, so that this is as much as the
// interface takes; one longer still is cut here, and counted as
// unreadable (the ring's blocks hold it all the same).
inline constexpr std::size_t kStandinWhole = 14 + 9000;
// The frames the stand-in writes (answers, announcements): a standard
// frame's length at most, which every link takes.
inline constexpr std::size_t kStandinSent = 1518;

// The socket's frames come through a receive ring shared with the
// kernel (TPACKET_V3): it writes them into blocks, which are read in
// place and handed back, so that a busy link wakes the relay once a
// block, not once a frame.  Its memory is mapped, and touched, at the
// start.
struct standin_ring {
  int fd = -1;
  std::uint8_t* map = nullptr;
  std::size_t map_size = 0;
  std::size_t block_size = 0;
  unsigned block = 0;      // the block being read, or the next to wait for
  bool holding = false;    // whether `block` is this process's until handed back
  unsigned left = 0;       // frames of the held block not yet read
  std::size_t at = 0;      // the next of them, from the block's start
};

// A block is handed over when full or after this many milliseconds,
// so that a lone request is answered within it.
inline constexpr unsigned kStandinBlockMs = 1;

// The most frames the relay's loop takes from the ring in one round,
// before it looks at its other sockets: about a block's worth.
inline constexpr int kFramesPerRound = 256;

// Opens the socket and its ring, receiving nothing until
// standin_listen; false with errno set on failure (it needs
// CAP_NET_RAW).
bool open_standin_socket(standin_ring& ring);

struct standin_interface {
  int index = 0;
  mac_address mac{};  // the stand-in's hardware address there
  bool operator==(const standin_interface&) const = default;
};

// The filter in the kernel for the stand-in interfaces `now` (see the
// file's head for what it passes): its length in `out`, 0 where there
// are more than kMaxStandinInterfaces.  Pure.
inline constexpr std::size_t kMaxStandinFilter = 6 + kMaxStandinInterfaces + 100;
std::size_t standin_filter(std::span<const standin_interface> now, std::span<sock_filter, kMaxStandinFilter> out);

// Hears `now` (and no other interface): the filter made for them
// attached, the stand-in addresses of those new to it added, those of
// `before` that are not in `now` dropped.  False with errno set on
// failure.
bool standin_listen(int fd, std::span<const standin_interface> before, std::span<const standin_interface> now);

// What the kernel says of a frame read, beside its octets.
struct heard_meta {
  std::size_t whole = 0;          // the frame's length as it came
  bool checksum_partial = false;  // sent by this host, its checksum left to the card
  bool outgoing = false;          // sent by this host (this relay's own frames too)
  bool link_header = true;        // an Ethernet header first (false: IP alone, from a tunnel)
  int interface = 0;
  bool losing = false;  // the ring was full before it: frames went unheard since standin_drops last read them
};

// The next frame in the ring, without blocking; false when there is
// none.  `frame` stays valid until the next call.
bool next_frame(standin_ring& ring, std::span<const std::uint8_t>& frame, heard_meta& meta);

// The frames the kernel dropped for a full ring since the last call (0
// when it cannot say); frames written after it are not marked losing
// for those.
std::uint64_t standin_drops(const standin_ring& ring);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_SOCKET_HPP
