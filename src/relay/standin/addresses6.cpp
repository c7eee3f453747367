// SPDX-License-Identifier: MIT
#include "relay/standin/addresses6.hpp"

#include <algorithm>

namespace {

// The entry that holds `a`, expired or not; null when none does.
address6_entry* holding(addresses6& table, const ip_address& a) {
  const auto e = std::find_if(table.begin(), table.end(),
                              [&a](const address6_entry& x) { return x.used && x.address == a; });
  return e != table.end() ? &*e : nullptr;
}

}  // namespace

bool current6(const address6_entry& e, std::int64_t now_ms) {
  return e.used && (!e.learnt || now_ms - e.seen_ms < kLearntMs);
}

void write_addresses6(addresses6& table, const ip_address* written, std::size_t count) {
  addresses6 learnt{};
  std::size_t kept = 0;
  for (const address6_entry& e : table)
    if (e.used && e.learnt && std::find(written, written + count, e.address) == written + count)
      learnt[kept++] = e;
  table = {};
  std::size_t n = 0;
  for (std::size_t i = 0; i < count && n < table.size(); ++i) {
    table[n].address = written[i];
    table[n++].used = true;
  }
  for (std::size_t i = 0; i < kept && n < table.size(); ++i)
    table[n++] = learnt[i];
}

bool learn_address6(addresses6& table, const ip_address& a, std::int64_t now_ms) {
  if (!unicast6(a))
    return false;
  if (address6_entry* e = holding(table, a); e != nullptr) {
    const bool again = e->learnt && now_ms - e->seen_ms >= kLearntMs;
    e->seen_ms = now_ms;
    if (again)
      e->claimed_ms = INT64_MIN / 2;
    return again;
  }
  // In place of a free or expired entry, else of the learnt one used
  // longest ago; never of a written one.
  address6_entry* place = nullptr;
  for (address6_entry& e : table) {
    if (!current6(e, now_ms)) {
      place = &e;
      break;
    }
    if (e.learnt && (place == nullptr || e.seen_ms < place->seen_ms))
      place = &e;
  }
  if (place == nullptr)
    return false;
  *place = address6_entry{};
  place->address = a;
  place->used = true;
  place->learnt = true;
  place->seen_ms = now_ms;
  return true;
}

address6_entry* find_address6(addresses6& table, const ip_address& a, std::int64_t now_ms) {
  address6_entry* e = holding(table, a);
  return e != nullptr && current6(*e, now_ms) ? e : nullptr;
}

bool claimed6(const address6_entry& e, std::int64_t now_ms, std::int64_t quiet_ms) {
  return now_ms - e.claimed_ms < quiet_ms;
}

bool named6(const address6_entry& e, std::int64_t now_ms) {
  return current6(e, now_ms) && (!e.learnt || now_ms - e.named_ms <= kLearntMs);
}

bool name_address6(addresses6& table, const ip_address& a, std::int64_t now_ms) {
  address6_entry* e = find_address6(table, a, now_ms);
  if (e == nullptr || !e->learnt)
    return false;
  const bool fresh = !named6(*e, now_ms);
  e->named_ms = now_ms;
  return fresh;
}
