// SPDX-License-Identifier: MIT
// What the stand-in learnt of each target, kept across the relay's
// restarts (and its host's reboots: in the service's state directory,
// $STATE_DIRECTORY, not beside the state file in /run): the names, services and IPv6
// addresses its targets announced, each with its age, and their wake
// history (how many wake-ups, the last one's client, port and age).
// Read back at the start, so that a target that sleeps through a
// restart is still answered for by name, and its records are forgotten
// kLearntMs after the machine last announced them, whatever restarts
// came between.  A versioned text file, a record a line
// (docs/learnt-state.md); read with every field and length checked: a
// file that does not read whole is said, and nothing of it is taken.
#ifndef TAMBRISK_WOL_RELAY_FILES_LEARNT_FILE_HPP
#define TAMBRISK_WOL_RELAY_FILES_LEARNT_FILE_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/policy/policy.hpp"
#include "relay/standin/state.hpp"

// The largest file written or read (every target with every record
// learnt, its TXT records at their longest, fits).
inline constexpr std::size_t kLearntFileMax = std::size_t{1} << 22;

// The text of what the table holds learnt (targets with nothing learnt
// and no wake-up left out), its ages taken at `now_ms`, written at
// `wall_s` (seconds since the epoch).  Returns its length; a target
// that does not fit whole in `out` is left out, with all after it.
std::size_t learnt_text(const standin_table& table, const relay_policy& policy, std::int64_t now_ms,
                        std::int64_t wall_s, std::span<char> out);

// What reading found: the targets taken, or the first line that did
// not read and why (nothing taken then).
struct learnt_read {
  bool ok = false;
  std::size_t line = 0;
  const char* why = "";
  std::size_t targets = 0;  // of the policy's, matched by card, address and interface
};

// `text` read into the slots of the targets it names (the same card,
// IPv4 address and interface as the policy has them now; others passed
// over), ages counted on to `now_ms` by the time since it was written
// (none, for a clock set back); records past kLearntMs left out.
learnt_read read_learnt(std::span<const char> text, standin_table& table, const relay_policy& policy,
                        std::int64_t now_ms, std::int64_t wall_s);

#endif  // TAMBRISK_WOL_RELAY_FILES_LEARNT_FILE_HPP
