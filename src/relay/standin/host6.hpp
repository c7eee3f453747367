// SPDX-License-Identifier: MIT
// What the stand-in asks of this host's own IPv6 stack: the
// solicited-node groups of a sleeping target's addresses joined on its
// interface (the kernel then reports them by MLD, so that a switch that
// snoops MLD sends the solicitations for them this way), and the
// interface's link-local address, which the probes come from.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_HOST6_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_HOST6_HPP

#include <array>
#include <span>
#include <cstddef>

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

#endif  // TAMBRISK_WOL_RELAY_STANDIN_HOST6_HPP
