// SPDX-License-Identifier: MIT
// The closed loop for every target at once, in one event loop: probe
// first (a machine that answers is already up and gets no wake-up),
// then a volley of three wake-ups a quarter of a second apart and one
// every interval, probing each second, until it answers or its time
// runs out.  Starts are staggered, so that a room of machines does not
// wake at once.
#ifndef TAMBRISK_WOL_UP_LOOP_HPP
#define TAMBRISK_WOL_UP_LOOP_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "up/link_probe.hpp"
#include "up/probes.hpp"
#include "up/targets.hpp"
#include "up/up_report.hpp"
#include "up/wake_send.hpp"

enum class up_state : std::uint8_t { pending, probing, waking, up, already_up, down };

struct target_run {
  up_state state = up_state::pending;
  std::int64_t start_ms = 0;
  std::int64_t next_wake_ms = 0;
  std::int64_t next_probe_ms = 0;
  unsigned wakeups = 0;
  unsigned volley = 0;  // wake-ups of the opening volley still to send
  int tcp_fd = -1;
  std::int64_t tcp_since_ms = 0;
  std::uint16_t sequence = 0;
  int segment = -1;                   // its segment's link probe, or -1
  const char* answered_by = nullptr;  // the probe that saw it answer
  down_reason reason = down_reason::no_answer;
  int send_error = 0;  // the kernel's, for down_reason::cannot_send
};

struct up_settings {
  std::int64_t timeout_ms = 90000;
  std::int64_t interval_ms = 2000;
  std::int64_t stagger_ms = 0;
  std::int64_t probe_every_ms = 1000;
  std::int64_t first_answer_ms = 1000;  // how long a machine has to show it is already up
  bool force = false;                   // wake even a machine that answers
  std::uint16_t port = 0;               // TCP probe for every target without its own
  std::span<const std::uint8_t> password;
  const wake_key* key = nullptr;
  report_settings report;
  int signal_fd = -1;
};

struct up_result {
  std::size_t up = 0;
  std::size_t down = 0;
  bool output_failed = false;
  bool interrupted = false;
};

// The probes that are open: `icmp` (IPv4) and `icmp6` may be null when
// every target of that family is probed otherwise, `links` when no target is on a segment of this
// machine's (or no packet socket could be had); `segment_of[i]` is
// target i's segment in `links`, or -1.
struct up_probes {
  const icmp_prober* icmp = nullptr;
  const icmp_prober* icmp6 = nullptr;
  const link_probes* links = nullptr;
  std::span<const int> segment_of;
};

// Runs the loop until every target is decided (or a signal ends it:
// the rest are then down).
up_result run_up(std::span<const up_target> targets, std::span<target_run> runs, const up_settings& settings,
                 const up_probes& probes, const wake_road& road);

#endif  // TAMBRISK_WOL_UP_LOOP_HPP
