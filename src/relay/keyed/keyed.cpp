// SPDX-License-Identifier: MIT
#include "relay/keyed/keyed.hpp"

#include <cstring>

void prepare_key(key_state& key, std::span<const std::uint8_t> secret) {
  key.id = key_id(secret);
  prepare_mac_key(key.pads, secret);
}

// The hash runs on a fresh computation from the prepared pads, which stay const, so one key_state
// serves any number of requests without being set up again.
bool mac_matches(const key_state& key, std::span<const std::uint8_t> octets, const mac_octets& mac) {
  return same_mac(compute_mac(key.pads, octets), mac);
}

bool within_window(std::uint64_t time, std::int64_t now, std::int64_t window) {
  // A time above INT64_MAX would not survive the cast below as the same number, so it is refused
  // first.
  if (now < 0 || time > static_cast<std::uint64_t>(INT64_MAX))
    return false;
  const auto t = static_cast<std::int64_t>(time);
  // Both ends count as inside: with now 1000 and window 30, times 970 to 1030 pass.
  return t >= now - window && t <= now + window;
}

nonce_verdict remember_nonce(key_state& key, const authenticator& auth, std::int64_t now,
                             std::int64_t window) {
  seen_nonce* room = nullptr;
  for (seen_nonce& s : key.seen) {
    // A nonce whose time has left the window can go: its request would
    // be stale now anyway.
    const bool live = s.used && s.time >= now - window;
    if (live && s.nonce == auth.nonce)
      return nonce_verdict::replayed;
    // Only the first free slot is noted and the scan goes on: a live copy of the nonce may sit in
    // a later slot, and stopping here would accept a replay.
    if (!live && room == nullptr)
      room = &s;
  }
  if (room == nullptr)
    return nonce_verdict::full;
  *room = seen_nonce{static_cast<std::int64_t>(auth.time), auth.nonce, true};
  return nonce_verdict::fresh;
}
