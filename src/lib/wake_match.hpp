// SPDX-License-Identifier: MIT
// Recognising a wake-up the way a network card does: six octets 0xFF,
// then one hardware address sixteen times over, anywhere in the octets.
#ifndef TAMBRISK_WOL_WAKE_MATCH_HPP
#define TAMBRISK_WOL_WAKE_MATCH_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/wake_payload.hpp"

struct wake_match {
  std::size_t at = 0;  // where the six 0xFF start
  mac_address target{};
};

// The octets a wake-up occupies: the 0xFF run and sixteen addresses.
inline constexpr std::size_t kWakeLength = std::tuple_size_v<magic_packet>;

// Finds the first wake-up that starts at or after `from`.  Pure: reads
// only within `octets`, in time linear in its length whatever it holds.
std::optional<wake_match> find_wake(std::span<const std::uint8_t> octets, std::size_t from = 0);

#endif  // TAMBRISK_WOL_WAKE_MATCH_HPP
