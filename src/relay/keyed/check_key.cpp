// SPDX-License-Identifier: MIT
#include "relay/keyed/check_key.hpp"

int check_key(const relay_policy& policy, std::span<key_state> keys, keys_seen& seen,
              std::span<const std::uint8_t> payload, const wake_request& r, std::int64_t wall, outcome& refusal) {
  for (std::size_t i = 0; i < policy.key_count; ++i) {
    key_state& k = keys[i];
    if (k.id != r.auth.key_id)
      continue;
    if (!within_window(r.auth.time, wall, policy.window)) {
      refusal = outcome::stale;
      return -1;
    }
    if (!mac_matches(k, payload.first(r.auth.signed_length), r.auth.mac)) {
      refusal = outcome::bad_key;
      return -1;
    }
    // Dated before the key was taken (or at or before the latest
    // request the run before this one took: relay/keyed/keys_seen.hpp):
    // its nonce may have been seen by a run of the relay before this one.
    if (static_cast<std::int64_t>(r.auth.time) < k.loaded) {
      refusal = outcome::replayed;
      return -1;
    }
    // Only a request whose MAC matched is remembered: a forger cannot
    // fill the table.
    const nonce_verdict v = remember_nonce(k, r.auth, wall, policy.window);
    if (v != nonce_verdict::fresh) {
      refusal = v == nonce_verdict::replayed ? outcome::replayed : outcome::rate_limited;
      return -1;
    }
    // (Kept before it goes: the next run refuses it, whatever its date.)
    note_key_seen(seen, static_cast<std::int64_t>(r.auth.time));
    return static_cast<int>(i);
  }
  refusal = outcome::bad_key;
  return -1;
}
