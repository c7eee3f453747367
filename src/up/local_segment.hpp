// SPDX-License-Identifier: MIT
// This machine's own IPv4 segments: the interface whose network holds
// an address.  A wake-up for a machine there is sent to that network's
// broadcast, so that it leaves by that interface whatever the default
// route is (or when there is none); the link probe watches the same
// segment.
#ifndef TAMBRISK_WOL_UP_LOCAL_SEGMENT_HPP
#define TAMBRISK_WOL_UP_LOCAL_SEGMENT_HPP

#include <ifaddrs.h>
#include <netinet/in.h>

struct local_segment {
  const char* name = nullptr;  // the interface, as getifaddrs gave it
  in_addr own{};
  in_addr mask{};
  in_addr network{};
  in_addr broadcast{};
};

// Whether `address` is in the network of an interface of `all` that is
// up, not loopback, and wider than /31 (a /31 or /32 is a
// point-to-point road, not a segment of machines); only `interface`'s
// when one is named.  The first such one in `out`.
bool find_local_segment(const ifaddrs* all, const in_addr& address, const char* interface, local_segment& out);

// Whether `address` is one of this machine's own (any interface's, up
// or not), or 0.0.0.0 or loopback: a probe there sees this machine.
bool is_own_address(const ifaddrs* all, const in_addr& address);

#endif  // TAMBRISK_WOL_UP_LOCAL_SEGMENT_HPP
