// SPDX-License-Identifier: MIT
#include "relay/keyed.hpp"

#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <cstring>

std::array<std::uint8_t, 8> key_id(std::span<const std::uint8_t> secret) {
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_ctx hash{};
  sha256_init(&hash);
  sha256_update(&hash, secret.size(), secret.data());
  sha256_digest(&hash, digest.size(), digest.data());
  std::array<std::uint8_t, 8> id{};
  std::memcpy(id.data(), digest.data(), id.size());
  return id;
}

void prepare_key(key_state& key, std::span<const std::uint8_t> secret) {
  key.id = key_id(secret);
  hmac_sha256_set_key(&key.pads, secret.size(), secret.data());
}

bool mac_matches(const key_state& key, std::span<const std::uint8_t> octets,
                 const std::array<std::uint8_t, kMacSize>& mac) {
  // The pads were hashed once, at prepare_key: a copy of that state
  // costs the message's blocks and the outer one, nothing more.
  hmac_sha256_ctx state = key.pads;
  std::array<std::uint8_t, kMacSize> truncated{};
  hmac_sha256_update(&state, octets.size(), octets.data());
  hmac_sha256_digest(&state, truncated.size(), truncated.data());
  // Every octet compared, whatever the first difference.
  return memeql_sec(truncated.data(), mac.data(), mac.size()) != 0;
}

bool within_window(std::uint64_t time, std::int64_t now, std::int64_t window) {
  if (now < 0 || time > static_cast<std::uint64_t>(INT64_MAX))
    return false;
  const auto t = static_cast<std::int64_t>(time);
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
    if (!live && room == nullptr)
      room = &s;
  }
  if (room == nullptr)
    return nonce_verdict::full;
  *room = seen_nonce{static_cast<std::int64_t>(auth.time), auth.nonce, true};
  return nonce_verdict::fresh;
}
