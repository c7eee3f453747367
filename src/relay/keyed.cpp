// SPDX-License-Identifier: MIT
#include "relay/keyed.hpp"

#include <sodium/crypto_hash_sha256.h>
#include <sodium/crypto_verify_16.h>

#include <cstring>

std::array<std::uint8_t, 8> key_id(std::span<const std::uint8_t> secret) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  (void)crypto_hash_sha256(digest.data(), secret.data(), secret.size());
  std::array<std::uint8_t, 8> id{};
  std::memcpy(id.data(), digest.data(), id.size());
  return id;
}

void prepare_key(key_state& key, std::span<const std::uint8_t> secret) {
  key.id = key_id(secret);
  (void)crypto_auth_hmacsha256_init(&key.pads, secret.data(), secret.size());
}

bool mac_matches(const key_state& key, std::span<const std::uint8_t> octets,
                 const std::array<std::uint8_t, kMacSize>& mac) {
  // The pads were hashed once, at prepare_key: a copy of that state
  // costs the message's blocks and the outer one, nothing more.
  crypto_auth_hmacsha256_state state = key.pads;
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> full{};
  (void)crypto_auth_hmacsha256_update(&state, octets.data(), octets.size());
  (void)crypto_auth_hmacsha256_final(&state, full.data());
  return crypto_verify_16(full.data(), mac.data()) == 0;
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
