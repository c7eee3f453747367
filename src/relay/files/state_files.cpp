// SPDX-License-Identifier: MIT
#include "relay/files/state_files.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string_view>

#include "lib/ip_text.hpp"
#include "lib/iso_time.hpp"
#include "lib/messages.hpp"
#include "lib/read_file.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "relay/files/own_file.hpp"
#include "relay/relay_state.hpp"
#include "relay/standin/state_names.hpp"
#include "relay/files/status.hpp"

namespace {

constexpr std::int64_t kStateGapMs = 200;
constexpr std::int64_t kMetricsGapMs = 1000;

// What stood where the relay meant to create a file: another user's
// file, a FIFO, a link.  The relay writes only files it has just made.
const char* in_the_way(const struct stat& st) {
  if (S_ISLNK(st.st_mode))
    return "a symbolic link";
  if (S_ISFIFO(st.st_mode))
    return "a FIFO";
  if (!S_ISREG(st.st_mode))
    return "something other than a file";
  if (st.st_uid != geteuid())
    return "another user's file";
  return "a file with another name (a hard link)";
}

// `n` octets written to a file the relay creates afresh beside PATH
// (PATH.new.PID.K), which then replaces PATH.  Never opened if something
// is there already: a FIFO would hang the relay, a link would be written
// through.  Its own leftover from an earlier write is removed first; for
// anything else the next K is tried.  `why` says what stood in the way
// (written or not).
bool replace_file(const char* path, unsigned& attempt, const char* data, std::size_t n, const char*& why) {
  std::array<char, 4096 + 40> temp{};
  int fd = -1;
  why = nullptr;
  for (unsigned tries = 0; fd < 0 && tries < 8; ++tries) {
    if (std::snprintf(temp.data(), temp.size(), "%s.new.%ld.%u", path, static_cast<long>(getpid()), attempt) >=
        static_cast<int>(temp.size())) {
      errno = ENAMETOOLONG;
      return false;
    }
    fd = open(temp.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd >= 0 || errno != EEXIST)
      break;
    struct stat st {};
    if (lstat(temp.data(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
      (void)unlink(temp.data());  // this relay's own, from a write cut short
      continue;
    }
    why = lstat(temp.data(), &st) == 0 ? in_the_way(st) : nullptr;
    ++attempt;
  }
  if (fd < 0) {
    if (why != nullptr)
      errno = EEXIST;
    return false;
  }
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
    const int failed = errno != 0 ? errno : error;
    (void)unlink(temp.data());
    errno = failed;
  }
  return done;
}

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
    if (!s.standin.slots[i].used)
      continue;
    format_state_line(w, status_of(s.standin.slots[i], s.policy.targets[i], now_ms, wall_ms));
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

// `f` for each stand-in target the relay keeps a slot for, with what
// it holds of its names and services.
template <typename F>
void each_held(const relay_state& s, std::int64_t now_ms, F f) {
  for (std::size_t i = 0; i < s.policy.target_count; ++i)
    if (s.standin.slots[i].used)
      f(s.policy.targets[i], s.standin.slots[i], names_of(s.standin.slots[i], s.policy.targets[i].standin, now_ms));
}

void family(text_writer& w, const char* name, const char* type, const char* help) {
  w.print("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

}  // namespace

std::size_t metrics_text(const relay_state& s, std::int64_t now_ms, std::span<char> out) {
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
      {"tambrisk_wol_relay_target_conflict", "gauge",
       "1 while another card claims the target's address and the relay stands aside; else 0."},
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
      w.print("%s{target=\"%s\",address=\"%u.%u.%u.%u\",interface=\"", per_target[k].name, format_mac(t.mac).data(),
              a[0], a[1], a[2], a[3]);
      put_label(w, t.interface.data());
      const std::uint64_t value = k == 0   ? (standing_in(slot) ? 1 : 0)
                                  : k == 1 ? (slot.phase == standin_phase::conflict ? 1 : 0)
                                  : k == 2 ? slot.answers
                                           : slot.wakes;
      w.print("\"} %" PRIu64 "\n", value);
    }
  }
  // Each IPv6 address it is known by: 1 while the relay answers for it
  // (asleep, and not claimed by another card), else 0.
  family(w, "tambrisk_wol_relay_target_ipv6_address", "gauge",
         "The target's IPv6 addresses, written in the policy or learnt: 1 while the relay answers for it; else 0.");
  for (std::size_t i = 0; i < s.policy.target_count; ++i) {
    const standin_slot& slot = s.standin.slots[i];
    const relay_target& t = s.policy.targets[i];
    for (const address6_entry& e : slot.v6) {
      if (!slot.used || !current6(e, now_ms))
        continue;
      std::array<char, INET6_ADDRSTRLEN> a{};
      (void)ip_text(e.address, a);
      w.print("tambrisk_wol_relay_target_ipv6_address{target=\"%s\",address=\"%s\",from=\"%s\",interface=\"",
              format_mac(t.mac).data(), a.data(), e.learnt ? "learnt" : "written");
      put_label(w, t.interface.data());
      w.print("\"} %d\n", standing_in6(slot, e, now_ms) ? 1 : 0);
    }
  }
  // Each name and each service it is known by: 1 while the relay
  // answers for it.
  family(w, "tambrisk_wol_relay_target_name", "gauge",
         "The target's multicast DNS names, written in the policy or learnt: 1 while the relay answers for it; "
         "else 0.");
  each_held(s, now_ms, [&](const relay_target& t, const standin_slot& slot, const target_names& held) {
    for (std::size_t k = 0; k < held.count; ++k) {
      std::array<char, 256> name{};
      dns_name_text(held.names[k], name);
      const bool on = standing_in(slot) && !claim_holds(slot.names_claimed_ms[held.held[k]], now_ms);
      w.print("tambrisk_wol_relay_target_name{target=\"%s\",name=\"%s\",from=\"%s\",interface=\"",
              format_mac(t.mac).data(), name.data(), held.held[k] >= kMaxNames ? "learnt" : "written");
      put_label(w, t.interface.data());
      w.print("\"} %d\n", on ? 1 : 0);
    }
  });
  family(w, "tambrisk_wol_relay_target_service", "gauge",
         "The target's services (DNS service discovery), learnt from its own announcements: 1 while the relay "
         "answers for it; else 0.");
  each_held(s, now_ms, [&](const relay_target& t, const standin_slot& slot, const target_names& held) {
    for (std::size_t k = 0; k < held.service_count; ++k) {
      std::array<char, 256> name{};
      dns_name_text(held.services[k]->instance, name);
      const bool on = standing_in(slot) && !claim_holds(slot.services_claimed_ms[held.service_held[k]], now_ms);
      w.print("tambrisk_wol_relay_target_service{target=\"%s\",name=\"", format_mac(t.mac).data());
      put_label(w, name.data());
      w.print("\",port=\"%u\",interface=\"", static_cast<unsigned>(held.services[k]->port));
      put_label(w, t.interface.data());
      w.print("\"} %d\n", on ? 1 : 0);
    }
  });
  return static_cast<std::size_t>(w.at - out.data());
}

namespace {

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

std::int64_t keep_state_files(relay_state& s, std::int64_t now_ms, std::int64_t wall_ms) {
  state_files& f = s.files_out;
  std::int64_t next = INT64_MAX;
  if (f.state != nullptr && f.state_changes != s.standin.changes) {
    if (now_ms - f.state_ms >= kStateGapMs) {
      f.state_ms = now_ms;
      f.state_changes = s.standin.changes;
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
        std::accumulate(s.log.counts.begin(), s.log.counts.end(), s.standin.changes) +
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

bool hold_state_files(state_files& f, long uid, long gid) {
  if (f.state == nullptr)
    return true;
  std::array<char, 4096 + 8> lock{};
  if (std::snprintf(lock.data(), lock.size(), "%s.lock", f.state) >= static_cast<int>(lock.size())) {
    errno = ENAMETOOLONG;
    return false;
  }
  // (Another user's lock, in a directory others may write, is not taken
  // for a relay's: held, it would stop the start.)
  std::array<char, 128> why{};
  const int fd = open_own_file(lock.data(), 0644, uid, why);
  if (fd < 0) {
    // (No runtime directory and no --state: a relay started by hand,
    // not as the service, which keeps no state, and says nothing.)
    if (errno == ENOENT && f.state == kDefaultStateFile)
      return true;
    const int error = errno;
    std::array<char, 512> shown{};
    if (why[0] != '\0')
      say_as("tambrisk-wol-relay", "warning: %s: %s: not the relay's lock (remove it, or give --state a directory "
             "only the relay's user may write): this relay keeps no state (--status will not see it)",
             escaped(lock.data(), shown), why.data());
    else
      say_as("tambrisk-wol-relay", "warning: %s: %s: this relay keeps no state (--status will not see it)",
             escaped(lock.data(), shown), std::strerror(error));
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    (void)close(fd);
    errno = error;
    return false;
  }
  (void)fchmod(fd, 0644);
  // (Not given: it stays root's, and the relay, no longer root at its
  // end, leaves it there for the next one.)
  if (uid >= 0 && fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    std::array<char, 512> shown{};
    say_as("tambrisk-wol-relay", "warning: %s: %s", escaped(lock.data(), shown), std::strerror(errno));
  }
  f.lock = fd;
  // What a relay that ended without a word left: not this one's.
  (void)unlink(f.state);
  return true;
}

void drop_state_file(const relay_state& s) {
  const state_files& f = s.files_out;
  // (The metrics once this relay has written them, with or without a
  // state of its own.)
  if (f.metrics != nullptr && f.metrics_sum != UINT64_MAX)
    (void)unlink(f.metrics);
  if (f.lock < 0)
    return;
  (void)unlink(f.state);
  std::array<char, 4096 + 8> lock{};
  if (std::snprintf(lock.data(), lock.size(), "%s.lock", f.state) < static_cast<int>(lock.size()))
    (void)unlink(lock.data());
}

namespace {

// Whether a live relay holds the lock beside `path` (its state's).
bool held(const char* path) {
  std::array<char, 4096 + 8> lock{};
  if (std::snprintf(lock.data(), lock.size(), "%s.lock", path) >= static_cast<int>(lock.size()))
    return false;
  const int fd = open_regular(lock.data(), false);
  if (fd < 0)
    return false;
  const bool live = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  (void)close(fd);
  return live;
}

}  // namespace

void check_learnt_ports(const char* path, const relay_policy& policy, const char* config) {
  std::array<char, (1 << 17) + 1> text{};
  const int fd = open_regular(path);
  const long n = fd >= 0 ? read_whole_descriptor(fd, text) : -1;
  if (fd >= 0)
    (void)close(fd);
  // (Only a state a relay keeps now, and all of it the relay's own.)
  const std::string_view all(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n <= 0 || !held(path) || each_state_line(all, [](const standin_status&) {}) != 0)
    return;
  (void)each_state_line(all, [&](const standin_status& st) {
    for (std::size_t i = 0; i < policy.target_count; ++i) {
      const relay_target& t = policy.targets[i];
      if (t.mac != st.target || !t.standin.on)
        continue;
      for (std::size_t k = 0; k < st.service_count; ++k) {
        if (listed_port(t.standin, st.service_port[k]))
          continue;
        std::array<char, 512> shown{};
        say_as("tambrisk-wol-relay",
               "%s:%zu: warning: %s announces %s on port %u (learnt by the running relay), which is not among its "
               "ports: a connection there wakes nothing (add it to ports to wake it)",
               escaped(config, shown), t.line, format_mac(t.mac).data(), st.services[k].data(),
               static_cast<unsigned>(st.service_port[k]));
      }
    }
  });
}

int show_status(const char* path, bool json) {
  std::array<char, 512> shown{};
  std::array<char, (1 << 17) + 1> text{};
  // Opened only if it is a file (a FIFO put there would hang it, a
  // device node's open act on the device).
  const int fd = open_regular(path);
  if (fd < 0 && errno == EINVAL) {
    say_as("tambrisk-wol-relay", "%s: not a file: not a state this relay writes", escaped(path, shown));
    return 1;
  }
  const long n = fd < 0 ? -1 : read_whole_descriptor(fd, text);
  if (n < 0) {
    const int error = errno;
    if (fd >= 0)
      (void)close(fd);
    // (A relay that holds the lock there and has written nothing cannot
    // write there: it warned so at its start.)
    const bool running = error == ENOENT && held(path);
    say_as("tambrisk-wol-relay", "%s: %s%s", escaped(path, shown), std::strerror(error),
           running ? ": the relay running there cannot write its state (see the warning in its log)"
           : error == ENOENT ? ": no relay keeps its state there now (is it running? see --state)"
                             : "");
    return 1;
  }
  struct stat file {};
  (void)fstat(fd, &file);
  (void)close(fd);
  const std::string_view all(text.data(), static_cast<std::size_t>(n));
  // Read whole before anything is shown: a file that is not all the
  // relay's own shows nothing.
  if (const std::size_t bad = each_state_line(all, [](const standin_status&) {}); bad != 0) {
    say_as("tambrisk-wol-relay", "%s:%zu: not a state this relay writes", escaped(path, shown), bad);
    return 1;
  }
  if (!held(path)) {
    std::array<char, 64> since{};
    const std::size_t k = format_time(since, file.st_mtim.tv_sec, 0);
    if (k > 8)  // whole seconds, as --status shows its times
      std::memcpy(since.data() + k - 8, "Z", 2);
    say_as("tambrisk-wol-relay", "%s: no relay keeps this state since %s: it ended without a word",
           escaped(path, shown), since.data());
    return 1;
  }
  std::size_t shown_count = 0;
  (void)each_state_line(all, [json, &shown_count](const standin_status& st) {
    std::array<char, kStatusText + 1> out{};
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
