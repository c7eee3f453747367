// SPDX-License-Identifier: MIT
// tambrisk-wol-up's account: a line per target when it is decided (up,
// already up, down), a summary for several, or with --json an object
// per event (sent, answered, up, already-up, down, summary).  On a
// terminal, live lines that the others replace: one per target still
// waited for, or one for them all when they would not fit.
#ifndef TAMBRISK_WOL_UP_REPORT_HPP
#define TAMBRISK_WOL_UP_REPORT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "up/targets.hpp"

enum class up_event { sent, answered, up, already_up, down };

struct report_settings {
  bool json = false;
  // Where the live lines go: standard output when it is a terminal,
  // else standard error when that is one (as curl's progress does), or
  // nowhere (null).
  std::FILE* live = nullptr;
  std::int64_t timeout_ms = 0;  // for the live lines' "of N s"
  // A signal waiting here ends a write that the reader does not take
  // (a full pipe): the run ends within a second whatever the reader.
  int signal_fd = -1;
};

// Why a target is down.
enum class down_reason { no_answer, interrupted, cannot_send };

// What an event says beside the target and its times.
struct event_detail {
  const char* probe = "";  // the probe that saw it answer (answered, up, already up)
  unsigned wakeups = 0;    // sent so far
  const char* to = "";     // where they went (sent, down)
  down_reason reason = down_reason::no_answer;
  const char* error = "";   // cannot_send: the kernel's words
  bool stays_here = false;  // they went to 255.255.255.255, which no router passes on
  const char* key_id = "";  // a keyed request's key, in hex (sent)
};

// One event of `target` at `elapsed_ms` after its start.  Returns false
// when the output failed.
bool report_event(const report_settings& settings, up_event event, const up_target& target, std::int64_t elapsed_ms,
                  const event_detail& detail);

// With --json, a warning in the stream too (standard error has its
// line): the link probe's filter on `interface` that the kernel took
// not (`error`, its errno), so that every frame there is read.
// {"time":…,"event":"warning","interface":"eth0","error":"…","warning":"…"}
bool report_filter_warning(const report_settings& settings, const char* interface, int error);

// "N up, M down in S s: NAME, NAME" naming those down (or its object,
// with the arrays of those up and down); `up[i]` says whether
// targets[i] is up.
bool report_summary(const report_settings& settings, std::span<const up_target> targets, std::span<const bool> up,
                    std::int64_t elapsed_ms);

// A target still waited for, as its live line shows it.
struct live_target {
  const up_target* target = nullptr;
  const char* state = "";  // "starting", "probing", "waking"
  std::int64_t elapsed_ms = 0;
  unsigned wakeups = 0;
  std::uint16_t port = 0;  // its TCP probe's port, or 0
  bool link = false;       // seen on its segment (ARP and its card's frames)
};

// At most this many live lines: more targets get one line for all.
inline constexpr std::size_t kMaxLiveLines = 16;

// Draws the live lines in place of those drawn before (`shown` of them,
// updated): a line per target in `waiting` when there are few, else
// how many of `total` are still waited for, the time and the wake-ups.
void report_live(const report_settings& settings, std::span<const live_target> waiting, std::size_t count,
                 std::size_t total, std::int64_t elapsed_ms, unsigned wakeups, std::size_t& shown);

// Clears the live lines, before a line that stays or at the end.
void report_live_clear(const report_settings& settings, std::size_t& shown);

#endif  // TAMBRISK_WOL_UP_REPORT_HPP
