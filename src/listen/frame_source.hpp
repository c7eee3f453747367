// SPDX-License-Identifier: MIT
// The one interface every capture source offers: frames, one at a time,
// pointing into the source's own memory (the kernel's ring, the file
// reader's buffer) and valid until the next call.  Nothing is copied.
#ifndef TAMBRISK_WOL_FRAME_SOURCE_HPP
#define TAMBRISK_WOL_FRAME_SOURCE_HPP

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "lib/wake_payload.hpp"

// How a frame begins, with the link-layer header types' registered numbers.
enum class link_type : std::uint16_t {
  ethernet = 1,
  raw_ip = 101,      // an IPv4 or IPv6 packet, no link header
  linux_sll = 113,   // Linux "cooked" capture, version 1
  ipv4 = 228,
  ipv6 = 229,
  linux_sll2 = 276,  // Linux "cooked" capture, version 2
};

struct frame {
  std::span<const std::uint8_t> octets;  // as captured
  std::int64_t seconds = 0;              // capture time, UTC
  std::uint32_t nanoseconds = 0;
  bool has_time = true;                  // false: the source does not know when
  link_type link = link_type::ethernet;
  int vlan = -1;                         // a tag the capture took off, or -1
  std::string_view interface;            // raw name, as the source has it
  const mac_address* interface_mac = nullptr;  // its own address, when known
};

// An interface known only by its index (a live one that appeared after
// the table was read, a cooked capture's): "ifindex:3".  A colon is
// never part of a real interface name, so this cannot be taken for one.
inline std::string_view index_name(std::span<char, 24> out, long index) {
  const int n = std::snprintf(out.data(), out.size(), "ifindex:%ld", index);
  return {out.data(), n > 0 ? static_cast<std::size_t>(n) : 0};
}

enum class next_status {
  frame,   // `out` holds the next frame
  wait,    // nothing now: poll wait_fd, then call again
  end,     // no more frames
  failed,  // the source's error text says why
};

struct frame_source {
  void* self = nullptr;
  // `readable`: wait_fd has just been reported readable.  Never blocks.
  next_status (*next)(void* self, frame& out, bool readable) = nullptr;
  int wait_fd = -1;
  const char* (*error)(const void* self) = nullptr;
  // Called when wait_fd reports an error condition instead of data, and
  // every check_ms of waiting: it must take the condition away (or poll
  // would report it again at once), then says whether to go on waiting
  // (next_status::wait) or to stop (next_status::failed).  Null where
  // there is nothing to check.
  next_status (*check)(void* self) = nullptr;
  int check_ms = -1;
  // Another descriptor to wait on, for news the source takes in through
  // check() (the live source's interface changes); -1 for none.
  int aux_fd = -1;
  // Frames the kernel dropped so far; null where nothing can drop.
  std::uint64_t (*dropped)(void* self) = nullptr;
};

#endif  // TAMBRISK_WOL_FRAME_SOURCE_HPP
