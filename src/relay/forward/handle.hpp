// SPDX-License-Identifier: MIT
// One datagram: a decision, a line, and at most one frame.
#ifndef TAMBRISK_WOL_RELAY_FORWARD_HANDLE_HPP
#define TAMBRISK_WOL_RELAY_FORWARD_HANDLE_HPP

#include <cstdint>
#include <span>

#include "relay/relay_state.hpp"
#include "relay/forward/sockets.hpp"

// `now_ms`: the monotonic clock; `wall`: seconds since 1970, for keyed
// requests' times.
void handle_datagram(relay_state& s, std::span<const std::uint8_t> payload, arrival& a, std::int64_t now_ms,
                     std::int64_t wall);

#endif  // TAMBRISK_WOL_RELAY_FORWARD_HANDLE_HPP
