// SPDX-License-Identifier: MIT
// The TCP ports this machine listens on, from the kernel's socket
// table (NETLINK_SOCK_DIAG, the table `ss -ltn` reads), and which of
// them an interface's registration may name: those bound to the
// wildcard address or to one of that interface's own addresses.  A
// port bound to loopback alone, to another interface's address, or to
// another interface by SO_BINDTODEVICE is this machine's business, and
// a stand-in that woke it for one would wake it for nobody.
#ifndef TAMBRISK_WOL_SLEEP_LISTENERS_HPP
#define TAMBRISK_WOL_SLEEP_LISTENERS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/ip_text.hpp"

struct listener {
  ip_address address{};  // IPv4 as ::ffff:a.b.c.d; all zero: the wildcard
  std::uint16_t port = 0;
  int bound_to = 0;  // the interface it is bound to, or 0
  bool ipv6 = false;
};

inline constexpr std::size_t kMaxListeners = 1024;
inline constexpr std::size_t kMaxPorts = 64;

struct listener_table {
  std::array<listener, kMaxListeners> entries{};
  std::size_t count = 0;
};

// Takes the inet_diag_msg answers in `messages` (pure, every length
// checked).
void take_listener_messages(std::span<const std::uint8_t> messages, listener_table& out);

// The ports of `table` interface `index` with addresses `own` serves,
// ascending and each once, into `ports`; returns their count.
std::size_t ports_for_interface(const listener_table& table, int index, std::span<const ip_address> own,
                                std::span<std::uint16_t> ports);

// Both families' listening TCP sockets asked of the kernel; false with
// errno set.
bool read_listeners(listener_table& out);

#endif  // TAMBRISK_WOL_SLEEP_LISTENERS_HPP
