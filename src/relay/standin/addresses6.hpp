// SPDX-License-Identifier: MIT
// A stand-in target's IPv6 addresses: those the policy writes, and those
// learnt from its own card while it is awake (the source of any IPv6
// frame from it, the address its duplicate address detection asks for,
// the one its advertisements name).  Each may be claimed by another
// card, which stops the relay answering for that address alone.  Fixed
// memory; pure: the caller gives the time.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_ADDRESSES6_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_ADDRESSES6_HPP

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "relay/standin/segment.hpp"

inline constexpr std::size_t kAddresses6 = 8;

// A learnt address is forgotten this long after the target's card last
// used it: two days, RFC 8981's valid lifetime for a temporary
// (privacy) address, past which no host still sends from one it made.
// A stable address is learnt again at each wake-up (the target's
// duplicate address detection names it): write it in the policy for a
// machine that sleeps longer.
inline constexpr std::int64_t kLearntMs = 2LL * 24 * 3600 * 1000;

struct address6_entry {
  ip_address address{};
  bool used = false;
  bool learnt = false;       // else written in the policy
  std::int64_t seen_ms = 0;  // learnt: when its card last used it
  // Learnt: when the machine's own announcement (multicast DNS) last
  // gave it to one of its names.
  std::int64_t named_ms = INT64_MIN / 2;
  // Another card's last claim (its advertisement of it, or a frame
  // from it), and that card.
  std::int64_t claimed_ms = INT64_MIN / 2;
  mac_address claimed_by{};
};

using addresses6 = std::array<address6_entry, kAddresses6>;

// The written addresses as they are now, the learnt ones kept (one now
// written is written).
void write_addresses6(addresses6& table, const ip_address* written, std::size_t count);

// `a` sent from, or named by, the target's own card now: learnt when it
// can be a host's and is not held already (in place of one expired, or
// else of the learnt one its card used longest ago).  False when the
// table holds it already or it cannot be held.
bool learn_address6(addresses6& table, const ip_address& a, std::int64_t now_ms);

// The entry for `a`, or null (a learnt one expired is none).
address6_entry* find_address6(addresses6& table, const ip_address& a, std::int64_t now_ms);

// Whether another card claimed it within `quiet_ms`.
bool claimed6(const address6_entry& e, std::int64_t now_ms, std::int64_t quiet_ms);

// Whether its names stand for it (what their answers carry): written in
// the policy, or given to one of them by the machine's own
// announcement within kLearntMs.  An address learnt from its traffic
// alone is stood in for (ARP and neighbour discovery), but no name's:
// a machine that sends from its link-local address and announces only
// its global one is reached by name at the global one.
bool named6(const address6_entry& e, std::int64_t now_ms);

// The machine's own announcement gives `a`, one the table holds, to one
// of its names now.  True when that is new.
bool name_address6(addresses6& table, const ip_address& a, std::int64_t now_ms);

// Whether the entry counts now (used, and not expired).
bool current6(const address6_entry& e, std::int64_t now_ms);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_ADDRESSES6_HPP
