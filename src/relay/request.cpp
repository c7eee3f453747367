// SPDX-License-Identifier: MIT
#include "relay/request.hpp"

#include <cstring>

std::optional<wake_request> parse_request(std::span<const std::uint8_t> payload) {
  constexpr std::size_t kWake = std::tuple_size_v<magic_packet>;
  const std::size_t extra = payload.size() - kWake;
  if (payload.size() < kWake || (extra != 0 && extra != 4 && extra != 6))
    return std::nullopt;
  // The whole payload is the wake-up and its password: it must be the
  // packet a sender builds for its target, octet for octet.
  wake_request r;
  std::memcpy(r.target.data(), payload.data() + 6, r.target.size());
  const magic_packet expected = build_magic_packet(r.target);
  if (std::memcmp(payload.data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  r.password_length = extra;
  if (extra != 0)
    std::memcpy(r.password.data(), payload.data() + kWake, extra);
  return r;
}
