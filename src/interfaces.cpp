// SPDX-License-Identifier: MIT
#include "interfaces.hpp"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

// Lists the interfaces once into the caller's table, which lookups by index then scan without a
// system call; the wake-on query asks the driver afresh each time.
bool load_interfaces(interface_table& table, int fd) {
  struct if_nameindex* list = if_nameindex();
  if (list == nullptr)
    return false;
  table.count = 0;
  // The list ends with an entry of index 0; interfaces past the table's 512 slots are left out,
  // and the result is still true.
  for (const struct if_nameindex* i = list; i->if_index != 0 && table.count < table.entries.size(); ++i) {
    interface_entry& e = table.entries[table.count++];
    e.index = static_cast<int>(i->if_index);
    (void)std::snprintf(e.name.data(), e.name.size(), "%s", i->if_name);
    ifreq request{};
    (void)std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", i->if_name);
    // Loopback, for one, answers with ARPHRD_LOOPBACK, so it is listed by name but gets no
    // hardware address.
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0 && request.ifr_hwaddr.sa_family == ARPHRD_ETHER) {
      std::memcpy(e.mac.data(), request.ifr_hwaddr.sa_data, e.mac.size());
      e.has_mac = true;
    }
  }
  if_freenameindex(list);
  return true;
}

const interface_entry* find_interface(const interface_table& table, int index) {
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.entries[i].index == index)
      return &table.entries[i];
  return nullptr;
}

wake_on query_wake_on(int fd, const char* name) {
  ethtool_wolinfo info{};
  info.cmd = ETHTOOL_GWOL;
  ifreq request{};
  (void)std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  // The kernel reads the command and writes its answer through this pointer.
  request.ifr_data = reinterpret_cast<char*>(&info);
  if (ioctl(fd, SIOCETHTOOL, &request) != 0)
    return wake_on::unknown;
  // Tested first, so that disabled means the card could wake but is not set to.
  if ((info.supported & WAKE_MAGIC) == 0)
    return wake_on::unsupported;
  return (info.wolopts & WAKE_MAGIC) != 0 ? wake_on::enabled : wake_on::disabled;
}
