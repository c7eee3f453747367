// SPDX-License-Identifier: MIT
#include "listen/listen_loop.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>

#include "listen/frame_decode.hpp"

namespace {

std::int64_t now_ms() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool wanted(const listen_settings& s, const wake_event& e) {
  return s.targets.empty() ||
         std::find(s.targets.begin(), s.targets.end(), e.target) != s.targets.end();
}

// Writes one line in one write, so that it reaches a pipe whole and at once.
bool emit(std::span<const char> line, listen_outcome& outcome) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0)
    return true;
  outcome.errno_value = errno;
  outcome.end = errno == EPIPE ? listen_end::output_closed : listen_end::output_failed;
  return false;
}

// How often a steady stream of frames stops to look at the clock and
// for signals (a stream that never waits would otherwise miss both).
constexpr std::uint64_t kCheckEvery = 4096;

// A frame's wake-ups, those asked for, each a line; false when that
// ends the run (the output, or the count reached).
bool report_wakes(const frame& f, const listen_settings& s, std::span<wake_event, 8> events,
                  std::span<char, kReportLineSize> line, listen_outcome& outcome) {
  const std::size_t found = decode_wakes(f, events);
  for (std::size_t i = 0; i < found; ++i) {
    if (!wanted(s, events[i]))
      continue;
    const std::size_t length = format_report(line, events[i], f, s.format);
    if (!emit({line.data(), length}, outcome))
      return false;
    ++outcome.reports;
    if (s.count != 0 && outcome.reports >= s.count) {
      outcome.end = listen_end::count;
      return false;
    }
  }
  return true;
}

// How long to wait: -1 for no end, 0 for a look only, else the
// deadline's or the source's next check; nothing once the deadline has
// passed.
std::optional<int> wait_ms(next_status status, std::int64_t deadline, const frame_source& source) {
  int wait = status == next_status::wait ? -1 : 0;
  if (deadline >= 0) {
    const std::int64_t left = deadline - now_ms();
    if (left <= 0)
      return std::nullopt;
    if (wait != 0)
      wait = static_cast<int>(std::min<std::int64_t>(left, std::int64_t{1000000}));
  }
  if (wait != 0 && source.check_ms > 0 && (wait < 0 || wait > source.check_ms))
    wait = source.check_ms;
  return wait;
}

// Waits for input, a signal or the source's news; false when one of
// them ends the run.  `readable`: the source has something to read.
bool wait_for_input(const frame_source& source, const listen_settings& s, int wait, listen_outcome& outcome,
                    bool& readable) {
  // Standard output too, for nothing but its errors: a pipe whose
  // reader has gone (`| head -1`) says so at once, and the listener
  // ends then, not at its next report, which may never come.
  std::array<pollfd, 4> fds = {{{source.wait_fd, POLLIN, 0},
                                {s.signal_fd, POLLIN, 0},
                                {source.aux_fd, POLLIN, 0},
                                {STDOUT_FILENO, 0, 0}}};
  const int ready = poll(fds.data(), fds.size(), wait);
  if (ready < 0 && errno != EINTR) {
    outcome.errno_value = errno;
    outcome.end = listen_end::wait_failed;
    return false;
  }
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
    outcome.end = listen_end::signal;
    return false;
  }
  if (ready > 0 && (fds[3].revents & POLLERR) != 0) {
    outcome.errno_value = EPIPE;
    outcome.end = listen_end::output_closed;
    return false;
  }
  const bool fault = ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  const bool news = ready > 0 && fds[2].revents != 0;
  if ((fault || news || (ready == 0 && wait != 0)) && source.check != nullptr &&
      source.check(source.self) == next_status::failed) {
    outcome.end = listen_end::source_failed;
    return false;
  }
  // A pipe's end comes as POLLHUP alone: the source reads to see it.
  readable = ready > 0 && fds[0].revents != 0;
  return true;
}

}  // namespace

listen_outcome listen_for_wakes(const frame_source& source, const listen_settings& s) {
  listen_outcome outcome;
  const std::int64_t deadline = s.timeout_ms >= 0 ? now_ms() + s.timeout_ms : -1;
  std::array<char, kReportLineSize> line{};
  std::array<wake_event, 8> events{};
  bool readable = false;
  frame f;

  for (;;) {
    const next_status status = source.next(source.self, f, readable);
    readable = false;
    if (status == next_status::frame) {
      ++outcome.frames;
      if (!report_wakes(f, s, events, line, outcome))
        return outcome;
      if (outcome.frames % kCheckEvery != 0)
        continue;
    } else if (status == next_status::end) {
      outcome.end = listen_end::input_end;
      return outcome;
    } else if (status == next_status::failed) {
      outcome.end = listen_end::source_failed;
      return outcome;
    }
    // Waiting (or a periodic look): for input, a signal, or the deadline.
    const std::optional<int> wait = wait_ms(status, deadline, source);
    if (!wait) {
      outcome.end = listen_end::timeout;
      return outcome;
    }
    if (!wait_for_input(source, s, *wait, outcome, readable))
      return outcome;
  }
}
