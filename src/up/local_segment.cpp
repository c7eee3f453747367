// SPDX-License-Identifier: MIT
#include "up/local_segment.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdint>
#include <cstring>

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
