// SPDX-License-Identifier: MIT
// The capture loop: frames from any source, the wake-ups in them,
// one line each as it happens, until the count, the time or the input
// runs out, or a signal arrives.
#ifndef TAMBRISK_WOL_LISTEN_LOOP_HPP
#define TAMBRISK_WOL_LISTEN_LOOP_HPP

#include <cstdint>
#include <span>

#include "listen/frame_source.hpp"
#include "listen/report.hpp"
#include "lib/wake_payload.hpp"

struct listen_settings {
  std::span<const mac_address> targets;  // empty: every target
  std::uint64_t count = 0;               // 0: no limit
  std::int64_t timeout_ms = -1;          // -1: none
  report_format format = report_format::text;
  int signal_fd = -1;                    // readable when SIGINT or SIGTERM came
};

enum class listen_end {
  count,          // the count was reached
  timeout,        // the time ran out
  input_end,      // a file ended
  signal,         // SIGINT or SIGTERM
  output_closed,  // the reader of standard output went away
  output_failed,  // writing failed otherwise (errno_value says why)
  wait_failed,    // poll failed (errno_value says why)
  source_failed,  // the source's error text says why
};

struct listen_outcome {
  listen_end end = listen_end::input_end;
  std::uint64_t frames = 0;
  std::uint64_t reports = 0;
  int errno_value = 0;  // for output_failed and wait_failed
};

listen_outcome listen_for_wakes(const frame_source& source, const listen_settings& settings);

#endif  // TAMBRISK_WOL_LISTEN_LOOP_HPP
