// SPDX-License-Identifier: MIT
// The authenticator of a keyed request, 49 octets after the wake-up
// (and its password):
//   0       version, 1
//   1..8    key id: the first 8 octets of SHA-256 of the key
//   9..16   the sender's time, seconds since 1970, big-endian
//   17..32  a nonce, never used twice with one key
//   33..48  the first 16 octets of HMAC-SHA256(key, every octet of the
//           payload before these)
// HMAC-SHA256 is Nettle's (the processor's SHA-256 instructions where
// it has them).  What the relay checks and what a client writes.
#ifndef TAMBRISK_WOL_AUTHENTICATOR_HPP
#define TAMBRISK_WOL_AUTHENTICATOR_HPP

#include <nettle/hmac.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kAuthenticatorSize = 49;
inline constexpr std::uint8_t kAuthenticatorVersion = 1;
inline constexpr std::size_t kMacSize = 16;

using key_id_octets = std::array<std::uint8_t, 8>;
using mac_octets = std::array<std::uint8_t, kMacSize>;
using nonce_octets = std::array<std::uint8_t, 16>;

// The first 8 octets of SHA-256 of `secret`: what a request names it by.
key_id_octets key_id(std::span<const std::uint8_t> secret);

// The key id in hex, as the relay's --new-key and the waker's --json
// say it, so that both ends can be compared.
std::array<char, 17> key_id_text(const key_id_octets& id);

// A key made ready: its pads hashed once.
struct mac_key {
  hmac_sha256_ctx pads{};
};
void prepare_mac_key(mac_key& key, std::span<const std::uint8_t> secret);

// The first 16 octets of HMAC-SHA256(key, `octets`).
mac_octets compute_mac(const mac_key& key, std::span<const std::uint8_t> octets);

// Whether two MACs are the same, compared in constant time.
bool same_mac(const mac_octets& a, const mac_octets& b);

// Appends the authenticator to the `length` octets already in `payload`
// (a wake-up and its password); returns the new length, or 0 when it
// does not fit.
std::size_t append_authenticator(std::span<std::uint8_t> payload, std::size_t length, const mac_key& key,
                                 const key_id_octets& id, std::uint64_t time, const nonce_octets& nonce);

#endif  // TAMBRISK_WOL_AUTHENTICATOR_HPP
