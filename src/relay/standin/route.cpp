// SPDX-License-Identifier: MIT
#include "relay/standin/route.hpp"

namespace {

// Its source and sequence number: a port that the host forwards by
// NAT gives it another destination on its way through.
bool same_attempt(const routed_arrival& a, const segment_frame& syn) {
  return a.seq == syn.seq && a.source_port == syn.source_port && a.source == syn.source_ip;
}

}  // namespace

void remember_arrival(routed_arrivals& table, const segment_frame& syn, int interface, bool link_header,
                      std::int64_t now_ms) {
  routed_arrival& a = table.kept[table.next];
  if (now_ms - a.at_ms <= kArrivalMs)
    table.lost_ms = now_ms;
  table.next = (table.next + 1) % table.kept.size();
  a.source = syn.source_ip;
  a.dest = syn.dest_ip;
  a.source_port = syn.source_port;
  a.dest_port = syn.dest_port;
  a.seq = syn.seq;
  a.interface = interface;
  a.link_header = link_header;
  a.from = syn.from;
  a.at_ms = now_ms;
}

const routed_arrival* find_arrival(const routed_arrivals& table, const segment_frame& syn, std::int64_t now_ms) {
  // The newest first: a retransmission's own arrival, not its first's.
  const std::size_t n = table.kept.size();
  for (std::size_t k = 1; k <= n; ++k) {
    const routed_arrival& a = table.kept[(table.next + n - k) % n];
    if (now_ms - a.at_ms > kArrivalMs)
      return nullptr;  // older ones are older still
    if (same_attempt(a, syn))
      return &a;
  }
  return nullptr;
}

leaving_syn where_from(const routed_arrivals& table, const segment_frame& syn, std::int64_t now_ms) {
  const routed_arrival* a = find_arrival(table, syn, now_ms);
  return {a, a == nullptr && now_ms - table.lost_ms <= kArrivalMs};
}

void arrivals_unheard(routed_arrivals& table, std::int64_t now_ms) {
  table.lost_ms = now_ms;
}
