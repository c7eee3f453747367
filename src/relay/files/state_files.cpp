// SPDX-License-Identifier: MIT
#include "relay/files/state_files.hpp"

#include <array>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <numeric>
#include <string_view>

#include "lib/messages.hpp"
#include "lib/read_file.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "relay/files/metrics.hpp"
#include "relay/files/replace_file.hpp"
#include "relay/files/status.hpp"
#include "relay/relay_state.hpp"

namespace {

constexpr std::int64_t kStateGapMs = 200;
constexpr std::int64_t kMetricsGapMs = 1000;
// The learnt state is written at most once a second when it changes,
// and every ten minutes whatever: a record the machine announces again
// (no change) has its age written anew, so that a relay that ends
// without a word (a power cut) forgets nothing sooner than that.
constexpr std::int64_t kLearntGapMs = 1000;
constexpr std::int64_t kLearntRefreshMs = 600000;

// A write that failed, or found something in the way (`why`): said once
// a file.
void tell_failure(const relay_log& log, const state_files& f, bool& told, bool written, const char* what,
                  const char* path, const char* why, const char* reader) {
  if (told || (written && why == nullptr))
    return;
  told = true;
  std::array<char, 512> shown{};
  std::array<char, 900> note{};
  if (written)
    (void)std::snprintf(note.data(), note.size(),
                        "warning: %s stood where the %s file %s's new copy goes (%s.new.*); not opened: the "
                        "relay writes only files it creates, and took another name",
                        why, what, escaped(path, shown), shown.data());
  else if (why != nullptr)
    (void)std::snprintf(note.data(), note.size(),
                        "warning: the %s file %s cannot be written (%s stood where each of its new copies "
                        "goes, %s.new.*; not opened: the relay writes only files it creates): %s",
                        what, escaped(path, shown), why, shown.data(), reader);
  else if ((errno == EACCES || errno == EPERM) && f.writer != nullptr)
    (void)std::snprintf(note.data(), note.size(),
                        "warning: the %s file %s cannot be written (%s: the relay writes as %s: give its "
                        "directory to %s with chown, or ReadWritePaths= under the service): %s",
                        what, escaped(path, shown), std::strerror(errno), f.writer, f.writer, reader);
  else
    (void)std::snprintf(note.data(), note.size(), "warning: the %s file %s cannot be written (%s): %s", what,
                        escaped(path, shown), std::strerror(errno), reader);
  log_note(log, note.data());
}

std::size_t state_text(const relay_state& s, std::int64_t now_ms, std::int64_t wall_ms, std::span<char> out) {
  text_writer w{out.data(), out.data() + out.size()};
  w.put(kStateHeader.data(), kStateHeader.size());
  w.put('\n');
  for (std::size_t i = 0; i < s.policy.target_count; ++i) {
    if (!s.standin.table.slots[i].used)
      continue;
    format_state_line(w, status_of(s.standin.table.slots[i], s.policy.targets[i], now_ms, wall_ms));
    w.put('\n');
  }
  return static_cast<std::size_t>(w.at - out.data());
}

void write_learnt(relay_state& s, std::int64_t now_ms, std::int64_t wall_ms) {
  state_files& f = s.files_out;
  f.learnt_ms = now_ms;
  f.learnt_changes = s.standin.table.changes;
  const std::size_t n = learnt_text(s.standin.table, s.policy, now_ms, wall_ms / 1000, f.learnt_buffer);
  // (Nothing learnt, no wake-up: no file, as a relay that stands in for
  // no one leaves none behind.)
  if (std::string_view(f.learnt_buffer.data(), n).find("\ntarget ") == std::string_view::npos) {
    (void)unlink(f.learnt.data());
    return;
  }
  const char* why = nullptr;
  const bool written = replace_file(f.learnt.data(), f.learnt_attempt, f.learnt_buffer.data(), n, why);
  tell_failure(s.log, f, f.learnt_told, written, "learnt state", f.learnt.data(), why,
               "what the stand-in learnt is not kept across a restart");
}

// The learnt state written when it changed (once a second at most), or
// every kLearntRefreshMs; returns when it is next due.
std::int64_t keep_learnt(relay_state& s, std::int64_t now_ms, std::int64_t wall_ms) {
  const state_files& f = s.files_out;
  if (f.learnt[0] == '\0')
    return INT64_MAX;
  const bool changed = f.learnt_changes != s.standin.table.changes;
  if (changed && now_ms - f.learnt_ms < kLearntGapMs)
    return f.learnt_ms + kLearntGapMs;
  if (changed || now_ms - f.learnt_ms >= kLearntRefreshMs)
    write_learnt(s, now_ms, wall_ms);
  return f.learnt_ms + kLearntRefreshMs;
}

}  // namespace

void load_learnt_file(relay_state& s, const char* directory, long uid, std::int64_t now_ms, std::int64_t wall_ms) {
  state_files& f = s.files_out;
  // (systemd names one directory, or several with colons between.)
  const bool service = directory != nullptr && directory[0] == '/' && std::strchr(directory, ':') == nullptr;
  // (Not beside the state file: /run, emptied by the reboot it is
  // kept for.)
  const int n = service ? std::snprintf(f.learnt.data(), f.learnt.size(), "%s/relay.learnt", directory) : -1;
  if (n < 0 || n >= static_cast<int>(f.learnt.size())) {
    f.learnt[0] = '\0';
    return;
  }
  std::array<char, 512> shown{};
  (void)escaped(f.learnt.data(), shown);
  // (In a directory others may write, another user's file would be
  // trusted: its names answered for, its wake-ups shown.)
  struct stat st {};
  if (lstat(f.learnt.data(), &st) != 0) {
    if (errno != ENOENT)
      say_as("tambrisk-wol-relay", "warning: %s: %s: the stand-in starts with nothing learnt", shown.data(),
             std::strerror(errno));
    return;
  }
  const uid_t own = uid >= 0 ? static_cast<uid_t>(uid) : geteuid();
  if (!S_ISREG(st.st_mode) || (st.st_uid != own && st.st_uid != 0)) {
    say_as("tambrisk-wol-relay", "warning: %s: %s: not read (remove it, or keep the state in a directory only the "
           "relay's user may write): the stand-in starts with nothing learnt", shown.data(),
           S_ISREG(st.st_mode) ? "another user's file" : "not a regular file");
    return;
  }
  const long got = read_whole_file(f.learnt.data(), f.learnt_buffer);
  if (got < 0) {
    say_as("tambrisk-wol-relay", "warning: %s: %s: the stand-in starts with nothing learnt", shown.data(),
           std::strerror(errno));
    return;
  }
  const learnt_read r = read_learnt({f.learnt_buffer.data(), static_cast<std::size_t>(got)}, s.standin.table,
                                    s.policy, now_ms, wall_ms / 1000);
  if (!r.ok)
    say_as("tambrisk-wol-relay", "warning: %s:%zu: %s: not taken, the stand-in starts with nothing learnt",
           shown.data(), r.line, r.why);
}

void keep_learnt_file_now(relay_state& s, std::int64_t now_ms, std::int64_t wall_ms) {
  if (s.files_out.learnt[0] != '\0')
    write_learnt(s, now_ms, wall_ms);
}

std::int64_t keep_state_files(relay_state& s, std::int64_t now_ms, std::int64_t wall_ms) {
  state_files& f = s.files_out;
  std::int64_t next = INT64_MAX;
  if (f.state != nullptr && f.state_changes != s.standin.table.changes) {
    if (now_ms - f.state_ms >= kStateGapMs) {
      f.state_ms = now_ms;
      f.state_changes = s.standin.table.changes;
      const std::size_t n = state_text(s, now_ms, wall_ms, f.buffer);
      // (No runtime directory, no --state: a relay started by hand,
      // not as the service, which keeps no state, and says nothing.)
      const char* why = nullptr;
      if (f.lock >= 0) {
        const bool written = replace_file(f.state, f.state_attempt, f.buffer.data(), n, why);
        tell_failure(s.log, f, f.state_told, written, "state", f.state, why,
                     "--status will not see this relay (see --state)");
      }
    } else {
      next = f.state_ms + kStateGapMs;
    }
  }
  next = std::min(next, keep_learnt(s, now_ms, wall_ms));
  if (f.metrics != nullptr) {
    const std::uint64_t sum =
        std::accumulate(s.log.counts.begin(), s.log.counts.end(), s.standin.table.changes) +
        std::accumulate(s.log.standin_counts.begin(), s.log.standin_counts.end(), std::uint64_t{0});
    if (sum != f.metrics_sum) {
      if (now_ms - f.metrics_ms >= kMetricsGapMs) {
        f.metrics_ms = now_ms;
        f.metrics_sum = sum;
        const std::size_t n = metrics_text(s, now_ms, f.buffer);
        const char* why = nullptr;
        const bool written = replace_file(f.metrics, f.metrics_attempt, f.buffer.data(), n, why);
        tell_failure(s.log, f, f.metrics_told, written, "metrics", f.metrics, why, "the counters are not exported");
      } else if (f.metrics_ms + kMetricsGapMs < next) {
        next = f.metrics_ms + kMetricsGapMs;
      }
    }
  }
  return next;
}
