// SPDX-License-Identifier: MIT
// Keyed requests as the relay takes them: the authenticator's MAC
// checked in constant time (lib/authenticator.hpp), the time window, and the nonces seen inside it, so that a
// request copied off the wire is refused the second time.  Memory is
// fixed: a key holds at most kReplaySlots live nonces, and a request
// that finds them all live is refused rather than let one be forgotten.
#ifndef TAMBRISK_WOL_RELAY_KEYED_KEYED_HPP
#define TAMBRISK_WOL_RELAY_KEYED_KEYED_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/forward/request.hpp"

inline constexpr std::size_t kReplaySlots = 512;

struct seen_nonce {
  std::int64_t time = 0;  // the request's own time
  std::array<std::uint8_t, 16> nonce{};
  bool used = false;
};

struct key_state {
  key_id_octets id{};
  mac_key pads{};
  std::array<seen_nonce, kReplaySlots> seen{};
  // When the relay took this key (wall-clock seconds): the nonces seen
  // before then are not known (a restart, a reload that dropped the
  // key), so a request dated earlier is refused as a possible replay.
  // A sender's retries carry fresh times and are not hurt.
  std::int64_t loaded = 0;
};

// Sets `key` up for `secret` (its id and pads); the nonces are kept.
void prepare_key(key_state& key, std::span<const std::uint8_t> secret);

// Whether `mac` is the first 16 octets of HMAC-SHA256(key, `octets`),
// compared in constant time.
bool mac_matches(const key_state& key, std::span<const std::uint8_t> octets, const mac_octets& mac);

// Whether `time` is within `window` seconds of `now` either way.
bool within_window(std::uint64_t time, std::int64_t now, std::int64_t window);

enum class nonce_verdict { fresh, replayed, full };

// Remembers the nonce of a request whose MAC matched; says whether it
// was seen before (inside the window) or there is no room left.
nonce_verdict remember_nonce(key_state& key, const authenticator& auth, std::int64_t now,
                             std::int64_t window);

#endif  // TAMBRISK_WOL_RELAY_KEYED_KEYED_HPP
