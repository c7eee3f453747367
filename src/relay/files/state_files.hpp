// SPDX-License-Identifier: MIT
// The files the running relay keeps for others to read: its stand-in
// targets' state (what `--status` prints) and, with `--metrics FILE`,
// its counters (relay/files/metrics.hpp), each written whole
// (relay/files/replace_file.hpp) when it has changed.
#ifndef TAMBRISK_WOL_RELAY_FILES_STATE_FILES_HPP
#define TAMBRISK_WOL_RELAY_FILES_STATE_FILES_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "relay/files/learnt_file.hpp"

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
  // What the stand-in learnt (relay/files/learnt_file.hpp), kept in the
  // service's state directory (empty: none kept), and what was last
  // written there, and when.
  std::array<char, 4096 + 16> learnt{};
  std::uint64_t learnt_changes = UINT64_MAX;
  std::int64_t learnt_ms = INT64_MIN / 2;
  bool learnt_told = false;
  unsigned learnt_attempt = 0;
  std::array<char, kLearntFileMax> learnt_buffer{};
};

struct relay_state;

// Writes what changed: the state at once (at most five times a second),
// the metrics at most once a second.  Returns when it next needs to be
// called (the monotonic clock's ms; INT64_MAX: at the next change).
std::int64_t keep_state_files(relay_state& s, std::int64_t now_ms, std::int64_t wall_ms);

// At the start, once the policy is adopted and before the user
// changes: where the learnt state is kept (in the service's state
// directory, `directory`, $STATE_DIRECTORY, kept across reboots; none
// without one), and what a run before this left there read back into
// the table.  One that another
// user owns (`uid`: the relay's user, -1: this process's), or that
// does not read whole, is said and not taken: the stand-in starts empty.
void load_learnt_file(relay_state& s, const char* directory, long uid, std::int64_t now_ms, std::int64_t wall_ms);

// At the end: the learnt state written once more, its ages as they are.
void keep_learnt_file_now(relay_state& s, std::int64_t now_ms, std::int64_t wall_ms);

#endif  // TAMBRISK_WOL_RELAY_FILES_STATE_FILES_HPP
