// SPDX-License-Identifier: MIT
// What the relay accepts as a request: a UDP payload that is exactly one
// wake-up (six octets 0xFF, one address sixteen times), optionally
// followed by a SecureOn password of four or six octets, and nothing
// else.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_REQUEST_HPP
#define TAMBRISK_WOL_RELAY_REQUEST_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/wake_payload.hpp"

struct wake_request {
  mac_address target{};
  std::array<std::uint8_t, 6> password{};
  std::size_t password_length = 0;  // 0, 4 or 6
};

// The request in `payload`, or nothing when it is not exactly one.
std::optional<wake_request> parse_request(std::span<const std::uint8_t> payload);

#endif  // TAMBRISK_WOL_RELAY_REQUEST_HPP
