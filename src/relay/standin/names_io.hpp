// SPDX-License-Identifier: MIT
// Wake on demand's names on the wire: the multicast DNS queries heard
// on a stand-in interface answered for each sleeping target there, the
// claims of other cards said once, and the names announced on standing
// in.  The decisions are relay/standin/names.hpp's and state.hpp's.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_NAMES_IO_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_NAMES_IO_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/interfaces.hpp"
#include "relay/standin/segment.hpp"
#include "relay/standin/standin_state.hpp"

// A multicast DNS datagram `f` (in `frame`) heard from the segment on
// `in`.
void names_heard(standin_state& st, const standin_env& env, std::span<const std::uint8_t> frame, const segment_frame& f,
                 const interface_entry& in, std::int64_t now_ms);

// The target's names and addresses, to multicast DNS's groups over IPv4
// and IPv6 (RFC 6762 §8.3), from the stand-in's hardware address.
void announce_names_now(standin_state& st, const standin_env& env, const interface_entry& in, std::size_t target,
                        std::int64_t now_ms);

// The answers that waited, now due: sent unless the target is handed
// back meanwhile.
void send_delayed_answers(standin_state& st, const standin_env& env, std::int64_t now_ms);

// When the next waiting answer is due (INT64_MAX: none waits).
std::int64_t delayed_due(const delayed_answers& q);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_NAMES_IO_HPP
