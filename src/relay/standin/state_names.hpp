// SPDX-License-Identifier: MIT
// What a stand-in target's slot holds of its names and services: those
// written in the policy and those learnt from its own announcements,
// which of them another card claims, and which the relay answers for
// while it sleeps.  Decisions alone, no I/O (relay/standin/names_io.hpp
// puts them on the wire).
#ifndef TAMBRISK_WOL_RELAY_STANDIN_STATE_NAMES_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_STATE_NAMES_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "relay/policy/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/services.hpp"
#include "relay/standin/state.hpp"

// The target's names (those no other card has claimed) and the
// addresses they stand for (its IPv4 one, and the IPv6 ones written or
// that it gave them itself: named6), while the relay stands in for it;
// none otherwise.
target_names standin_names(const standin_table& table, const relay_policy& policy, std::size_t target,
                           std::int64_t now_ms);

// The same with the names and services other cards claim still among
// them (what a claim is heard against, so that a claimant that speaks
// up again keeps its claim), whatever the target is doing (its caller
// asks while the relay stands in for it); drop_claimed then takes those
// out.
target_names defended_names(const standin_table& table, const relay_policy& policy, std::size_t target,
                            std::int64_t now_ms);
void drop_claimed(target_names& out, const standin_slot& slot, std::int64_t now_ms);

// Another card (`by`) claims the target's name `held` (its place among
// those held: target_names::held): the relay answers for it no more
// until that card has been quiet for kConflictQuietMs, or the target is
// handed back.  True when no claim held it, to be said; a claim heard
// again while one holds prolongs it, unsaid.
bool yield_name(standin_table& table, std::size_t target, std::size_t held, const mac_address& by,
                std::int64_t now_ms);

// The target's own card announced `names` (its card's word confirmed
// by a probe: awake_confirmed): learnt; a name the policy writes is not
// learnt again.  When kMaxNames are held, the one announced longest
// ago gives way, but none the machine announced since it last woke
// (awake_since): a name that finds no place then is not learnt.  True
// when one is new.
bool learn_names(standin_table& table, const relay_policy& policy, std::size_t target,
                 std::span<const announced_name> names, std::int64_t now_ms);

// The target's own card announced `services`: learnt as names are (and
// given way to as they are); each that is new (or moved to another
// port) is marked in `fresh` (as many as `services`), one not learnt
// is not.
void learn_services(standin_table& table, std::size_t target, std::span<const dns_service> services,
                    std::int64_t now_ms, std::span<bool> fresh);

// The target's own card (confirmed as for learn_names) gave
// `addresses` to one of its names: those of them the slot holds are
// its names' (named6) from now on.
void learn_named_addresses(standin_table& table, std::size_t target, std::span<const ip_address> addresses,
                           std::int64_t now_ms);

// Another card claims the target's service `held` (target_names::
// service_held): as yield_name.
bool yield_service(standin_table& table, std::size_t target, std::size_t held, const mac_address& by,
                   std::int64_t now_ms);


// Its names, written and learnt, awake or asleep (for --status and
// the metrics), with its current addresses: of a slot and its rule, or
// of the policy's target `target`.
target_names names_of(const standin_slot& slot, const standin_rule& rule, std::int64_t now_ms);
target_names held_names(const standin_table& table, const relay_policy& policy, std::size_t target,
                        std::int64_t now_ms);

// Whether a query from `asker` may be answered: from the same budget as
// ARP answers, for each card and for all.
bool may_answer_names(standin_table& table, const relay_policy& policy, const rate_limiter& limits,
                      const mac_address& asker, std::int64_t now_ms);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_STATE_NAMES_HPP
