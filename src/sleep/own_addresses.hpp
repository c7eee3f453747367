// SPDX-License-Identifier: MIT
// An interface's own addresses as a sleeping machine hands them over:
// IPv4, and IPv6 global or unique-local, but no temporary (privacy)
// address, which outlives nothing, and no deprecated or tentative one,
// which its owner may no longer answer on.  Read from routing netlink.
#ifndef TAMBRISK_WOL_SLEEP_OWN_ADDRESSES_HPP
#define TAMBRISK_WOL_SLEEP_OWN_ADDRESSES_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/ip_text.hpp"

inline constexpr std::size_t kMaxOwnAddresses = 16;

struct own_addresses {
  std::array<ip_address, kMaxOwnAddresses> addresses{};  // IPv4 as ::ffff:a.b.c.d
  std::size_t count = 0;
  // Every address the interface has, handed over or not (a listener
  // bound to one of them is on this interface).
  std::array<ip_address, kMaxOwnAddresses * 2> all{};
  std::size_t all_count = 0;
};

// Takes from RTM_NEWADDR messages (a dump's answer) the addresses of
// interface `index`, every length checked (pure).
void take_address_messages(std::span<const std::uint8_t> messages, int index, own_addresses& out);

// Whether an IPv6 address with these IFA_F_* flags is handed over.
bool hand_over_address6(const ip_address& address, std::uint32_t flags);

// The whole dump asked of the kernel; false with errno set.
bool read_own_addresses(int index, own_addresses& out);

#endif  // TAMBRISK_WOL_SLEEP_OWN_ADDRESSES_HPP
