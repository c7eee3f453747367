// SPDX-License-Identifier: MIT
// The metrics file's text (`--metrics FILE`): the relay's decisions,
// its stand-in's events and each stand-in target's state, in
// Prometheus' text format (for node_exporter's textfile collector).
#ifndef TAMBRISK_WOL_RELAY_FILES_METRICS_HPP
#define TAMBRISK_WOL_RELAY_FILES_METRICS_HPP

#include <cstddef>
#include <cstdint>
#include <span>

struct relay_state;

// The counters and each stand-in target's state, its labels escaped as
// Prometheus' text format has them.  Returns its length in `out`.
std::size_t metrics_text(const relay_state& s, std::int64_t now_ms, std::span<char> out);

#endif  // TAMBRISK_WOL_RELAY_FILES_METRICS_HPP
