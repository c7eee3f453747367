// SPDX-License-Identifier: MIT
// The files the running relay keeps for others to read: its stand-in
// targets' state (what `--status` prints) and, with `--metrics FILE`,
// its counters and each target's state in Prometheus' text format (for
// node_exporter's textfile collector).  Each is written whole to a new
// file the relay has just created (FILE.new.PID.K) and renamed over
// FILE: a reader sees the old file or the new one, never half of one.  The relay listens on no socket to be asked.
#ifndef TAMBRISK_WOL_RELAY_FILES_STATE_FILES_HPP
#define TAMBRISK_WOL_RELAY_FILES_STATE_FILES_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/policy/policy.hpp"

inline constexpr char kRuntimeDirectory[] = "/run/tambrisk-wol";  // the service's
inline constexpr char kDefaultStateFile[] = "/run/tambrisk-wol/relay.state";

struct state_files {
  const char* state = kDefaultStateFile;
  const char* metrics = nullptr;  // none unless asked for
  // What was last written, and when (the monotonic clock's ms).
  std::uint64_t state_changes = UINT64_MAX;
  std::int64_t state_ms = INT64_MIN / 2;
  std::uint64_t metrics_sum = UINT64_MAX;
  std::int64_t metrics_ms = INT64_MIN / 2;
  // The user the relay writes as, once it has become one (-u): named
  // when a directory will not let it write.
  const char* writer = nullptr;
  // A file that cannot be written is said once, not each time.
  bool state_told = false;
  bool metrics_told = false;
  // Which name the next new copy takes (one past what was in the way).
  unsigned state_attempt = 0;
  unsigned metrics_attempt = 0;
  // FILE.lock, held while the relay runs (-1: no state kept): a second
  // relay cannot keep its state there too, and --status tells a state
  // whose relay has gone.
  int lock = -1;
  std::array<char, 1 << 17> buffer{};
};

struct relay_state;

// Writes what changed: the state at once (at most five times a second),
// the metrics at most once a second.  Returns when it next needs to be
// called (the monotonic clock's ms; INT64_MAX: at the next change).
std::int64_t keep_state_files(relay_state& s, std::int64_t now_ms, std::int64_t wall_ms);

// At the start: the state file's lock taken (false, errno set, when
// another relay holds it), and what a relay that ended without a word
// left there removed.  With no runtime directory and no --state, no
// state is kept; nor with a lock that is not the relay's own
// (relay/own_file.hpp: another user's, say), which is left alone and
// said.  The lock is given to `uid`/`gid` (-1: left as it is), the
// user the relay becomes, who removes it at the end.
bool hold_state_files(state_files& f, long uid, long gid);

// The state and metrics files (and the lock) gone with the relay, so
// that no one reads a state no one keeps.
void drop_state_file(const relay_state& s);

// The metrics file's text: the counters and each stand-in target's
// state, its labels escaped as Prometheus' text format has them.
// Returns its length in `out`.
std::size_t metrics_text(const relay_state& s, std::int64_t now_ms, std::span<char> out);

// --check: each service the running relay (its state file at `path`)
// learnt for a target of `policy` on a port not among the target's
// ports, said as a warning on its line of `config`.  Nothing where no
// relay keeps that state.
void check_learnt_ports(const char* path, const relay_policy& policy, const char* config);

// --status: the state file read and printed, text or JSON lines.
// 0 when printed, 1 when there is no state to read.
int show_status(const char* path, bool json);

#endif  // TAMBRISK_WOL_RELAY_FILES_STATE_FILES_HPP
