// SPDX-License-Identifier: MIT
// A keyed request's key: the one it names, its MAC, its time and its
// nonce, each checked in order of cost.
#ifndef TAMBRISK_WOL_RELAY_KEYED_CHECK_KEY_HPP
#define TAMBRISK_WOL_RELAY_KEYED_CHECK_KEY_HPP

#include <cstdint>
#include <span>

#include "relay/forward/request.hpp"
#include "relay/keyed/keyed.hpp"
#include "relay/keyed/keys_seen.hpp"
#include "relay/policy/policy.hpp"
#include "relay/relay_log.hpp"

// The key a keyed request names and whose MAC it carries, checked in
// order of cost; -1 and the refusal when there is none.
// The latest time taken is kept in `seen` (relay/keyed/keys_seen.hpp).
int check_key(const relay_policy& policy, std::span<key_state> keys, keys_seen& seen,
              std::span<const std::uint8_t> payload, const wake_request& r, std::int64_t wall, outcome& refusal);

#endif  // TAMBRISK_WOL_RELAY_KEYED_CHECK_KEY_HPP
