// SPDX-License-Identifier: MIT
// The machine's interfaces as the kernel has them, followed while
// listening: index, name, own hardware address, and what each sits on
// (a bridge port's bridge, a macvlan's or VLAN's lower device), from a
// routing netlink socket opened before confinement.  The kernel writes
// every change to it; reading needs no privilege, so the table stays
// true after the process has given up everything else.
#ifndef TAMBRISK_WOL_INTERFACES_HPP
#define TAMBRISK_WOL_INTERFACES_HPP

#include <net/if.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wake_payload.hpp"

struct interface_entry {
  int index = 0;
  std::array<char, IF_NAMESIZE> name{};  // NUL-terminated
  mac_address mac{};
  bool has_mac = false;
  int master = 0;      // the bridge or bond this is a port of, or 0
  int lower = 0;       // a macvlan's, VLAN's or ipvlan's device in this namespace, or 0
  bool upper = false;  // receives copies of frames another interface here gets first
  std::uint32_t seen = 0;  // the listing that last named it
};

// A fixed table: memory does not grow with what the machine has.  With
// one interface chosen, only that one is kept, whatever the machine
// holds; with all of them, those beyond the table are shown by index.
struct interface_table {
  std::array<interface_entry, 4096> entries{};
  std::size_t count = 0;
  int only_index = 0;        // 0: every interface
  int netlink_fd = -1;
  std::uint32_t listing = 0;  // the full listing asked for last
  bool listing_open = false;  // its answer is still coming
};

// Opens the netlink socket and reads the whole list.  Returns false
// with errno set when that fails.
bool open_interfaces(interface_table& table, int only_index);

// Takes in what the kernel has said since (never blocks).  Where its
// messages overflowed the socket, asks for the whole list again.
void follow_interfaces(interface_table& table);

void close_interfaces(interface_table& table);

// The index of the interface named `name` (0: none, errno set), asked
// of the kernel through a routing netlink socket: the one kind of socket
// both programs' service units allow for this, where a C library's
// if_nametoindex() opens a UNIX or an IPv4 one.
int interface_index(const char* name);

const interface_entry* find_interface(const interface_table& table, int index);

// The entry of the interface named `name`, or null.
const interface_entry* find_interface_named(const interface_table& table, const char* name);

// The segment `index` is on, as the interface that carries it: a
// macvlan's or VLAN's lower device, a bridge port's bridge, followed
// down the stack.  Two interfaces with the same segment hear each
// other's broadcasts.
int segment_of(const interface_table& table, int index);

// Applies netlink messages (RTM_NEWLINK, RTM_DELLINK, the end of a
// listing) to the table: every length checked before it is read.
void apply_link_messages(interface_table& table, std::span<const std::uint8_t> messages);

enum class wake_on { enabled, disabled, unsupported, unknown };

// Asks the driver, as ethtool does, whether the card wakes on a magic packet.
wake_on query_wake_on(int fd, const char* name);

#endif  // TAMBRISK_WOL_INTERFACES_HPP
