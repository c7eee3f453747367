// SPDX-License-Identifier: MIT
// Rate limits in fixed memory: a token bucket per source address (in a
// table of fixed size), per target, and one for everything.  A flood
// from many addresses can push sources out of the table, and each new
// one starts with a full bucket; the global bucket is what holds then.
// Pure: the caller gives the time and the table's hashing key.
#ifndef TAMBRISK_WOL_RELAY_RATE_LIMIT_HPP
#define TAMBRISK_WOL_RELAY_RATE_LIMIT_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/wake_payload.hpp"

struct bucket_rate {
  std::uint32_t burst = 10;      // tokens when full
  std::uint32_t per_minute = 60;  // tokens added per minute
};

struct token_bucket {
  std::uint64_t millitokens = 0;
  std::int64_t last_ms = 0;
  bool used = false;
};

// An address as 16 octets (IPv4 as ::ffff:a.b.c.d).
using source_key = std::array<std::uint8_t, 16>;

struct rate_limiter {
  // A client's few quick repeats pass; a flood does not.
  bucket_rate per_source{10, 30};
  bucket_rate per_target{10, 30};
  bucket_rate global{50, 600};
  bucket_rate per_key{10, 30};
  bucket_rate guess_rate{5, 6};
  unsigned source_prefix6 = 64;  // an IPv6 network this size is one source
  std::uint64_t hash_key = 0;  // random at the start: no one can aim at a slot

  std::array<token_bucket, 4096> sources{};
  std::array<source_key, 4096> source_keys{};
  std::array<token_bucket, 256> targets{};
  std::array<mac_address, 256> target_keys{};
  token_bucket all{};
  // Keyed requests: a bucket per key, apart from the others, so that
  // no flood without the key can empty it.
  std::array<token_bucket, 16> keys{};
  // Wrong passwords, per target.
  std::array<token_bucket, 256> guesses{};
  std::array<mac_address, 256> guess_keys{};
};

// What the relay sends for a sleeping target unasked by its rules (ARP,
// neighbour discovery and multicast DNS answers; resets), within `limit
// answer` for each who asks (a card, an address): one asker's flood
// spends its own bucket and leaves the others theirs.  Resets, which go
// to whatever source a SYN writes, are also held to kAnswerShare times
// that for all sources together; answers are not: each is no larger
// than the request it answers, and a flood from ever new cards would
// otherwise spend what a genuine client's answer needs.
inline constexpr std::uint32_t kAnswerShare = 4;
struct answer_budget {
  std::array<token_bucket, 256> askers{};
  std::array<source_key, 256> keys{};
  token_bucket all{};
};

// One reset for `asker` when its bucket and the shared one both hold a
// token (taken from both; else from neither).
bool take_answer(answer_budget& budget, const bucket_rate& per_asker, const source_key& asker,
                 std::uint64_t secret, std::int64_t now_ms);

// One answer for `asker` when its own bucket holds a token.
bool take_own_answer(answer_budget& budget, const bucket_rate& per_asker, const source_key& asker,
                     std::uint64_t secret, std::int64_t now_ms);

// A card as an asker's key (its six octets, apart from any address).
source_key card_key(const mac_address& card);

// FNV-1a over `octets`, mixed with `secret` first (a rate_limiter's
// hash_key): where a key's bucket lives, or a delay no asker can
// foresee.
std::uint64_t keyed_hash(std::uint64_t secret, const std::uint8_t* octets, std::size_t n);

// Takes one token from `bucket` when it has one.
bool take_token(token_bucket& bucket, const bucket_rate& rate, std::int64_t now_ms);

enum class limit_verdict { pass, source, target, global };

// Takes one token from each of the request's buckets when all have one;
// otherwise takes none and says which was empty (the first of source,
// target, global).
limit_verdict take_tokens(rate_limiter& limiter, const source_key& source, const mac_address& target,
                          std::int64_t now_ms);

// A keyed request: one token from its key's bucket.
bool take_key_token(rate_limiter& limiter, std::size_t key, std::int64_t now_ms);

// A request's tokens, from the buckets that pay for it: a keyed one's
// (`key` its index) from its key's bucket alone, so that a flood without
// the key cannot starve it, nor can its holder drain the others'; any
// other's (`key` -1) from its source's, its target's and the global one.
bool take_request_tokens(rate_limiter& limiter, int key, const source_key& source, const mac_address& target,
                         std::int64_t now_ms);

// Whether `target` may have a password tried now (its guesses bucket
// holds a token).
bool guess_allowed(rate_limiter& limiter, const mac_address& target, std::int64_t now_ms);

// A wrong password: costs a guess of the target's and a token of the
// source's and of the target's buckets (those that have one left).
// Returns false when the target's guesses are now spent.
bool charge_wrong_password(rate_limiter& limiter, const source_key& source, const mac_address& target,
                           std::int64_t now_ms);

// `source` as the table keys it: an IPv6 address cut to the limiter's
// prefix (one host's /64 is one source), IPv4 whole.
source_key bucket_key(const rate_limiter& limiter, const source_key& source);

// `source` cut to `prefix6` bits when it is IPv6.
source_key cut_source(const source_key& source, unsigned prefix6);

#endif  // TAMBRISK_WOL_RELAY_RATE_LIMIT_HPP
