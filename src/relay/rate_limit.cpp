// SPDX-License-Identifier: MIT
#include "relay/rate_limit.hpp"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::uint64_t kToken = 1000;  // millitokens per token
constexpr std::size_t kProbes = 8;      // slots a key may live in

}  // namespace

std::uint64_t keyed_hash(std::uint64_t secret, const std::uint8_t* octets, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ secret;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= octets[i];
    h *= 0x100000001b3ULL;
  }
  return h ^ (h >> 29);
}

namespace {

void refill(token_bucket& b, const bucket_rate& r, std::int64_t now_ms) {
  const std::uint64_t full = static_cast<std::uint64_t>(r.burst) * kToken;
  if (!b.used) {
    b = token_bucket{full, now_ms, true};
    return;
  }
  if (now_ms <= b.last_ms || r.per_minute == 0)
    return;
  // per_minute tokens a minute: per_minute millitokens every 60 ms.  The
  // clock moves on only by the time that made whole millitokens, so
  // that frequent looks lose nothing to rounding.
  const auto elapsed = std::min<std::uint64_t>(static_cast<std::uint64_t>(now_ms - b.last_ms), 3600000);
  const std::uint64_t add = elapsed * r.per_minute / 60;
  b.millitokens = std::min(full, b.millitokens + add);
  b.last_ms = b.millitokens == full ? now_ms
                                    : b.last_ms + static_cast<std::int64_t>(add * 60 / r.per_minute);
}

// What `b` would hold at `now_ms`, refilled.
std::uint64_t level(const token_bucket& b, const bucket_rate& r, std::int64_t now_ms) {
  const std::uint64_t full = static_cast<std::uint64_t>(r.burst) * kToken;
  const auto elapsed = std::min<std::uint64_t>(
      now_ms > b.last_ms ? static_cast<std::uint64_t>(now_ms - b.last_ms) : 0, 3600000);
  return std::min(full, b.millitokens + elapsed * r.per_minute / 60);
}

// The slot for `key` among its probes: its own, else an unused one,
// else the one that holds most tokens: a full bucket forgotten costs
// nothing, since a new one starts full, while an emptied one forgotten
// would hand its source a fresh burst.  Among buckets that hold as many
// tokens, which is forgotten does not matter: from the same level at the
// same time they would fill alike, so forgetting any one hands out the
// same tokens again (the burst less that level).  The first is taken.
template <typename Key, std::size_t N>
token_bucket& slot(std::array<token_bucket, N>& buckets, std::array<Key, N>& keys, const Key& key,
                   std::uint64_t secret, const bucket_rate& rate, std::int64_t now_ms) {
  const std::uint64_t h = keyed_hash(secret, key.data(), key.size());
  std::size_t pick = N;
  std::uint64_t pick_level = 0;
  for (std::size_t i = 0; i < kProbes; ++i) {
    const std::size_t at = (h + i) % N;
    if (buckets[at].used && keys[at] == key)
      return buckets[at];
    if (pick != N && !buckets[pick].used)
      continue;
    const std::uint64_t l = buckets[at].used ? level(buckets[at], rate, now_ms) : UINT64_MAX;
    if (pick == N || l > pick_level) {
      pick = at;
      pick_level = l;
    }
  }
  buckets[pick] = token_bucket{};
  keys[pick] = key;
  return buckets[pick];
}

}  // namespace

bool take_token(token_bucket& bucket, const bucket_rate& rate, std::int64_t now_ms) {
  refill(bucket, rate, now_ms);
  if (bucket.millitokens < kToken)
    return false;
  bucket.millitokens -= kToken;
  return true;
}

bool take_answer(answer_budget& budget, const bucket_rate& per_asker, const source_key& asker,
                 std::uint64_t secret, std::int64_t now_ms) {
  const bucket_rate shared{per_asker.burst * kAnswerShare, per_asker.per_minute * kAnswerShare};
  token_bucket& own = slot(budget.askers, budget.keys, asker, secret, per_asker, now_ms);
  refill(own, per_asker, now_ms);
  refill(budget.all, shared, now_ms);
  if (own.millitokens < kToken || budget.all.millitokens < kToken)
    return false;
  own.millitokens -= kToken;
  budget.all.millitokens -= kToken;
  return true;
}

bool take_own_answer(answer_budget& budget, const bucket_rate& per_asker, const source_key& asker,
                     std::uint64_t secret, std::int64_t now_ms) {
  return take_token(slot(budget.askers, budget.keys, asker, secret, per_asker, now_ms), per_asker, now_ms);
}

source_key card_key(const mac_address& card) {
  // (An address's key never begins with 0xCA 0x4D: neither IPv4 mapped
  // nor any IPv6 address a relay sees.)
  source_key k{0xCA, 0x4D};
  std::copy(card.begin(), card.end(), k.begin() + 2);
  return k;
}

source_key bucket_key(const rate_limiter& limiter, const source_key& source) {
  return cut_source(source, limiter.source_prefix6);
}

source_key cut_source(const source_key& source, unsigned prefix6) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped, kMapped + 12, source.begin()))
    return source;
  source_key cut = source;
  const unsigned prefix = std::min(prefix6, 128U);
  for (unsigned bit = prefix; bit < 128; ++bit)
    cut[bit / 8] = static_cast<std::uint8_t>(cut[bit / 8] & ~(0x80U >> (bit % 8)));
  return cut;
}

bool take_key_token(rate_limiter& limiter, std::size_t key, std::int64_t now_ms) {
  return key < limiter.keys.size() && take_token(limiter.keys[key], limiter.per_key, now_ms);
}

bool take_request_tokens(rate_limiter& limiter, int key, const source_key& source, const mac_address& target,
                         std::int64_t now_ms) {
  return key >= 0 ? take_key_token(limiter, static_cast<std::size_t>(key), now_ms)
                  : take_tokens(limiter, source, target, now_ms) == limit_verdict::pass;
}

bool guess_allowed(rate_limiter& limiter, const mac_address& target, std::int64_t now_ms) {
  token_bucket& g = slot(limiter.guesses, limiter.guess_keys, target, limiter.hash_key, limiter.guess_rate, now_ms);
  refill(g, limiter.guess_rate, now_ms);
  return g.millitokens >= kToken;
}

bool charge_wrong_password(rate_limiter& limiter, const source_key& source, const mac_address& target,
                           std::int64_t now_ms) {
  rate_limiter& l = limiter;
  (void)take_token(slot(l.sources, l.source_keys, bucket_key(l, source), l.hash_key, l.per_source, now_ms), l.per_source, now_ms);
  (void)take_token(slot(l.targets, l.target_keys, target, l.hash_key, l.per_target, now_ms), l.per_target, now_ms);
  token_bucket& g = slot(l.guesses, l.guess_keys, target, l.hash_key, l.guess_rate, now_ms);
  (void)take_token(g, l.guess_rate, now_ms);
  return g.millitokens >= kToken;
}

limit_verdict take_tokens(rate_limiter& limiter, const source_key& source, const mac_address& target,
                          std::int64_t now_ms) {
  rate_limiter& l = limiter;
  token_bucket& s = slot(l.sources, l.source_keys, bucket_key(l, source), l.hash_key, l.per_source, now_ms);
  token_bucket& t = slot(l.targets, l.target_keys, target, l.hash_key, l.per_target, now_ms);
  refill(s, l.per_source, now_ms);
  refill(t, l.per_target, now_ms);
  refill(l.all, l.global, now_ms);
  if (s.millitokens < kToken)
    return limit_verdict::source;
  if (t.millitokens < kToken)
    return limit_verdict::target;
  if (l.all.millitokens < kToken)
    return limit_verdict::global;
  s.millitokens -= kToken;
  t.millitokens -= kToken;
  l.all.millitokens -= kToken;
  return limit_verdict::pass;
}
