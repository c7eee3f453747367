// SPDX-License-Identifier: MIT
#include "relay/state_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string_view>

#include "lib/messages.hpp"
#include "lib/read_file.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "relay/relay_state.hpp"
#include "relay/standin_status.hpp"

namespace {

constexpr std::int64_t kStateGapMs = 200;
constexpr std::int64_t kMetricsGapMs = 1000;

// `n` octets written to PATH.new, which then replaces PATH.
bool replace_file(const char* path, const char* data, std::size_t n) {
  std::array<char, 4096 + 5> temp{};
  if (std::snprintf(temp.data(), temp.size(), "%s.new", path) >= static_cast<int>(temp.size())) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int fd = open(temp.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    return false;
  // Readable by all whatever the umask (a service's is often 0077): it
  // is read by whoever asks for --status, and holds no secret.
  bool done = fchmod(fd, 0644) == 0;
  for (std::size_t at = 0; done && at < n;) {
    const ssize_t k = write(fd, data + at, n - at);
    if (k < 0 && errno == EINTR)
      continue;
    done = k > 0;
    at += done ? static_cast<std::size_t>(k) : 0;
  }
  const int error = errno;
  done = close(fd) == 0 && done && rename(temp.data(), path) == 0;
  if (!done) {
    const int why = errno != 0 ? errno : error;
    (void)unlink(temp.data());
    errno = why;
  }
  return done;
}

void tell_failure(const relay_log& log, const char* what, const char* path, const char* reader) {
  std::array<char, 512> shown{};
  std::array<char, 900> note{};
  (void)std::snprintf(note.data(), note.size(), "warning: the %s file %s cannot be written (%s): %s", what,
                      escaped(path, shown), std::strerror(errno), reader);
  log_note(log, note.data());
}

std::size_t state_text(const relay_state& s, std::int64_t now_ms, std::int64_t wall, std::span<char> out) {
  text_writer w{out.data(), out.data() + out.size()};
  w.put(kStateHeader.data(), kStateHeader.size());
  w.put('\n');
  for (std::size_t i = 0; i < s.policy.target_count; ++i) {
    if (!s.standin.slots[i].used)
      continue;
    format_state_line(w, status_of(s.standin.slots[i], s.policy.targets[i], now_ms, wall));
    w.put('\n');
  }
  return static_cast<std::size_t>(w.at - out.data());
}

// A label's value: backslash, double quote and newline escaped.
void put_label(text_writer& w, const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\\' || *text == '"')
      w.put('\\');
    if (*text == '\n') {
      w.put("\\n");
      continue;
    }
    w.put(*text);
  }
}

void family(text_writer& w, const char* name, const char* type, const char* help) {
  w.print("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

std::size_t metrics_text(const relay_state& s, std::span<char> out) {
  text_writer w{out.data(), out.data() + out.size()};
  family(w, "tambrisk_wol_relay_decisions_total", "counter",
         "Requests and connection attempts the relay decided on, by decision.");
  for (std::size_t i = 0; i < kOutcomes; ++i)
    w.print("tambrisk_wol_relay_decisions_total{decision=\"%s\"} %" PRIu64 "\n",
            outcome_name(static_cast<outcome>(i)), s.log.counts[i]);
  family(w, "tambrisk_wol_relay_standin_events_total", "counter",
         "What the relay did and heard as its targets' stand-in, by event.");
  for (std::size_t i = 0; i < kStandinEvents; ++i)
    w.print("tambrisk_wol_relay_standin_events_total{event=\"%s\"} %" PRIu64 "\n",
            standin_event_name(static_cast<standin_event>(i)), s.log.standin_counts[i]);
  const struct {
    const char* name;
    const char* type;
    const char* help;
  } per_target[] = {
      {"tambrisk_wol_relay_target_asleep", "gauge", "1 while the relay stands in for the target, asleep; else 0."},
      {"tambrisk_wol_relay_target_answers_total", "counter", "ARP requests answered for the target."},
      {"tambrisk_wol_relay_target_wakeups_total", "counter", "Wake-ups sent for connection attempts to it."},
  };
  for (std::size_t k = 0; k < std::size(per_target); ++k) {
    family(w, per_target[k].name, per_target[k].type, per_target[k].help);
    for (std::size_t i = 0; i < s.policy.target_count; ++i) {
      const standin_slot& slot = s.standin.slots[i];
      if (!slot.used)
        continue;
      const relay_target& t = s.policy.targets[i];
      const std::uint8_t* a = t.standin.address.data();
      w.print("%s{target=\"%02x:%02x:%02x:%02x:%02x:%02x\",address=\"%u.%u.%u.%u\",interface=\"", per_target[k].name,
              t.mac[0], t.mac[1], t.mac[2], t.mac[3], t.mac[4], t.mac[5], a[0], a[1], a[2], a[3]);
      put_label(w, t.interface.data());
      const std::uint64_t value = k == 0 ? (standing_in(slot) ? 1 : 0) : k == 1 ? slot.answers : slot.wakes;
      w.print("\"} %" PRIu64 "\n", value);
    }
  }
  return static_cast<std::size_t>(w.at - out.data());
}

// Each target's line of a state file, after its header, given to
// `take`; 0 when all read, else the number of the first line that does
// not (a line without its end is one: the relay writes whole files).
template <typename Take>
std::size_t each_state_line(std::string_view all, Take take) {
  std::size_t at = 0;
  std::size_t line = 0;
  while (at < all.size() || line == 0) {
    ++line;
    const std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos)
      return line;
    const std::string_view l(all.data() + at, end - at);
    at = end + 1;
    standin_status st;
    if (line == 1 ? l != kStateHeader : !parse_state_line(l, st))
      return line;
    if (line > 1)
      take(st);
  }
  return 0;
}

}  // namespace

std::int64_t keep_state_files(relay_state& s, std::int64_t now_ms, std::int64_t wall) {
  state_files& f = s.files_out;
  std::int64_t next = INT64_MAX;
  if (f.state != nullptr && f.state_changes != s.standin.changes) {
    if (now_ms - f.state_ms >= kStateGapMs) {
      f.state_ms = now_ms;
      f.state_changes = s.standin.changes;
      const std::size_t n = state_text(s, now_ms, wall, f.buffer);
      // (No runtime directory, no --state: a relay started by hand,
      // not as the service, which keeps no state, and says nothing.)
      if (!replace_file(f.state, f.buffer.data(), n) && !f.state_told &&
          !(errno == ENOENT && f.state == kDefaultStateFile)) {
        f.state_told = true;
        tell_failure(s.log, "state", f.state, "--status will not see this relay (see --state)");
      }
    } else {
      next = f.state_ms + kStateGapMs;
    }
  }
  if (f.metrics != nullptr) {
    const std::uint64_t sum =
        std::accumulate(s.log.counts.begin(), s.log.counts.end(), s.standin.changes) +
        std::accumulate(s.log.standin_counts.begin(), s.log.standin_counts.end(), std::uint64_t{0});
    if (sum != f.metrics_sum) {
      if (now_ms - f.metrics_ms >= kMetricsGapMs) {
        f.metrics_ms = now_ms;
        f.metrics_sum = sum;
        const std::size_t n = metrics_text(s, f.buffer);
        if (!replace_file(f.metrics, f.buffer.data(), n) && !f.metrics_told) {
          f.metrics_told = true;
          tell_failure(s.log, "metrics", f.metrics, "the counters are not exported");
        }
      } else if (f.metrics_ms + kMetricsGapMs < next) {
        next = f.metrics_ms + kMetricsGapMs;
      }
    }
  }
  return next;
}

void drop_state_file(const relay_state& s) {
  if (s.files_out.state != nullptr && s.files_out.state_changes != UINT64_MAX)
    (void)unlink(s.files_out.state);
}

int show_status(const char* path, bool json) {
  std::array<char, 512> shown{};
  std::array<char, (1 << 17) + 1> text{};
  const long n = read_whole_file(path, text);
  if (n < 0) {
    const int error = errno;
    say_as("tambrisk-wol-relay", "%s: %s%s", escaped(path, shown), std::strerror(error),
           error == ENOENT ? ": no relay keeps its state there now (is it running? see --state)" : "");
    return 1;
  }
  const std::string_view all(text.data(), static_cast<std::size_t>(n));
  // Read whole before anything is shown: a file that is not all the
  // relay's own shows nothing.
  if (const std::size_t bad = each_state_line(all, [](const standin_status&) {}); bad != 0) {
    say_as("tambrisk-wol-relay", "%s:%zu: not a state this relay writes", escaped(path, shown), bad);
    return 1;
  }
  std::size_t shown_count = 0;
  (void)each_state_line(all, [json, &shown_count](const standin_status& st) {
    std::array<char, 512> out{};
    text_writer w{out.data(), out.data() + out.size() - 1};
    format_status(w, st, json);
    w.put('\n');
    (void)std::fwrite(out.data(), 1, static_cast<std::size_t>(w.at - out.data()), stdout);
    ++shown_count;
  });
  if (shown_count == 0 && !json)
    (void)std::printf("no stand-in target: the relay's policy has no stand-in\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
