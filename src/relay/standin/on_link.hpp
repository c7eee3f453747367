// SPDX-License-Identifier: MIT
// Whether a name query's source is on the link it was heard on, as
// this host's routes have it: a link-local address, or one within a
// network the kernel reaches through that interface with no router
// between (RFC 6762 §11: an answer sent to the asker's own address goes
// only to a host on the link).  The routes' lines read as pure
// functions; on_link() reads them from /proc.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_ON_LINK_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_ON_LINK_HPP

#include <cstddef>
#include <string_view>

#include "lib/ip_text.hpp"

// A network reached on the link: its prefix (IPv4 as ::ffff:a.b.c.d,
// the length then counting the mapping's 96 bits too).
struct link_network {
  ip_address prefix{};
  unsigned length = 0;
};

// A line of /proc/net/route: the network it routes when that is on
// `interface` with no gateway, up, and not the default (every address
// is no network of the link's own).
bool route_network4(std::string_view line, std::string_view interface, link_network& out);

// The same for a line of /proc/net/ipv6_route.
bool route_network6(std::string_view line, std::string_view interface, link_network& out);

// `a` is an address a host on the link may have in `n`: within it, and
// over IPv4 not its broadcast address (which Linux takes for no
// host's).
bool within_network(const ip_address& a, const link_network& n);

// A link-local address: 169.254.0.0/16 or fe80::/10.
bool link_local_address(const ip_address& a);

// `source` (of either family) is on the link of the interface named
// `interface`: link-local, or within one of its networks.  False when
// the routes cannot be read.
bool on_link(const ip_address& source, const char* interface);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_ON_LINK_HPP
