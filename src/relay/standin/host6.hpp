// SPDX-License-Identifier: MIT
// What the stand-in asks of this host's own IPv6 stack: the
// solicited-node groups of a sleeping target's addresses joined on its
// interface (the kernel then reports them by MLD, so that a switch that
// snoops MLD sends the solicitations for them this way), the
// interface's link-local address, which the probes come from, and its
// own prefixes, which say what a link-local source there is on.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_HOST6_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_HOST6_HPP

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/policy/policy.hpp"
#include "relay/standin/addresses6.hpp"

// The groups joined for one target, and where.
struct joined_groups {
  int interface = 0;
  std::array<ip_address, kAddresses6> groups{};
  std::size_t count = 0;
};

// Makes `joined` the groups `wanted` on `interface` (0: none), through
// `fd` (an IPv6 datagram socket; -1: none joined): those no longer
// wanted left, the new ones joined.  A group wanted twice (two
// addresses that end alike) is joined once; one the kernel refuses is
// left out, and asked for again at the next change.
void join_groups(int fd, joined_groups& joined, int interface, std::span<const ip_address> wanted);

// This host's link-local address on the interface with index `index`
// (one whose duplicate address detection has passed), from
// /proc/net/if_inet6; false when it has none.
bool link_local_of(int index, ip_address& out);

// The prefixes of this host's IPv6 addresses on one interface (but for
// link-local and loopback ones, and those whose duplicate address
// detection has not passed), as networks.
struct own_prefixes6 {
  int interface = 0;
  std::int64_t read_ms = INT64_MIN / 2;
  std::array<network, 16> prefixes{};
  std::size_t count = 0;
};

// Those of the interface with index `index`, kept in `kept` and read
// again from /proc/net/if_inet6 once they are a second old: a flood of
// SYNs reads the file once a second, not once a SYN, and an address
// added is taken within a second.
std::span<const network> own_prefixes(std::span<own_prefixes6> kept, int index, std::int64_t now_ms);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_HOST6_HPP
