// SPDX-License-Identifier: MIT
#include "relay/serve.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "lib/messages.hpp"
#include "relay/files/state_files.hpp"
#include "relay/files/state_lock.hpp"
#include "relay/files/status.hpp"
#include "relay/forward/handle.hpp"
#include "relay/forward/sockets.hpp"
#include "relay/policy/policy_load.hpp"
#include "relay/register/register_io.hpp"
#include "relay/relay_log.hpp"
#include "relay/standin/io.hpp"
#include "relay/standin/names_io.hpp"

std::int64_t monotonic_ms() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::int64_t wall_seconds() {
  timespec t{};
  (void)clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec);
}

namespace {

std::int64_t wall_ms() {
  timespec t{};
  (void)clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// The stand-in socket made to hear the interfaces as they are now
// (after a reload, or when one comes or goes); a failure is logged.
void hear_again(relay_state& s) {
  if (s.standin.frames.fd >= 0 && !hear_interfaces(s.standin, lent_to_standin(s), monotonic_ms()))
    log_note(s.log, "the stand-in interfaces could not be heard as they are now");
}

namespace {

// SIGUSR1: the counters, then a line for each stand-in target.
void log_state(const relay_state& s) {
  log_counters(s.log);
  const std::int64_t now = monotonic_ms();
  const std::int64_t wall = wall_ms();
  for (std::size_t i = 0; i < s.policy.target_count; ++i) {
    if (!s.standin.table.slots[i].used)
      continue;
    const standin_status st = status_of(s.standin.table.slots[i], s.policy.targets[i], now, wall);
    std::array<char, kStatusText> text{};
    std::array<char, kStatusText> json{};
    text_writer t{text.data(), text.data() + text.size() - 1};
    text_writer j{json.data(), json.data() + json.size() - 1};
    format_status(t, st, false);
    format_status(j, st, true);
    log_status(s.log, text.data(), json.data());
  }
}

// The signals waiting: false when one ends the relay.
bool take_signals(relay_state& s, const relay_files& files) {
  signalfd_siginfo info{};
  while (read(s.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGHUP) {
      if (reload_policy(s, files)) {
        standin_adopt(s.standin.table, s.policy, monotonic_ms());
        take_register_key(s);
        project_registrations(s, monotonic_ms());
      }
    } else if (info.ssi_signo == SIGUSR1) {
      log_state(s);
    } else {
      log_untold(s.log);
      log_counters(s.log);
      keep_learnt_file_now(s, monotonic_ms(), wall_ms());
      drop_state_file(s.files_out);
      drop_keys_seen(s.seen);
      return false;
    }
  }
  return true;
}

}  // namespace

// The loop: each round waits for a datagram, a frame, a signal, a
// change of the interfaces or the next thing due, then takes a bounded
// number of each, so that one flooded socket cannot starve the others
// or the signals.
int serve(relay_state& s, const relay_files& files) {
  std::array<std::uint8_t, 2048> payload{};
  std::int64_t files_due = monotonic_ms();
  for (;;) {
    std::array<pollfd, kMaxListens + kMaxRegisterSockets + 3> fds{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.ingress_count; ++i)
      fds[n++] = {s.ingress[i], POLLIN, 0};
    for (std::size_t i = 0; i < s.registers.socket_count; ++i)
      fds[n++] = {s.registers.sockets[i].fd, POLLIN, 0};
    fds[n++] = {s.standin.frames.fd, POLLIN, 0};
    fds[n++] = {s.signals, POLLIN, 0};
    fds[n++] = {s.interfaces.netlink_fd, POLLIN, 0};
    // A second at most, sooner when a probe or a file is due.
    const std::int64_t due =
        std::min({standin_next_ms(s.standin.table), delayed_due(s.standin.delayed), files_due, register_next_ms(s)}) - monotonic_ms();
    const int ready = poll(fds.data(), n, due < 0 ? 0 : due < 1000 ? static_cast<int>(due) : 1000);
    if (ready < 0 && errno != EINTR) {
      say_as("tambrisk-wol-relay", "poll: %s", std::strerror(errno));
      return 2;
    }
    if ((fds[n - 1].revents & POLLIN) != 0) {
      follow_interfaces(s.interfaces);
      hear_again(s);
    }
    // (The ring is looked at whatever poll said of it: a block the last
    // round left half read is still there to read.)  Up to a block's
    // worth of frames a round (most of a busy link's take tens of
    // nanoseconds each), one clock read for them: they take microseconds,
    // and what they are judged by is counted in milliseconds.
    const std::int64_t now = monotonic_ms();
    heard_meta meta;
    std::span<const std::uint8_t> heard;
    for (int k = 0; k < kFramesPerRound && next_frame(s.standin.frames, heard, meta); ++k)
      handle_frame(s.standin, lent_to_standin(s), heard, meta, now);
    standin_round(s.standin, lent_to_standin(s), now);
    send_delayed_answers(s.standin, lent_to_standin(s), now);
    for (std::size_t i = 0; i < s.ingress_count; ++i) {
      arrival a;
      for (int k = 0; k < 64 && (fds[i].revents & POLLIN) != 0 && receive(fds[i].fd, payload, a); ++k)
        handle_datagram(s, {payload.data(), a.length}, a, monotonic_ms(), wall_seconds());
    }
    for (std::size_t i = 0; i < s.registers.socket_count; ++i)
      if ((fds[s.ingress_count + i].revents & POLLIN) != 0)
        take_updates(s, i, monotonic_ms(), wall_seconds());
    expire_leases(s, monotonic_ms());
    if ((fds[n - 2].revents & POLLIN) != 0 && !take_signals(s, files))
      return 0;
    log_summary(s.log, monotonic_ms());
    files_due = keep_state_files(s, monotonic_ms(), wall_ms());
  }
}

