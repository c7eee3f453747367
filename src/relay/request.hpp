// SPDX-License-Identifier: MIT
// What the relay accepts as a request: a UDP payload that is exactly one
// wake-up (six octets 0xFF, one address sixteen times), optionally
// followed by a SecureOn password of four or six octets, optionally
// followed by an authenticator (a keyed request), and nothing else.
//
// The authenticator, 49 octets:
//   0       version, 1
//   1..8    key id: the first 8 octets of SHA-256 of the key
//   9..16   the sender's time, seconds since 1970, big-endian
//   17..32  a nonce, never used twice with one key
//   33..48  the first 16 octets of HMAC-SHA256(key, every octet of the
//           payload before these)
// Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_REQUEST_HPP
#define TAMBRISK_WOL_RELAY_REQUEST_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/wake_payload.hpp"

inline constexpr std::size_t kAuthenticatorSize = 49;
inline constexpr std::uint8_t kAuthenticatorVersion = 1;
inline constexpr std::size_t kMacSize = 16;

struct authenticator {
  std::array<std::uint8_t, 8> key_id{};
  std::uint64_t time = 0;
  std::array<std::uint8_t, 16> nonce{};
  std::array<std::uint8_t, kMacSize> mac{};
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

#endif  // TAMBRISK_WOL_RELAY_REQUEST_HPP
