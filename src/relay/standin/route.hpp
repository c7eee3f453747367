// SPDX-License-Identifier: MIT
// Routed clients: the interface a SYN that this host forwards to a
// sleeping target came in on.  The stand-in hears such a SYN twice: as
// it arrives (on the client's side, sent to this host's own card or
// tunnel) and as it leaves towards the sleeping card through the host's
// permanent neighbour entry.  Only the first says where the client is:
// a source address says nothing (a host beyond a link whose reverse-path
// filter is loose or off can write any), and a route lookup for it is
// steered by whoever writes it.  So the arrivals of the last second are
// kept, and a SYN that leaves is matched to its arrival by its source
// address, port and sequence number (a port forwarded by NAT changes
// its destination on the way).  A SYN that leaves unmatched is one this
// host makes itself, unless an arrival of the last second was pushed
// out of the table (a flood queued behind a slow link), or frames went
// unheard (the socket's ring full): its arrival is then not known.  Pure: fixed memory, the caller gives the time.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_ROUTE_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_ROUTE_HPP

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "relay/standin/segment.hpp"

// A forwarded SYN leaves within microseconds of its arrival: a second
// is slack enough for any queue, and short enough that a retransmission
// (a second later at the soonest) is matched to its own arrival.
inline constexpr std::int64_t kArrivalMs = 1000;

struct routed_arrival {
  ip_address source{};
  ip_address dest{};  // as it came in: where a reset comes from
  std::uint16_t source_port = 0;
  std::uint16_t dest_port = 0;
  std::uint32_t seq = 0;
  int interface = 0;         // where it came in
  bool link_header = false;  // an Ethernet interface there (else IP alone: a tunnel)
  mac_address from{};        // the frame's source there: the way back to the client
  std::int64_t at_ms = INT64_MIN / 2;
};

// The last arrivals, the oldest replaced first.  A SYN leaves
// microseconds after it came in, a few frames behind it in the socket's
// queue; but where the way out is slower than the way in, a flood sent
// to this host waits in its queue with it, and may push its arrival out
// first: when, is kept.
struct routed_arrivals {
  std::array<routed_arrival, 256> kept{};
  std::size_t next = 0;
  std::int64_t lost_ms = INT64_MIN / 2;  // the last time an arrival of its last second was replaced
};

// `syn` (a connection attempt) came in on `interface`.
void remember_arrival(routed_arrivals& table, const segment_frame& syn, int interface, bool link_header,
                      std::int64_t now_ms);

// The arrival of `syn`, which leaves this host now; null when none was
// heard within kArrivalMs (a connection this host makes itself).
const routed_arrival* find_arrival(const routed_arrivals& table, const segment_frame& syn, std::int64_t now_ms);

// What is known of where a SYN leaving this host now came in: its
// arrival, when one was heard; else whether one may have been pushed out
// unheard (an arrival of the last kArrivalMs was replaced within it),
// so that it is not known to be one this host makes itself.
struct leaving_syn {
  const routed_arrival* arrival = nullptr;
  bool unknown = false;
};
leaving_syn where_from(const routed_arrivals& table, const segment_frame& syn, std::int64_t now_ms);

// Frames went unheard now (the socket's ring was full): an arrival may
// be among them, as if pushed out.
void arrivals_unheard(routed_arrivals& table, std::int64_t now_ms);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_ROUTE_HPP
