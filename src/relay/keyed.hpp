// SPDX-License-Identifier: MIT
// Keyed requests: the key's id, the authenticator's MAC checked in
// constant time (Nettle's HMAC-SHA256, its pads hashed once per key;
// Nettle picks the processor's SHA-256 instructions where it has them),
// the time window, and the nonces seen inside it, so that a
// request copied off the wire is refused the second time.  Memory is
// fixed: a key holds at most kReplaySlots live nonces, and a request
// that finds them all live is refused rather than let one be forgotten.
#ifndef TAMBRISK_WOL_RELAY_KEYED_HPP
#define TAMBRISK_WOL_RELAY_KEYED_HPP

#include <nettle/hmac.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/request.hpp"

inline constexpr std::size_t kReplaySlots = 512;

struct seen_nonce {
  std::int64_t time = 0;  // the request's own time
  std::array<std::uint8_t, 16> nonce{};
  bool used = false;
};

struct key_state {
  std::array<std::uint8_t, 8> id{};
  hmac_sha256_ctx pads{};
  std::array<seen_nonce, kReplaySlots> seen{};
};

// The first 8 octets of SHA-256 of `secret`: what a request names it by.
std::array<std::uint8_t, 8> key_id(std::span<const std::uint8_t> secret);

// Sets `key` up for `secret` (its id and pads); the nonces are kept.
void prepare_key(key_state& key, std::span<const std::uint8_t> secret);

// Whether `mac` is the first 16 octets of HMAC-SHA256(key, `octets`),
// compared in constant time.
bool mac_matches(const key_state& key, std::span<const std::uint8_t> octets,
                 const std::array<std::uint8_t, kMacSize>& mac);

// Whether `time` is within `window` seconds of `now` either way.
bool within_window(std::uint64_t time, std::int64_t now, std::int64_t window);

enum class nonce_verdict { fresh, replayed, full };

// Remembers the nonce of a request whose MAC matched; says whether it
// was seen before (inside the window) or there is no room left.
nonce_verdict remember_nonce(key_state& key, const authenticator& auth, std::int64_t now,
                             std::int64_t window);

#endif  // TAMBRISK_WOL_RELAY_KEYED_HPP
