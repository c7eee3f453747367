// SPDX-License-Identifier: MIT
// The relay's rate limits: per source, per target, globally, and for
// wrong passwords and keys.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "relay/rate_limit.hpp"

#include "relay_cases.hpp"

namespace {

// --- Rate limits -------------------------------------------------------

TEST(RateLimit, RepeatsPassFloodsDoNot) {
  rate_limiter l;
  l.per_source = {10, 60};
  l.per_target = {10, 60};
  l.global = {50, 600};
  const source_key client = v4(192, 0, 2, 9);
  // A client's ten quick repeats pass; the eleventh does not.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(take_tokens(l, client, kTarget, 1000), limit_verdict::pass) << i;
  EXPECT_EQ(take_tokens(l, client, kTarget, 1000), limit_verdict::source);
  // A second later (60 a minute): one more.
  EXPECT_EQ(take_tokens(l, client, kTarget, 2000), limit_verdict::pass);
  EXPECT_EQ(take_tokens(l, client, kTarget, 2000), limit_verdict::source);
  // Looked at every millisecond, the bucket still fills (nothing lost
  // to rounding).
  for (std::int64_t ms = 2001; ms <= 3000; ++ms)
    (void)take_tokens(l, v4(192, 0, 2, 10), {1, 2, 3, 4, 5, 6}, ms);
  EXPECT_EQ(take_tokens(l, client, kTarget, 3000), limit_verdict::pass);
}

TEST(RateLimit, ManySourcesMeetTheTargetAndGlobalBuckets) {
  rate_limiter l;
  l.hash_key = 12345;
  l.per_source = {10, 60};
  l.per_target = {1000000, 60};
  l.global = {50, 600};
  // A million sources, each new, all within one second: no more than
  // the global bucket's fifty pass, however the table churns.
  std::size_t passed = 0;
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    const source_key s = v4(10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                            static_cast<std::uint8_t>(i));
    passed += take_tokens(l, s, kTarget, 5000 + i / 1000000) == limit_verdict::pass ? 1U : 0U;
  }
  EXPECT_EQ(passed, 50U);
  // The per-target bucket holds on its own too.
  rate_limiter t;
  t.per_target = {10, 60};
  std::size_t to_target = 0;
  for (std::uint8_t i = 1; i < 100; ++i)
    to_target += take_tokens(t, v4(192, 0, 2, i), kTarget, 0) == limit_verdict::pass ? 1U : 0U;
  EXPECT_EQ(to_target, 10U);
}

TEST(RateLimit, SlowRatesIdleBucketsAndChurn) {
  // 30 a minute, looked at every millisecond: a token every 2 s all the same.
  rate_limiter l;
  l.per_source = {1, 30};
  l.per_target = {1000, 60000};
  l.global = {1000, 60000};
  const source_key client = v4(192, 0, 2, 9);
  EXPECT_EQ(take_tokens(l, client, kTarget, 0), limit_verdict::pass);
  std::int64_t passed_at = -1;
  for (std::int64_t ms = 1; ms <= 2500 && passed_at < 0; ++ms)
    if (take_tokens(l, client, kTarget, ms) == limit_verdict::pass)
      passed_at = ms;
  EXPECT_EQ(passed_at, 2000);
  // Idle for an hour: no more than its burst.
  token_bucket b;
  const bucket_rate r{3, 60};
  EXPECT_TRUE(take_token(b, r, 0));
  int taken = 0;
  while (take_token(b, r, 3600000))
    ++taken;
  EXPECT_EQ(taken, 3);
  // A steady source keeps its limit while a flood of new sources churns
  // the table around it: it is never given a fresh bucket.
  rate_limiter c;
  c.hash_key = 7;
  c.per_source = {5, 60};
  c.per_target = {1U << 30, 60};
  c.global = {1U << 30, 60};
  int steady = 0;
  for (std::uint32_t i = 0; i < 200000; ++i) {
    const source_key s = v4(10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                            static_cast<std::uint8_t>(i));
    (void)take_tokens(c, s, kTarget, 1000);
    if (i % 100 == 0)
      steady += take_tokens(c, client, kTarget, 1000) == limit_verdict::pass ? 1 : 0;
  }
  EXPECT_EQ(steady, 5);
}

TEST(RateLimit, IPv6SourcesSharePrefixes) {
  rate_limiter l;
  l.per_source = {2, 1};
  l.per_target = {1000, 60};
  l.global = {1000, 60};
  const source_key a = v6({0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  const source_key same64 = v6({0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0}, 2);
  const source_key next64 = v6({0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 1);
  EXPECT_EQ(take_tokens(l, a, kTarget, 0), limit_verdict::pass);
  EXPECT_EQ(take_tokens(l, same64, kTarget, 0), limit_verdict::pass);
  EXPECT_EQ(take_tokens(l, same64, kTarget, 0), limit_verdict::source);
  EXPECT_EQ(take_tokens(l, next64, kTarget, 0), limit_verdict::pass);
  // Per /128 when the policy says so.
  l.source_prefix6 = 128;
  EXPECT_EQ(bucket_key(l, same64), same64);
  l.source_prefix6 = 60;
  EXPECT_EQ(bucket_key(l, next64), bucket_key(l, a));
  // IPv4 is never cut.
  EXPECT_EQ(bucket_key(l, v4(192, 0, 2, 255)), v4(192, 0, 2, 255));
}

TEST(RateLimit, WrongPasswordsCostAndBackOff) {
  rate_limiter l;
  l.per_source = {10, 30};
  l.per_target = {10, 30};
  l.global = {50, 600};
  l.guess_rate = {3, 6};
  const source_key client = v4(192, 0, 2, 9);
  EXPECT_TRUE(guess_allowed(l, kTarget, 0));
  EXPECT_TRUE(charge_wrong_password(l, client, kTarget, 0));
  EXPECT_TRUE(charge_wrong_password(l, client, kTarget, 0));
  EXPECT_FALSE(charge_wrong_password(l, client, kTarget, 0));
  EXPECT_FALSE(guess_allowed(l, kTarget, 0));
  EXPECT_FALSE(guess_allowed(l, kTarget, 9999));
  EXPECT_TRUE(guess_allowed(l, kTarget, 10000));  // 6 a minute: one in 10 s
  EXPECT_TRUE(guess_allowed(l, {1, 2, 3, 4, 5, 6}, 0));  // another target is untouched
  // Each wrong one cost the source and the target a token as well: 7 left.
  int left = 0;
  while (take_tokens(l, client, kTarget, 0) == limit_verdict::pass)
    ++left;
  EXPECT_EQ(left, 7);
}

TEST(RateLimit, KeysHaveBucketsOfTheirOwn) {
  rate_limiter l;
  l.per_key = {2, 60};
  l.per_target = {1, 1};
  l.global = {1, 1};
  // Unkeyed requests empty the target and global buckets...
  (void)take_tokens(l, v4(192, 0, 2, 9), kTarget, 0);
  EXPECT_NE(take_tokens(l, v4(192, 0, 2, 10), kTarget, 0), limit_verdict::pass);
  // ...and a key's bucket is untouched by them, and by other keys.
  EXPECT_TRUE(take_key_token(l, 0, 0));
  EXPECT_TRUE(take_key_token(l, 0, 0));
  EXPECT_FALSE(take_key_token(l, 0, 0));
  EXPECT_TRUE(take_key_token(l, 1, 0));
  EXPECT_FALSE(take_key_token(l, 16, 0));
}

TEST(RateLimit, EachRequestPaysItsOwnBuckets) {
  // One token each everywhere, refilled never (in this test's time).
  rate_limiter l;
  l.per_source = l.per_target = l.global = l.per_key = {1, 1};
  const source_key client = v4(192, 0, 2, 9);
  // A keyed request takes its key's token, and not the source's, the
  // target's or the global one: a plain request from the same source
  // to the same target passes after it...
  EXPECT_TRUE(take_request_tokens(l, 0, client, kTarget, 0));
  EXPECT_TRUE(take_request_tokens(l, -1, client, kTarget, 0));
  // ...which took none of key 0's, nor of key 1's: both are spent or
  // full as their own requests left them.
  EXPECT_FALSE(take_request_tokens(l, 0, client, kTarget, 0));
  EXPECT_TRUE(take_request_tokens(l, 1, client, kTarget, 0));
  // The plain buckets are empty now: only keyed requests pass.
  EXPECT_FALSE(take_request_tokens(l, -1, v4(192, 0, 2, 10), mac_address{2, 0, 0, 0, 0, 9}, 0));
  EXPECT_FALSE(take_request_tokens(l, 1, client, kTarget, 0));
}

}  // namespace
