// SPDX-License-Identifier: MIT
// This machine's own segments: the interface whose network (IPv4) or
// prefix (IPv6) holds an address, or the interface a link-local IPv6
// address names.  A wake-up for a machine there is sent to that network's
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

// An IPv6 segment: its interface, the address this machine's
// solicitations come from there (its link-local one, else the one in
// the prefix), and the broadcast of an IPv4 network on the same
// interface when it has one (the wake-up goes there, as for an IPv4
// target; 0.0.0.0 when it has none).
struct local_segment6 {
  const char* name = nullptr;
  unsigned ifindex = 0;
  in6_addr own{};
  in_addr broadcast{};
};

// Whether `address` (with its `scope`, a link-local address's
// interface) is on a segment of an interface of `all` that is up, not
// loopback: the interface `scope` names for a link-local address, else
// one with a prefix of 126 bits or fewer that holds it; only
// `interface`'s when one is named.
bool find_local_segment6(const ifaddrs* all, const in6_addr& address, unsigned scope, const char* interface,
                         local_segment6& out);

// Whether `address` is one of this machine's own (any interface's, up
// or not), or 0.0.0.0 or loopback: a probe there sees this machine.
bool is_own_address(const ifaddrs* all, const in_addr& address);
bool is_own_address6(const ifaddrs* all, const in6_addr& address);

#endif  // TAMBRISK_WOL_UP_LOCAL_SEGMENT_HPP
