// SPDX-License-Identifier: MIT
// The relay's sockets: UDP sockets where requests come in (each told
// where its datagrams were addressed and on which interface they came),
// and one packet socket that puts a frame on any interface, with or
// without an address of its own.  Opened before confinement; used after.
#ifndef TAMBRISK_WOL_RELAY_FORWARD_SOCKETS_HPP
#define TAMBRISK_WOL_RELAY_FORWARD_SOCKETS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wake_payload.hpp"
#include "relay/policy/policy.hpp"

// Opens and binds one UDP socket for `where`; -1 with errno set on failure.
int open_ingress(const listen_address& where);

// Takes the UDP sockets a service manager handed over (socket
// activation: LISTEN_PID names this process, LISTEN_FDS counts them,
// from descriptor 3 on) into `out`, each told to report where its
// datagrams were addressed as open_ingress's are, and clears those
// variables.  Returns how many (0: none handed over), or -1 with errno
// set: EPROTOTYPE when one is not a UDP socket over IPv4 or IPv6,
// EMFILE when there are more than `out` holds.
int passed_ingress(std::span<int> out);

// Opens the packet socket that sends frames (and receives none);
// -1 with errno set on failure.
int open_egress();

struct arrival {
  source_key source{};  // IPv4 as ::ffff:a.b.c.d
  std::uint16_t port = 0;
  source_key to{};      // where it was addressed
  int interface = 0;    // where it came in
  std::array<char, 16> in_name{};  // that interface's name, for the log
  bool over_v4 = false;  // the IPv4 packet information came with it
  std::size_t length = 0;
  bool truncated = false;  // longer than the buffer: not a request
};

// Reads one datagram into `payload` without blocking; false when there
// is none (or reading failed: errno says which).
bool receive(int fd, std::span<std::uint8_t> payload, arrival& out);

// Puts `frame` on the interface with index `interface`, addressed to
// `to` at the link layer; `protocol` (host order) says what it carries
// where the interface has no link header to say it (a tunnel: IPv4 is
// 0x0800), 0 elsewhere.  Returns false with errno set on failure.
bool emit(int fd, int interface, const mac_address& to, std::span<const std::uint8_t> frame,
          std::uint16_t protocol = 0);

// Whether `a` is a broadcast address for IPv4 (255.255.255.255, or any
// address whose host part is all ones: the caller cannot know every
// segment's prefix, so an address ending in .255 counts) or a
// multicast one.
bool broadcast_address(const source_key& a);

#endif  // TAMBRISK_WOL_RELAY_FORWARD_SOCKETS_HPP
