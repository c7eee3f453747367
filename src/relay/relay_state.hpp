// SPDX-License-Identifier: MIT
// Everything the relay holds, in one allocation made at the start:
// memory does not grow afterwards.
#ifndef TAMBRISK_WOL_RELAY_STATE_HPP
#define TAMBRISK_WOL_RELAY_STATE_HPP

#include <array>
#include <cstddef>

#include "lib/interfaces.hpp"
#include "relay/keyed/keyed.hpp"
#include "relay/keyed/keys_seen.hpp"
#include "relay/policy/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/relay_log.hpp"
#include "relay/register/register_state.hpp"
#include "relay/standin/standin_state.hpp"
#include "relay/files/state_files.hpp"

inline constexpr std::size_t kMaxPolicyFile = 1 << 16;  // 64 KiB
inline constexpr std::size_t kMaxEthersFile = 1 << 20;  // 1 MiB
inline constexpr std::size_t kMaxListens = 16;

// Where the policy and the names come from.
struct relay_files {
  const char* config = "/etc/tambrisk-wol/relay.conf";
  const char* ethers = "/etc/ethers";
  bool ethers_given = false;  // named on the command line: it must be there
};

struct relay_state {
  relay_policy policy;
  relay_policy candidate;  // a reload is read here, then taken whole
  std::array<key_state, kMaxKeys> keys{};
  std::array<key_state, kMaxKeys> candidate_keys{};
  keys_seen seen;  // the latest keyed request's time, kept across restarts
  rate_limiter limits;
  relay_log log;
  interface_table interfaces;
  // One octet more than the largest file taken: a full buffer means
  // the file is too large.
  std::array<char, kMaxPolicyFile + 1> file{};
  std::array<char, kMaxEthersFile + 1> ethers{};
  std::array<int, kMaxListens> ingress{};
  std::size_t ingress_count = 0;
  bool passed = false;  // the sockets came from a service manager
  int egress = -1;
  int signals = -1;
  standin_state standin;  // wake on demand
  register_state registers;  // machines that registered as they went to sleep
  // The state and metrics files, and what was last written to them.
  state_files files_out;
};

// What the stand-in is lent of the relay's for a call.
inline standin_env lent_to_standin(relay_state& s) { return {s.policy, s.interfaces, s.limits, s.log, s.egress}; }

#endif  // TAMBRISK_WOL_RELAY_STATE_HPP
