// SPDX-License-Identifier: MIT
#include "lib/authenticator.hpp"

#include <cstdio>

#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <cstring>

key_id_octets key_id(std::span<const std::uint8_t> secret) {
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_ctx hash{};
  sha256_init(&hash);
  sha256_update(&hash, secret.size(), secret.data());
  sha256_digest(&hash, digest.size(), digest.data());
  key_id_octets id{};
  std::memcpy(id.data(), digest.data(), id.size());
  return id;
}

void prepare_mac_key(mac_key& key, std::span<const std::uint8_t> secret) {
  hmac_sha256_set_key(&key.pads, secret.size(), secret.data());
}

mac_octets compute_mac(const mac_key& key, std::span<const std::uint8_t> octets) {
  // The pads were hashed once, at prepare_mac_key: a copy of that state
  // costs the message's blocks and the outer one, nothing more.
  hmac_sha256_ctx state = key.pads;
  mac_octets mac{};
  hmac_sha256_update(&state, octets.size(), octets.data());
  hmac_sha256_digest(&state, mac.size(), mac.data());
  return mac;
}

std::array<char, 17> key_id_text(const key_id_octets& id) {
  std::array<char, 17> text{};
  for (std::size_t i = 0; i < id.size(); ++i)
    (void)std::snprintf(text.data() + 2 * i, 3, "%02x", id[i]);
  return text;
}

// The one place MACs are compared.  Nettle's memeql_sec reads every
// octet whatever the first difference: a compare that stopped there
// (memcmp) would tell a forger, by how long a refusal takes, how many
// leading octets of a guessed MAC were right, and let it find the MAC
// an octet at a time.  No test can see the time; review must.
bool same_mac(const mac_octets& a, const mac_octets& b) {
  return memeql_sec(a.data(), b.data(), a.size()) != 0;
}

std::size_t append_authenticator(std::span<std::uint8_t> payload, std::size_t length, const mac_key& key,
                                 const key_id_octets& id, std::uint64_t time, const nonce_octets& nonce) {
  if (length > payload.size() || payload.size() - length < kAuthenticatorSize)
    return 0;
  std::uint8_t* a = payload.data() + length;
  a[0] = kAuthenticatorVersion;
  std::memcpy(a + 1, id.data(), id.size());
  for (std::size_t i = 0; i < 8; ++i)
    a[9 + i] = static_cast<std::uint8_t>(time >> (56 - 8 * i));
  std::memcpy(a + 17, nonce.data(), nonce.size());
  const std::size_t signed_length = length + 33;
  const mac_octets mac = compute_mac(key, {payload.data(), signed_length});
  std::memcpy(a + 33, mac.data(), mac.size());
  return signed_length + kMacSize;
}
