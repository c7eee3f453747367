// SPDX-License-Identifier: MIT
#include "lib/interfaces.hpp"

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/netlink.hpp"

namespace {

using octets = std::span<const std::uint8_t>;

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The kinds of device that sit on another one and get copies of what
// it receives.  (A veth's or a tunnel's link names its peer or its
// underlay: those carry frames of their own.)
bool stacked_kind(octets kind) {
  static constexpr const char* kKinds[] = {"macvlan", "macvtap", "vlan", "ipvlan", "ipvtap"};
  for (const char* k : kKinds) {
    const std::size_t n = std::strlen(k);
    // The kind is a string, NUL-terminated within its attribute.
    if (kind.size() >= n && std::memcmp(kind.data(), k, n) == 0 &&
        (kind.size() == n || kind[n] == 0))
      return true;
  }
  return false;
}

interface_entry* find_entry(interface_table& t, int index) {
  for (std::size_t i = 0; i < t.count; ++i)
    if (t.entries[i].index == index)
      return &t.entries[i];
  return nullptr;
}

void remove_entry(interface_table& t, interface_entry* e) {
  *e = t.entries[--t.count];
  t.entries[t.count] = interface_entry{};
}

// Which interfaces only see copies: a bridge or bond with a port here,
// a macvlan or VLAN whose lower device is here.
void mark_upper(interface_table& t) {
  for (std::size_t i = 0; i < t.count; ++i)
    t.entries[i].upper = false;
  for (std::size_t i = 0; i < t.count; ++i) {
    interface_entry& e = t.entries[i];
    if (e.lower != 0 && find_entry(t, e.lower) != nullptr)
      e.upper = true;
    if (e.master != 0)
      if (interface_entry* m = find_entry(t, e.master); m != nullptr)
        m->upper = true;
  }
}

void apply_link(interface_table& t, std::uint16_t type, octets body) {
  if (body.size() < sizeof(ifinfomsg))
    return;
  ifinfomsg info{};
  std::memcpy(&info, body.data(), sizeof info);
  if (info.ifi_index <= 0 || (t.only_index != 0 && info.ifi_index != t.only_index))
    return;
  interface_entry* e = find_entry(t, info.ifi_index);
  if (type == RTM_DELLINK) {
    if (e != nullptr)
      remove_entry(t, e);
    return;
  }
  if (e == nullptr) {
    if (t.count == t.entries.size())
      return;  // shown by index
    e = &t.entries[t.count++];
  }
  interface_entry fresh;
  fresh.index = info.ifi_index;
  fresh.seen = t.listing;
  int link = 0;
  bool link_here = true;
  bool stacked = false;
  for_attributes(body.subspan(NLMSG_ALIGN(sizeof info)), [&](std::uint16_t kind, octets value) {
    switch (kind) {
      case IFLA_IFNAME: {
        std::size_t n = 0;
        while (n < value.size() && n + 1 < fresh.name.size() && value[n] != 0)
          ++n;
        std::memcpy(fresh.name.data(), value.data(), n);
        break;
      }
      case IFLA_ADDRESS:
        if (info.ifi_type == ARPHRD_ETHER && value.size() == fresh.mac.size()) {
          std::memcpy(fresh.mac.data(), value.data(), value.size());
          fresh.has_mac = true;
        }
        break;
      case IFLA_MASTER:
        if (value.size() == 4)
          fresh.master = static_cast<int>(load32(value.data()));
        break;
      case IFLA_LINK:
        if (value.size() == 4)
          link = static_cast<int>(load32(value.data()));
        break;
      case IFLA_LINK_NETNSID:
        link_here = false;
        break;
      case IFLA_LINKINFO:
        for_attributes(value, [&](std::uint16_t info_kind, octets v) {
          if (info_kind == IFLA_INFO_KIND)
            stacked = stacked_kind(v);
        });
        break;
      default:
        break;
    }
  });
  if (stacked && link_here && link != info.ifi_index)
    fresh.lower = link;
  *e = fresh;
}

// Asks for the whole list.  write() is enough for netlink, and is among
// the calls the confined loop may make.
bool ask_listing(interface_table& t) {
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = ++t.listing;
  request.info.ifi_family = AF_UNSPEC;
  if (write(t.netlink_fd, &request, sizeof request) != static_cast<ssize_t>(sizeof request))
    return false;
  t.listing_open = true;
  return true;
}

// Reads what is there; false when a read failed otherwise than for
// want of data (errno says why; ENOBUFS: messages were lost).
bool read_messages(interface_table& t) {
  // Room for the largest batch the kernel sends in one read.
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    const ssize_t n = read(t.netlink_fd, buffer.data(), buffer.size());
    if (n < 0)
      return errno == EAGAIN || errno == EINTR;
    if (n == 0)
      return true;
    apply_link_messages(t, {buffer.data(), static_cast<std::size_t>(n)});
  }
}

}  // namespace

void apply_link_messages(interface_table& t, std::span<const std::uint8_t> messages) {
  for_messages(messages, [&t](const nlmsghdr& header, octets body) {
    if (header.nlmsg_type == RTM_NEWLINK || header.nlmsg_type == RTM_DELLINK) {
      apply_link(t, header.nlmsg_type, body);
    } else if ((header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) &&
               header.nlmsg_seq == t.listing && t.listing_open) {
      // The listing is complete: what it did not name is gone.
      t.listing_open = false;
      for (std::size_t i = 0; i < t.count;)
        if (t.entries[i].seen != t.listing)
          remove_entry(t, &t.entries[i]);
        else
          ++i;
    }
  });
  mark_upper(t);
}

int interface_index(const char* name) {
  ifreq request{};
  if (std::strlen(name) >= sizeof request.ifr_name) {
    errno = ENODEV;
    return 0;
  }
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return 0;
  std::memcpy(request.ifr_name, name, std::strlen(name));
  const int found = ioctl(fd, SIOCGIFINDEX, &request) == 0 ? request.ifr_ifindex : 0;
  const int saved = errno;
  (void)close(fd);
  errno = saved;
  return found;
}

bool open_interfaces(interface_table& t, int only_index) {
  t.only_index = only_index;
  t.netlink_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (t.netlink_fd < 0)
    return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK;
  if (bind(t.netlink_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !ask_listing(t))
    return false;
  // The first listing is waited for: the wake-on lines need the names.
  while (t.listing_open) {
    pollfd p{t.netlink_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
      errno = errno == 0 ? ETIMEDOUT : errno;
      return false;
    }
    if (!read_messages(t))
      return false;
  }
  return true;
}

void follow_interfaces(interface_table& t) {
  if (t.netlink_fd < 0)
    return;
  // Lost messages (the socket's buffer overflowed): start over.
  if (!read_messages(t) && errno == ENOBUFS)
    (void)ask_listing(t);
}

void close_interfaces(interface_table& t) {
  if (t.netlink_fd >= 0)
    (void)close(t.netlink_fd);
  t.netlink_fd = -1;
}

const interface_entry* find_interface(const interface_table& table, int index) {
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.entries[i].index == index)
      return &table.entries[i];
  return nullptr;
}

const interface_entry* find_interface_named(const interface_table& table, const char* name) {
  for (std::size_t i = 0; i < table.count; ++i)
    if (std::strcmp(table.entries[i].name.data(), name) == 0)
      return &table.entries[i];
  return nullptr;
}

wake_on query_wake_on(int fd, const char* name) {
  ethtool_wolinfo info{};
  info.cmd = ETHTOOL_GWOL;
  ifreq request{};
  (void)std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  request.ifr_data = reinterpret_cast<char*>(&info);
  if (ioctl(fd, SIOCETHTOOL, &request) != 0)
    return wake_on::unknown;
  if ((info.supported & WAKE_MAGIC) == 0)
    return wake_on::unsupported;
  return (info.wolopts & WAKE_MAGIC) != 0 ? wake_on::enabled : wake_on::disabled;
}

int segment_of(const interface_table& table, int index) {
  // A few steps at most: a bridge of macvlans of a bond's ports is as
  // deep as machines go; a loop the kernel would never make ends here.
  for (int step = 0; step < 8; ++step) {
    const interface_entry* e = find_interface(table, index);
    if (e == nullptr)
      break;
    if (e->lower != 0 && find_interface(table, e->lower) != nullptr)
      index = e->lower;
    else if (e->master != 0 && find_interface(table, e->master) != nullptr)
      index = e->master;
    else
      break;
  }
  return index;
}
