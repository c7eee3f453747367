// SPDX-License-Identifier: MIT
// Keyed requests: the authenticator, its window and the nonces seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "relay/keyed/keyed.hpp"
#include "relay/forward/request.hpp"

#include "relay_cases.hpp"

namespace {

// --- Keyed requests ----------------------------------------------------

// The manual page's test vector: key 00 01 .. 1f, target
// aa:bb:cc:dd:ee:ff, time 1800000000, nonce 10 11 .. 1f, worked out
// with Python's hmac module.
TEST(Keyed, TestVector) {
  bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(i);
  const bytes auth = {0x01, 0x63, 0x0d, 0xcd, 0x29, 0x66, 0xc4, 0x33, 0x66, 0x00, 0x00, 0x00, 0x00, 0x6b, 0x49, 0xd2,
                      0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e,
                      0x1f, 0x00, 0xbd, 0x77, 0x77, 0x16, 0xae, 0xde, 0x78, 0x19, 0x08, 0x70, 0xff, 0xe4, 0xd1, 0x9a,
                      0x6d};
  const bytes payload = wake(kTarget) + auth;
  const std::optional<wake_request> r = parse_request(payload);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->keyed);
  EXPECT_EQ(r->auth.time, 1800000000U);
  key_state k;
  prepare_key(k, key);
  EXPECT_EQ(k.id, r->auth.key_id);
  EXPECT_TRUE(mac_matches(k, {payload.data(), r->auth.signed_length}, r->auth.mac));
  // Any octet changed, before or in the MAC: no match.
  for (const std::size_t at : {std::size_t{0}, std::size_t{101}, std::size_t{102}, std::size_t{110},
                               std::size_t{134}, std::size_t{150}}) {
    bytes bad = payload;
    bad[at] ^= 1;
    const std::optional<wake_request> b = parse_request(bad);
    if (!b)
      continue;  // no longer a request at all
    EXPECT_FALSE(mac_matches(k, {bad.data(), b->auth.signed_length}, b->auth.mac)) << at;
  }
  // A client's authenticator, as lib/authenticator writes it: the same
  // 49 octets.
  std::array<std::uint8_t, 160> written{};
  const bytes w = wake(kTarget);
  std::copy(w.begin(), w.end(), written.begin());
  mac_key client;
  prepare_mac_key(client, key);
  nonce_octets nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i)
    nonce[i] = static_cast<std::uint8_t>(0x10 + i);
  const std::size_t n = append_authenticator(written, w.size(), client, key_id(key), 1800000000, nonce);
  EXPECT_EQ(bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(n)), payload);
  EXPECT_EQ(append_authenticator(written, 120, client, key_id(key), 0, nonce), 0U);  // no room
  // Another key: no match.
  key[31] ^= 1;
  key_state other;
  prepare_key(other, key);
  EXPECT_NE(other.id, k.id);
  EXPECT_FALSE(mac_matches(other, {payload.data(), r->auth.signed_length}, r->auth.mac));
}

// The MAC compare (constant time: see same_mac) says equal only for
// every octet equal, the first and the last included.
TEST(Keyed, MacCompare) {
  mac_octets a{};
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_TRUE(same_mac(a, a));
  for (const std::size_t at : {std::size_t{0}, std::size_t{7}, a.size() - 1}) {
    mac_octets b = a;
    b[at] ^= 0x80;
    EXPECT_FALSE(same_mac(a, b)) << at;
  }
}

TEST(Keyed, WindowAndNonces) {
  const struct {
    std::uint64_t time;
    bool within;
  } times[] = {{1000, true}, {970, true}, {1030, true}, {969, false}, {1031, false}, {0, false},
               {UINT64_MAX, false}, {std::uint64_t{1} << 63, false}};
  for (const auto& t : times)
    EXPECT_EQ(within_window(t.time, 1000, 30), t.within) << t.time;

  key_state k;
  authenticator a;
  a.time = 1000;
  a.nonce[0] = 1;
  EXPECT_EQ(remember_nonce(k, a, 1000, 30), nonce_verdict::fresh);
  EXPECT_EQ(remember_nonce(k, a, 1010, 30), nonce_verdict::replayed);
  authenticator b = a;
  b.nonce[15] = 1;  // the last octet differs: another nonce
  EXPECT_EQ(remember_nonce(k, b, 1010, 30), nonce_verdict::fresh);
  {
    // At exactly its time + window a request is still inside the window:
    // its nonce is still remembered.
    key_state edge;
    EXPECT_EQ(remember_nonce(edge, a, 1000, 30), nonce_verdict::fresh);
    EXPECT_TRUE(within_window(a.time, 1030, 30));
    EXPECT_EQ(remember_nonce(edge, a, 1030, 30), nonce_verdict::replayed);
    // A nonce is kept for as long as its request's own time is in the
    // window, not the time it arrived: stamped 20 s ahead of the relay's
    // clock, replayed just before its own time + window.
    authenticator ahead = a;
    ahead.time = 1020;
    ahead.nonce[5] = 5;
    EXPECT_EQ(remember_nonce(edge, ahead, 1000, 30), nonce_verdict::fresh);
    EXPECT_TRUE(within_window(ahead.time, 1049, 30));
    EXPECT_EQ(remember_nonce(edge, ahead, 1049, 30), nonce_verdict::replayed);
  }
  // Once its time has left the window, its slot is free again (the
  // request itself would be stale by then).
  std::size_t filled = 2;
  for (; filled < kReplaySlots; ++filled) {
    authenticator c = a;
    c.nonce[1] = static_cast<std::uint8_t>(filled);
    c.nonce[2] = static_cast<std::uint8_t>(filled >> 8);
    ASSERT_EQ(remember_nonce(k, c, 1020, 30), nonce_verdict::fresh);
  }
  authenticator more = a;
  more.nonce[3] = 9;
  EXPECT_EQ(remember_nonce(k, more, 1020, 30), nonce_verdict::full);
  EXPECT_EQ(remember_nonce(k, more, 1031, 30), nonce_verdict::fresh);
}

}  // namespace
