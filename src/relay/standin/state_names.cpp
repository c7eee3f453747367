// SPDX-License-Identifier: MIT
#include "relay/standin/state_names.hpp"

#include <algorithm>

#include "lib/ip_text.hpp"
#include "relay/standin/addresses6.hpp"

target_names names_of(const standin_slot& slot, const standin_rule& rule, std::int64_t now_ms) {
  target_names out;
  for (std::size_t i = 0; i < kMaxHeldNames; ++i) {
    const bool written = i < kMaxNames;
    const std::size_t k = written ? i : i - kMaxNames;
    if ((written && k >= rule.name_count) ||
        (!written && (slot.learnt_names[k].name[0] == '\0' || now_ms - slot.learnt_names_ms[k] > kLearntMs)))
      continue;
    if (dns_name_of(written ? rule.names[k].data() : slot.learnt_names[k].name.data(), out.names[out.count])) {
      out.ttl[out.count] = written ? kNameTtl : slot.learnt_names[k].ttl;
      out.held[out.count++] = i;
    }
  }
  out.has_v4 = true;
  out.v4 = rule.address;
  for (const address6_entry& e : slot.v6)
    if (out.v6_count < out.v6.size() && current6(e, now_ms))
      out.v6[out.v6_count++] = e.address;
  for (std::size_t k = 0; k < kMaxServices; ++k)
    if (slot.learnt_services[k].instance.length != 0 && now_ms - slot.learnt_services_ms[k] <= kLearntMs) {
      out.services[out.service_count] = &slot.learnt_services[k];
      out.service_held[out.service_count++] = k;
    }
  return out;
}

target_names held_names(const standin_table& table, const relay_policy& policy, std::size_t target,
                        std::int64_t now_ms) {
  return target < policy.target_count ? names_of(table.slots[target], policy.targets[target].standin, now_ms)
                                      : target_names{};
}

target_names defended_names(const standin_table& table, const relay_policy& policy, std::size_t target,
                            std::int64_t now_ms) {
  if (target >= policy.target_count)
    return {};
  // (Read for every query heard, for every target on its interface:
  // filtered in place, with no second copy.)
  target_names out = held_names(table, policy, target, now_ms);
  const standin_slot& slot = table.slots[target];
  // Its addresses that no other card has claimed alone: those its
  // names stand for, and its link-local one to answer from.
  out.v6_count = 0;
  for (const address6_entry& e : slot.v6) {
    if (!standing_in6(slot, e, now_ms))
      continue;
    if (out.v6_count < out.v6.size() && named6(e, now_ms))
      out.v6[out.v6_count++] = e.address;
    if (!out.has_link_local6 && is_link_local6(e.address)) {
      out.link_local6 = e.address;
      out.has_link_local6 = true;
    }
  }
  return out;
}

target_names standin_names(const standin_table& table, const relay_policy& policy, std::size_t target,
                           std::int64_t now_ms) {
  if (target >= policy.target_count || !standing_in(table.slots[target]))
    return {};
  target_names out = defended_names(table, policy, target, now_ms);
  drop_claimed(out, table.slots[target], now_ms);
  return out;
}

void drop_claimed(target_names& out, const standin_slot& slot, std::int64_t now_ms) {
  // The names and services no other card claims, in their order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.count; ++i)
    if (!yield_holds(slot.names_claimed_ms[out.held[i]], now_ms)) {
      if (kept != i) {
        out.names[kept] = out.names[i];
        out.ttl[kept] = out.ttl[i];
        out.held[kept] = out.held[i];
      }
      ++kept;
    }
  out.count = kept;
  kept = 0;
  for (std::size_t i = 0; i < out.service_count; ++i)
    if (!yield_holds(slot.services_claimed_ms[out.service_held[i]], now_ms)) {
      out.services[kept] = out.services[i];
      out.service_held[kept++] = out.service_held[i];
    }
  out.service_count = kept;
}

namespace {

// Where a record the slot does not hold goes (`empty`: each place's
// emptiness, `learnt_ms`: when each was last announced): an empty
// place, else one forgotten, else the one announced longest ago, but
// never one the machine announced since it last woke (`since_ms`):
// that is what it is now, and a new record (a forger's burst of them
// among others) does not push it out.  `learnt_ms.size()`: none gives
// way, and the record is not learnt.
std::size_t free_place(std::span<const bool> empty, std::span<const std::int64_t> learnt_ms, std::int64_t since_ms,
                       std::int64_t now_ms) {
  std::size_t at = learnt_ms.size();
  for (std::size_t k = 0; k < learnt_ms.size(); ++k) {
    if (empty[k] || now_ms - learnt_ms[k] > kLearntMs)
      return k;
    if (learnt_ms[k] < since_ms && (at == learnt_ms.size() || learnt_ms[k] < learnt_ms[at]))
      at = k;
  }
  return at;
}

}  // namespace

bool learn_names(standin_table& table, const relay_policy& policy, std::size_t target,
                 std::span<const announced_name> names, std::int64_t now_ms) {
  standin_slot& slot = table.slots[target];
  const standin_rule& rule = policy.targets[target].standin;
  bool fresh = false;
  for (const announced_name& n : names) {
    if (std::any_of(rule.names.begin(), rule.names.begin() + static_cast<long>(rule.name_count),
                    [&](const std::array<char, 64>& w) { return w == n.name; }))
      continue;
    // Its place: the name's own, else a free one.
    std::size_t at = kMaxNames;
    for (std::size_t k = 0; k < kMaxNames && at == kMaxNames; ++k)
      if (slot.learnt_names[k].name == n.name)
        at = k;
    if (at == kMaxNames) {
      std::array<bool, kMaxNames> empty{};
      for (std::size_t k = 0; k < kMaxNames; ++k)
        empty[k] = slot.learnt_names[k].name[0] == '\0';
      at = free_place(empty, slot.learnt_names_ms, awake_since(slot), now_ms);
    }
    if (at == kMaxNames)
      continue;
    fresh = fresh || slot.learnt_names[at].name != n.name;
    if (slot.learnt_names[at].name != n.name)
      slot.names_claimed_ms[kMaxNames + at] = INT64_MIN / 2;
    slot.learnt_names[at] = n;
    slot.learnt_names_ms[at] = now_ms;
  }
  if (fresh)
    ++table.changes;
  return fresh;
}

void learn_services(standin_table& table, std::size_t target, std::span<const dns_service> services,
                    std::int64_t now_ms, std::span<bool> fresh) {
  standin_slot& slot = table.slots[target];
  for (std::size_t i = 0; i < services.size() && i < fresh.size(); ++i) {
    const dns_service& n = services[i];
    // Its place: the instance's own, else a free one.
    std::size_t at = kMaxServices;
    for (std::size_t k = 0; k < kMaxServices && at == kMaxServices; ++k)
      if (slot.learnt_services[k].instance == n.instance)
        at = k;
    if (at == kMaxServices) {
      std::array<bool, kMaxServices> empty{};
      for (std::size_t k = 0; k < kMaxServices; ++k)
        empty[k] = slot.learnt_services[k].instance.length == 0;
      at = free_place(empty, slot.learnt_services_ms, awake_since(slot), now_ms);
    }
    fresh[i] = false;
    if (at == kMaxServices)
      continue;
    dns_service& held = slot.learnt_services[at];
    fresh[i] = !(held.instance == n.instance) || held.port != n.port;
    if (!(held.instance == n.instance))
      slot.services_claimed_ms[at] = INT64_MIN / 2;
    if (fresh[i])
      ++table.changes;
    held = n;
    slot.learnt_services_ms[at] = now_ms;
  }
}

void learn_named_addresses(standin_table& table, std::size_t target, std::span<const ip_address> addresses,
                           std::int64_t now_ms) {
  for (const ip_address& a : addresses)
    if (name_address6(table.slots[target].v6, a, now_ms))
      ++table.changes;
}

namespace {

// A claim to the `held`th of `claimed_ms` (a slot's names' or
// services' claim times), heard now: true when none held it, to be said.
bool take_claim(standin_table& table, standin_slot& slot, std::span<std::int64_t> claimed_ms, std::size_t held,
                const mac_address& by, std::int64_t now_ms) {
  if (held >= claimed_ms.size())
    return false;
  const bool held_already = yield_holds(claimed_ms[held], now_ms);
  claimed_ms[held] = now_ms;
  slot.claims_end_ms = first_yield_end(slot, now_ms);
  if (held_already)
    return false;
  slot.names_claimed_by = by;
  ++table.changes;
  return true;
}

}  // namespace

bool yield_service(standin_table& table, std::size_t target, std::size_t held, const mac_address& by,
                   std::int64_t now_ms) {
  standin_slot& slot = table.slots[target];
  return take_claim(table, slot, slot.services_claimed_ms, held, by, now_ms);
}

bool yield_name(standin_table& table, std::size_t target, std::size_t held, const mac_address& by,
                std::int64_t now_ms) {
  standin_slot& slot = table.slots[target];
  return take_claim(table, slot, slot.names_claimed_ms, held, by, now_ms);
}

bool may_answer_names(standin_table& table, const relay_policy& policy, const rate_limiter& limits,
                      const mac_address& asker, std::int64_t now_ms) {
  return take_own_answer(table.answers, policy.answers, card_key(asker), limits.hash_key, now_ms);
}
