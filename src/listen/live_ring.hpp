// SPDX-License-Identifier: MIT
// Live capture from a packet socket with a memory-mapped receive ring
// (TPACKET_V3): the kernel writes frames into blocks shared with this
// process, which reads them in place and hands each block back.  Memory
// is the ring's, fixed at the start, whatever arrives.
#ifndef TAMBRISK_WOL_LIVE_RING_HPP
#define TAMBRISK_WOL_LIVE_RING_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "listen/frame_source.hpp"
#include "lib/interfaces.hpp"

struct live_ring {
  int fd = -1;
  std::uint8_t* map = nullptr;
  std::size_t map_size = 0;
  unsigned block_size = 0;
  unsigned block_count = 0;
  unsigned block = 0;          // the block being read, or the next to wait for
  bool holding = false;        // whether `block` is ours until handed back
  unsigned left = 0;           // frames of the held block not yet read
  const std::uint8_t* packet = nullptr;
  int only_index = 0;          // 0: every interface
  interface_table* interfaces = nullptr;  // followed between frames
  std::uint64_t dropped = 0;
  std::array<char, 24> unknown_name{};  // for an interface not in the table
  std::array<char, 128> error{};
};

enum class live_open { ok, no_privilege, failed };

// Opens the socket and its ring on the interface with index `index`, or
// on all of them for 0.  On failure errno says why.
live_open open_live_ring(live_ring& ring, int index, interface_table& interfaces);
void close_live_ring(live_ring& ring);

frame_source live_source(live_ring& ring);

#endif  // TAMBRISK_WOL_LIVE_RING_HPP
