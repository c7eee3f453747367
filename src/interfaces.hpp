// SPDX-License-Identifier: MIT
// The machine's interfaces as they are when listening starts: index,
// name and own hardware address, and whether each card says it will
// wake on a magic packet.  Read before confinement; looked up after.
#ifndef TAMBRISK_WOL_INTERFACES_HPP
#define TAMBRISK_WOL_INTERFACES_HPP

#include <net/if.h>

#include <array>
#include <cstddef>

#include "wake_payload.hpp"

struct interface_entry {
  int index = 0;
  std::array<char, IF_NAMESIZE> name{};  // NUL-terminated
  mac_address mac{};
  bool has_mac = false;
};

// A fixed table: memory does not grow with what the machine has.
// Interfaces beyond it, or made after the start, are shown by number.
struct interface_table {
  std::array<interface_entry, 512> entries{};
  std::size_t count = 0;
};

// Fills the table; `fd` is any socket, for the address queries.
// Returns false when the interfaces cannot be listed (errno says why).
bool load_interfaces(interface_table& table, int fd);

const interface_entry* find_interface(const interface_table& table, int index);

enum class wake_on { enabled, disabled, unsupported, unknown };

// Asks the driver, as ethtool does, whether the card wakes on a magic packet.
wake_on query_wake_on(int fd, const char* name);

#endif  // TAMBRISK_WOL_INTERFACES_HPP
