// SPDX-License-Identifier: MIT
// tambrisk-wol-up's account: a line per target when it is decided (up,
// already up, down), a summary for several, or with --json an object
// per event (sent, answered, up, already-up, down, summary).  On a
// terminal, a live line that the others replace.
#ifndef TAMBRISK_WOL_UP_REPORT_HPP
#define TAMBRISK_WOL_UP_REPORT_HPP

#include <cstddef>
#include <cstdint>

#include "up/targets.hpp"

enum class up_event { sent, answered, up, already_up, down };

struct report_settings {
  bool json = false;
  bool live = false;  // standard output is a terminal (and not --json)
};

// One event of `target` at `elapsed_ms` after its start; `probe` is
// "icmp" or "tcp" (answered, up, already up); `wakeups` those sent;
// `to` where they went (sent).  Returns false when the output failed.
bool report_event(const report_settings& settings, up_event event, const up_target& target, std::int64_t elapsed_ms,
                  const char* probe, unsigned wakeups, const char* to);

// "N up, M down in S s" (or its object).
bool report_summary(const report_settings& settings, std::size_t up, std::size_t down, std::int64_t elapsed_ms);

// The live line: how many are still waited for, the time, the
// wake-ups; cleared by the next line written.
void report_live(const report_settings& settings, std::size_t waiting, std::size_t total, std::int64_t elapsed_ms,
                 unsigned wakeups);

// Clears the live line at the end.
void report_live_end(const report_settings& settings);

#endif  // TAMBRISK_WOL_UP_REPORT_HPP
