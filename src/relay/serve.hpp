// SPDX-License-Identifier: MIT
// The relay's loop, once it is confined: datagrams, the stand-in's
// frames, signals and changes of the interfaces, each taken in bounded
// numbers a round, and what is due by time (probes, summaries, the
// state and metrics files).
#ifndef TAMBRISK_WOL_RELAY_SERVE_HPP
#define TAMBRISK_WOL_RELAY_SERVE_HPP

#include <cstdint>

#include "relay/relay_state.hpp"

// The clocks the relay reads: monotonic milliseconds for its timers,
// the wall clock's seconds for keyed requests and what it shows.
std::int64_t monotonic_ms();
std::int64_t wall_seconds();

// The stand-in socket made to hear the interfaces as they are now
// (after a reload, or when one comes or goes); a failure is logged.
void hear_again(relay_state& s);

// Until a signal ends it: 0 then, 2 when waiting itself fails.
int serve(relay_state& s, const relay_files& files);

#endif  // TAMBRISK_WOL_RELAY_SERVE_HPP
