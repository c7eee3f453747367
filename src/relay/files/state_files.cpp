// SPDX-License-Identifier: MIT
#include "relay/files/state_files.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "lib/messages.hpp"
#include "lib/text_writer.hpp"
#include "relay/files/metrics.hpp"
#include "relay/files/replace_file.hpp"
#include "relay/files/status.hpp"
#include "relay/relay_state.hpp"

namespace {

constexpr std::int64_t kStateGapMs = 200;
constexpr std::int64_t kMetricsGapMs = 1000;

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

}  // namespace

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
