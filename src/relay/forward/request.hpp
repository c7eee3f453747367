// SPDX-License-Identifier: MIT
// What the relay accepts as a request: a UDP payload that is exactly one
// wake-up (six octets 0xFF, one address sixteen times), optionally
// followed by a SecureOn password of four or six octets, optionally
// followed by an authenticator (a keyed request: lib/authenticator.hpp),
// and nothing else.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_FORWARD_REQUEST_HPP
#define TAMBRISK_WOL_RELAY_FORWARD_REQUEST_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/authenticator.hpp"
#include "lib/wake_payload.hpp"

struct authenticator {
  key_id_octets key_id{};
  std::uint64_t time = 0;
  nonce_octets nonce{};
  mac_octets mac{};
  std::size_t signed_length = 0;  // the payload's octets the MAC covers
};

struct wake_request {
  mac_address target{};
  std::array<std::uint8_t, 6> password{};
  std::size_t password_length = 0;  // 0, 4 or 6
  bool keyed = false;
  authenticator auth{};
};

// The request in `payload`, or nothing when it is not exactly one.
std::optional<wake_request> parse_request(std::span<const std::uint8_t> payload);

#endif  // TAMBRISK_WOL_RELAY_FORWARD_REQUEST_HPP
