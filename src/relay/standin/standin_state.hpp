// SPDX-License-Identifier: MIT
// What the stand-in holds of its own, in the relay's one allocation
// made at the start, and what it is lent of the relay's at each call.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_STANDIN_STATE_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_STANDIN_STATE_HPP

#include <array>
#include <cstddef>

#include "lib/interfaces.hpp"
#include "relay/policy/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/relay_log.hpp"
#include "relay/standin/delayed.hpp"
#include "relay/standin/host6.hpp"
#include "relay/standin/route.hpp"
#include "relay/standin/socket.hpp"
#include "relay/standin/state.hpp"

// What each stand-in target is doing, the socket that hears their
// segments, and the interfaces it hears now.
struct standin_state {
  standin_table table;
  routed_arrivals arrivals;  // SYNs that came in to be forwarded to a target
  delayed_answers delayed;   // multicast DNS answers that wait
  standin_ring frames;
  bool frames_lost = false;  // a frame marked losing heard since the ring's drops were last read
  // The solicited-node groups joined for each sleeping target's IPv6
  // addresses, through an IPv6 datagram socket (-1: IPv6 is off).
  int groups_fd = -1;
  std::array<joined_groups, 256> joined{};
  // Each stand-in interface's own IPv6 prefixes, as lately read: what a
  // link-local source heard there is on.
  std::array<own_prefixes6, kMaxStandinInterfaces> prefixes6{};
  std::array<standin_interface, kMaxStandinInterfaces> heard{};
  std::size_t heard_count = 0;
};

// The relay's, lent to the stand-in for a call: the policy it follows,
// the interfaces as lately read, the limits its answers share with the
// requests, the log, and the socket its frames go out through.
struct standin_env {
  const relay_policy& policy;
  const interface_table& interfaces;
  rate_limiter& limits;
  relay_log& log;
  int egress;
};

#endif  // TAMBRISK_WOL_RELAY_STANDIN_STANDIN_STATE_HPP
