// SPDX-License-Identifier: MIT
// Wake on demand's I/O: frames heard on the stand-in interfaces, the
// frames sent for them (answers, probes, hand-backs, wake-ups) and
// their lines.  The decisions are relay/standin/state.hpp's.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_IO_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_IO_HPP

#include <cstdint>
#include <span>

#include "relay/standin/standin_state.hpp"

// Makes the socket hear the interfaces the policy stands in on, as
// they are now (at the start, at a reload, when an interface comes or
// goes), and has a target whose interface changed learnt again.  False
// with errno set when the kernel refuses.
bool hear_interfaces(standin_state& st, const standin_env& env, std::int64_t now_ms);

// One frame heard, on the interface `meta` names.
void handle_frame(standin_state& st, const standin_env& env, std::span<const std::uint8_t> frame,
                  const heard_meta& meta, std::int64_t now_ms);

// What time does: probes sent, targets taken for asleep.
void standin_round(standin_state& st, const standin_env& env, std::int64_t now_ms);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_IO_HPP
