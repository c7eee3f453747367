// SPDX-License-Identifier: MIT
// What the relay holds for registrations, in its one allocation: the
// table, a socket on each interface that takes them, the key, the
// updates' budget and the counters.
#ifndef TAMBRISK_WOL_RELAY_REGISTER_REGISTER_STATE_HPP
#define TAMBRISK_WOL_RELAY_REGISTER_REGISTER_STATE_HPP

#include <net/if.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/wire/dns_update.hpp"
#include "lib/wire/tsig.hpp"
#include "relay/rate_limit.hpp"
#include "relay/register/intake.hpp"
#include "relay/register/table.hpp"

// The port updates are taken on: multicast DNS's, where the standard's
// sleeping hosts send them unless a relay's advertisement names
// another, and the sleep hook's default (docs/registration.md).
inline constexpr std::uint16_t kRegisterPort = 5353;
inline constexpr std::size_t kMaxRegisterSockets = 16;
// Updates, from all machines together: a burst, then some a minute (a
// home's machines register as they sleep, a few times an hour each).
inline constexpr bucket_rate kUpdateBudget{20, 120};

struct register_socket {
  int fd = -1;
  std::array<char, IF_NAMESIZE> interface{};
};

struct register_state {
  registration_table table;
  std::array<register_socket, kMaxRegisterSockets> sockets{};
  std::size_t socket_count = 0;
  int neighbours = -1;  // a netlink socket the source's card is asked through
  std::uint32_t neighbour_seq = 0;
  tsig_key key{};
  bool keyed = false;
  token_bucket budget{};
  std::array<std::uint64_t, kRegisterFaults> counts{};
  // Room for one update's reading and the registration it makes (large:
  // here rather than on the stack).
  dns_update update{};
  registration candidate{};
  std::array<std::uint8_t, kMaxUpdateOctets + 1> message{};
  std::array<std::uint8_t, 1024> answer{};
};

#endif  // TAMBRISK_WOL_RELAY_REGISTER_REGISTER_STATE_HPP
