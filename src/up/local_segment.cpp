// SPDX-License-Identifier: MIT
#include "up/local_segment.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdint>
#include <cstring>

// Matches a target address against a getifaddrs list to find the interface it can be reached on
// directly, and tells whether an address belongs to this host. The IPv4 search takes the first
// entry whose masked network holds the address; the IPv6 one picks an interface by scope or
// prefix, then walks the list twice more for a link-local source and an IPv4 broadcast there. Both
// searches write their result on success alone, and its name points into the list, so it must not
// be used after freeifaddrs.
bool find_local_segment(const ifaddrs* all, const in_addr& address, const char* interface, local_segment& out) {
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET ||
        (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0 ||
        (interface != nullptr && std::strcmp(i->ifa_name, interface) != 0))
      continue;
    local_segment s;
    s.name = i->ifa_name;
    s.own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    s.mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
    s.network.s_addr = s.own.s_addr & s.mask.s_addr;
    s.broadcast.s_addr = s.network.s_addr | ~s.mask.s_addr;
    // The size comparison does need host order: a /30 is 0xFFFFFFFC and passes, a /31 is
    // 0xFFFFFFFE and is passed over.
    if (ntohl(s.mask.s_addr) > 0xFFFFFFFCU || (address.s_addr & s.mask.s_addr) != s.network.s_addr)
      continue;
    out = s;
    return true;
  }
  return false;
}

bool is_own_address(const ifaddrs* all, const in_addr& address) {
  const std::uint32_t a = ntohl(address.s_addr);
  if (a == 0 || (a >> 24) == 127)
    return true;
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr)
      return true;
  return false;
}

namespace {

bool usable(const ifaddrs* i, int family, const char* interface) {
  return i->ifa_addr != nullptr && i->ifa_addr->sa_family == family && (i->ifa_flags & IFF_UP) != 0 &&
         (i->ifa_flags & IFF_LOOPBACK) == 0 && (interface == nullptr || std::strcmp(i->ifa_name, interface) == 0);
}

// The caller must have checked that ifa_addr is set and of family AF_INET6, as usable does.
const in6_addr& address6_of(const ifaddrs* i) {
  return reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
}

// The prefix's length that a netmask holds, and whether `a` and `b`
// share it.
bool same_prefix(const in6_addr& a, const in6_addr& b, const in6_addr& mask, unsigned& length) {
  length = 0;
  bool same = true;
  // No early exit on a mismatch, so that length counts the whole mask: eight octets of 0xFF make
  // 64.
  for (std::size_t k = 0; k < 16; ++k) {
    length += static_cast<unsigned>(__builtin_popcount(mask.s6_addr[k]));
    same = same && ((a.s6_addr[k] ^ b.s6_addr[k]) & mask.s6_addr[k]) == 0;
  }
  return same;
}

}  // namespace

bool find_local_segment6(const ifaddrs* all, const in6_addr& address, unsigned scope, const char* interface,
                         local_segment6& out) {
  const bool link_local = IN6_IS_ADDR_LINKLOCAL(&address);
  const ifaddrs* found = nullptr;
  for (const ifaddrs* i = all; i != nullptr && found == nullptr; i = i->ifa_next) {
    if (!usable(i, AF_INET6, interface))
      continue;
    unsigned length = 0;
    // Link-local prefixes repeat on every interface, so the scope decides there and no netmask is
    // looked at.
    if (link_local ? if_nametoindex(i->ifa_name) == scope
                   : i->ifa_netmask != nullptr && !IN6_IS_ADDR_LINKLOCAL(&address6_of(i)) &&
                         same_prefix(address, address6_of(i),
                                     reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask)->sin6_addr, length) &&
                         length <= 126)
      found = i;
  }
  if (found == nullptr)
    return false;
  local_segment6 s;
  s.name = found->ifa_name;
  s.ifindex = if_nametoindex(found->ifa_name);
  s.own = address6_of(found);
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (!usable(i, AF_INET6, found->ifa_name) || !IN6_IS_ADDR_LINKLOCAL(&address6_of(i)))
      continue;
    s.own = address6_of(i);
    break;
  }
  // The search starts at this entry with the entry's own address, so it matches itself unless its
  // mask is /31 or /32.
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    local_segment four;
    if (!usable(i, AF_INET, found->ifa_name) || i->ifa_netmask == nullptr ||
        !find_local_segment(i, reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, found->ifa_name, four))
      continue;
    s.broadcast = four.broadcast;
    break;
  }
  out = s;
  return true;
}

bool is_own_address6(const ifaddrs* all, const in6_addr& address) {
  if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address))
    return true;
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET6 &&
        std::memcmp(&address6_of(i), &address, sizeof address) == 0)
      return true;
  return false;
}
