// SPDX-License-Identifier: MIT
// What the policy says of one request: which target it names, whether
// its source may ask for it where it arrived, and whether its password
// and key are the target's.  Pure: the caller has checked the
// authenticator (a request's key is the key whose MAC it carries).
#ifndef TAMBRISK_WOL_RELAY_FORWARD_DECIDE_HPP
#define TAMBRISK_WOL_RELAY_FORWARD_DECIDE_HPP

#include <cstddef>
#include <span>

#include "relay/policy/policy.hpp"
#include "relay/forward/request.hpp"

enum class decision { relayed, denied_source, unknown_target, bad_password, bad_key };

// Where a request comes from: its source, the interface it arrived on
// (its name), and the policy's index of the key it was made with (-1:
// none).
struct request_origin {
  source_key source{};  // IPv4 as ::ffff:a.b.c.d, only when it came over IPv4
  const char* interface = "";
  int key = -1;
};

// Whether `source`, arrived on `interface`, is in `net`: families never
// mix, an interface named by the rule must be the arrival's, and a
// link-local source matches only a rule with an interface.
bool in_network(const network& net, const source_key& source, const char* interface);

// The networks that say who may wake stand-in target `t` by connecting:
// its wake-from networks, else its allow networks, else the policy's.
std::span<const network> wake_networks(const relay_policy& policy, const relay_target& t);

// Where a connection attempt to a stand-in target came into this host,
// as its rules judge it.
struct attempt_place {
  // The interface's name; null when it is not known (a SYN this host
  // forwards whose arrival went unheard): then no rule that names an
  // interface admits it, only those that name none (what would be
  // admitted wherever it came in).
  const char* interface = nullptr;
  // The interface's own IPv6 prefixes, where the attempt was heard on
  // the target's own link: a link-local source there is on that link by
  // definition, and a rule that covers one of them covers it.
  std::span<const network> link6{};
};

// Whether `source` may wake stand-in target `t` by connecting from
// `place`.  (`allow any`, a keyed target's, admits keyed requests,
// not connection attempts, which carry no key.)
bool may_wake(const relay_policy& policy, const relay_target& t, const source_key& source,
              const attempt_place& place);

// The policy's entry for `mac`, or null.
const relay_target* find_target(const relay_policy& policy, const mac_address& mac);

// What the policy says; `target` is set to the entry when there is one.
decision decide(const relay_policy& policy, const request_origin& origin, const wake_request& request,
                const relay_target*& target);

#endif  // TAMBRISK_WOL_RELAY_FORWARD_DECIDE_HPP
