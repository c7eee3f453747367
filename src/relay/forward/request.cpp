// SPDX-License-Identifier: MIT
#include "relay/forward/request.hpp"

#include <cstring>

std::optional<wake_request> parse_request(std::span<const std::uint8_t> payload) {
  constexpr std::size_t kWake = std::tuple_size_v<magic_packet>;
  if (payload.size() < kWake)
    return std::nullopt;
  std::size_t extra = payload.size() - kWake;
  // The lengths cannot be confused: 0, 4, 6 without an authenticator,
  // 49, 53, 55 with one.
  const bool keyed = extra >= kAuthenticatorSize;
  // What remains is the password's length: a payload of 157 leaves 55, and 55 - 49 = 6.
  if (keyed)
    extra -= kAuthenticatorSize;
  if (extra != 0 && extra != 4 && extra != 6)
    return std::nullopt;
  // The wake-up must be the packet a sender builds for its target,
  // octet for octet.
  wake_request r;
  // The address is read from its first repetition only; comparing with the rebuilt packet then
  // refuses a payload where any other repetition or the leading 0xFF octets differ.
  std::memcpy(r.target.data(), payload.data() + 6, r.target.size());
  const magic_packet expected = build_magic_packet(r.target);
  if (std::memcmp(payload.data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  r.password_length = extra;
  if (extra != 0)
    std::memcpy(r.password.data(), payload.data() + kWake, extra);
  if (!keyed)
    return r;
  const std::uint8_t* a = payload.data() + kWake + extra;
  if (a[0] != kAuthenticatorVersion)
    return std::nullopt;
  r.keyed = true;
  std::memcpy(r.auth.key_id.data(), a + 1, r.auth.key_id.size());
  // Most significant octet first: final octets 1 and 2 after six zeros give 258.
  for (std::size_t i = 0; i < 8; ++i)
    r.auth.time = r.auth.time << 8 | a[9 + i];
  std::memcpy(r.auth.nonce.data(), a + 17, r.auth.nonce.size());
  std::memcpy(r.auth.mac.data(), a + 33, r.auth.mac.size());
  // The MAC comes last, so it covers everything before it, the wake-up and password included.
  r.auth.signed_length = payload.size() - kMacSize;
  return r;
}
