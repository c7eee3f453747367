// SPDX-License-Identifier: MIT
#include "relay/standin/state.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "relay/forward/decide.hpp"
#include "lib/wire/arp.hpp"

bool listed_port(const standin_rule& r, std::uint16_t port) {
  for (std::size_t i = 0; i < r.port_count; ++i)
    if (r.ports[i] == port)
      return true;
  return false;
}

namespace {

template <std::size_t N>
bool marked(const std::array<std::uint64_t, 64>& bits, const std::array<std::uint8_t, N>& octets) {
  return standin_marked(bits, octets);
}

template <std::size_t N>
void mark(std::array<std::uint64_t, 64>& bits, const std::array<std::uint8_t, N>& octets) {
  const std::size_t b = standin_bit_of(octets);
  bits[b / 64] |= std::uint64_t{1} << (b % 64);
}

bool same_place(const standin_slot& slot, const relay_target& t) {
  return slot.used && slot.mac == t.mac && slot.address == t.standin.address &&
         std::strncmp(slot.interface.data(), t.interface.data(), slot.interface.size()) == 0;
}

}  // namespace

namespace {

// A change of phase; what is shown changes with a conclusion, not with
// the probing that leads to one.  What the last conclusion announces
// goes on until the next: an awake target's frames, and its answers to
// the probes that ask whether it still is, enter awake again, and must
// not cancel its hand-back's repeats.
void enter(standin_table& table, standin_slot& slot, standin_phase phase, std::int64_t now_ms) {
  const auto up = [](standin_phase p) { return p == standin_phase::awake || p == standin_phase::probing; };
  if (!up(phase) || !up(slot.phase))
    slot.announcements = 0;
  slot.phase = phase;
  slot.pending_count = 0;
  slot.pending_overflow = false;
  if (phase != standin_phase::probing && phase != slot.shown) {
    slot.shown = phase;
    slot.since_ms = now_ms;
    ++table.changes;
  }
}

}  // namespace

bool standing_in(const standin_slot& slot) {
  return slot.used && slot.phase == standin_phase::asleep;
}

void standin_relayed(standin_table& table, std::size_t target, const ip_address& client) {
  standin_slot& slot = table.slots[target];
  if (!slot.used)
    return;
  slot.wake_sent = true;
  slot.wake_for = client;
}

bool standing_in6(const standin_slot& slot, const address6_entry& e, std::int64_t now_ms) {
  return standing_in(slot) && current6(e, now_ms) && !claimed6(e, now_ms, kConflictQuietMs);
}

void standin_adopt(standin_table& table, const relay_policy& policy, std::int64_t now_ms, bool forget_conflicts) {
  const std::array<standin_slot, 256> old = table.slots;
  table.next_ms = now_ms;  // the next round looks at every slot
  table.macs = {};
  table.addresses = {};
  for (std::size_t i = 0; i < table.slots.size(); ++i) {
    standin_slot& slot = table.slots[i];
    slot = standin_slot{};
    if (i >= policy.target_count || !policy.targets[i].standin.on)
      continue;
    const relay_target& t = policy.targets[i];
    mark(table.macs, t.mac);
    mark(table.addresses, t.standin.address);
    mark(table.addresses, mapped_v4(t.standin.address));
    for (std::size_t k = 0; k < t.standin.address6_count; ++k)
      mark(table.addresses, t.standin.address6[k]);
    const auto kept = std::find_if(old.begin(), old.end(), [&t, forget_conflicts](const standin_slot& before) {
      return same_place(before, t) && (!forget_conflicts || before.phase != standin_phase::conflict);
    });
    if (kept != old.end()) {
      slot = *kept;
    } else {
      slot.used = true;
      slot.mac = t.mac;
      slot.address = t.standin.address;
      std::memcpy(slot.interface.data(), t.interface.data(), slot.interface.size());
      slot.phase = standin_phase::probing;
      slot.since_ms = now_ms;
      slot.next_probe_ms = now_ms;
      slot.last_seen_ms = now_ms;
    }
    // The written ones as the policy has them now; those learnt kept
    // (and still told apart by the filter's bits).
    write_addresses6(slot.v6, t.standin.address6.data(), t.standin.address6_count);
    for (const address6_entry& e : slot.v6)
      if (e.used)
        mark(table.addresses, e.address);
  }
  ++table.changes;
}

void standin_follow(standin_table& table, std::size_t target, int index, std::int64_t now_ms) {
  standin_slot& slot = table.slots[target];
  if (!slot.used || slot.interface_index == index)
    return;
  const bool first = slot.interface_index == 0 && slot.phase == standin_phase::probing && slot.probes == 0;
  slot.interface_index = index;
  if (first || slot.phase == standin_phase::conflict)
    return;
  // Learnt again: shown as such until concluded.
  slot.phase = slot.shown = standin_phase::probing;
  slot.announcements = 0;
  slot.pending_count = 0;
  slot.pending_overflow = false;
  slot.since_ms = now_ms;
  ++table.changes;
  slot.probes = 0;
  slot.woken = false;
  slot.wake_sent = false;
  slot.next_probe_ms = now_ms;
  slot.last_seen_ms = now_ms;
  table.next_ms = now_ms;
}

namespace {

bool watched(const standin_slot& slot, std::int64_t now_ms) {
  return (slot.woken && now_ms - slot.woken_ms < kWatchMs) || now_ms - slot.answered_ms < kWatchMs;
}

// The next probe of a sleeping target within the second.
void watch(standin_table& table, standin_slot& slot, std::int64_t now_ms) {
  const std::int64_t at = now_ms + kWatchProbeMs;
  if (slot.next_probe_ms > at)
    slot.next_probe_ms = at;
  if (table.next_ms > at)
    table.next_ms = at;
}

// Whether a probe went unanswered (the last, or the one before it while
// the last is out), and nothing was heard from its card since (for an
// IPv6 address `e`: nor from a claimant).  A machine that wakes says so
// on the link (its announcements, its own requests), which ends standing
// in; one that woke without a word answers the probe out, or the one
// each answer draws within the second.
bool confirmed(const standin_slot& slot, std::int64_t now_ms, const address6_entry* e = nullptr) {
  const std::int64_t unanswered = now_ms - slot.probed_ms >= kConfirmWaitMs ? slot.probed_ms : slot.prior_probed_ms;
  return slot.last_seen_ms < unanswered && (e == nullptr || e->claimed_ms < unanswered);
}

void probe_sent(standin_slot& slot, std::int64_t now_ms) {
  slot.prior_probed_ms = slot.probed_ms;
  slot.probed_ms = now_ms;
}

// Whether `asker` waits for its answer already.
bool waiting(const standin_slot& slot, const standin_asker& asker) {
  const auto end = slot.pending.begin() + static_cast<long>(slot.pending_count);
  return std::any_of(slot.pending.begin(), end, [&asker](const standin_asker& a) { return a == asker; });
}

// An answer kept until a probe sent now (unless one is out already) has
// had kConfirmWaitMs to be answered.
void ask_first(standin_table& table, standin_slot& slot, const standin_asker& asker, std::int64_t now_ms) {
  const bool out = now_ms - slot.probed_ms < kConfirmWaitMs;
  if (slot.pending_count == 0)
    slot.pending_at_ms = (out ? slot.probed_ms : now_ms) + kConfirmWaitMs;
  if (slot.pending_count < slot.pending.size())
    slot.pending[slot.pending_count++] = asker;
  if (!out)
    slot.next_probe_ms = now_ms;
  table.next_ms = std::min(table.next_ms, out ? slot.pending_at_ms : now_ms);
}

// The first announcement goes with the change itself; the rest follow.
void announce_later(standin_table& table, standin_slot& slot, std::int64_t now_ms) {
  slot.announcements = kAnnouncements - 1;
  slot.next_announce_ms = now_ms + kAnnounceGapMs;
  if (table.next_ms > slot.next_announce_ms)
    table.next_ms = slot.next_announce_ms;
}

// A frame from the stand-in's own address, heard from the wire: not the
// relay's (its own are not heard).  Said once, with the first target
// stood in for on that interface, then again only after a quiet spell.
standin_verdict spoofed(standin_table& table, const relay_policy& policy, const char* in, std::int64_t now_ms) {
  const bool quiet = now_ms >= table.spoofed_until_ms;
  table.spoofed_until_ms = now_ms + kSpoofHoldMs;
  standin_verdict v{};
  for (std::size_t i = 0; i < policy.target_count; ++i) {
    if (!table.slots[i].used || std::strcmp(policy.targets[i].interface.data(), in) != 0)
      continue;
    // (Only that interface's targets: the stand-in's address is its own.)
    table.slots[i].spoofed_until_ms = now_ms + kSpoofHoldMs;
    if (quiet && v.act == standin_act::none)
      v = {standin_act::spoofed, i};
  }
  return v;
}

// This host's own ARP request for a target it stands in for: the
// relay cannot answer its own host, so the host's neighbour entry is
// missing (deleted at run time, say), and a routed client gets "No
// route to host".  Said once a target.
standin_verdict host_asks(standin_table& table, const relay_policy& policy, const segment_frame& frame,
                          const char* in, std::int64_t now_ms) {
  const bool arp = frame.kind == link_kind::arp && frame.op == kArpRequest && frame.sender_ip != ipv4_address{};
  const bool nd = frame.kind == link_kind::solicit && frame.source_ip != ip_address{} && !frame.nd_nonce;
  if (!frame.from_host || (!arp && !nd))
    return {};
  for (std::size_t i = 0; i < policy.target_count; ++i) {
    standin_slot& slot = table.slots[i];
    const relay_target& t = policy.targets[i];
    if (!standing_in(slot) || slot.host_asked || std::strcmp(t.interface.data(), in) != 0)
      continue;
    const address6_entry* e = nd ? find_address6(slot.v6, frame.nd_target, now_ms) : nullptr;
    if (arp ? frame.target_ip != t.standin.address : e == nullptr)
      continue;
    slot.host_asked = true;
    standin_verdict v{standin_act::host_asks, i};
    v.address6 = e != nullptr ? static_cast<int>(e - slot.v6.data()) : -1;
    return v;
  }
  return {};
}

// The claim's end: once its claimant has been quiet, the address is
// asked for again (a claimant that holds it answers, and the conflict
// goes on, unsaid).
void conflict_quiet_at(standin_table& table, const standin_slot& slot) {
  const std::int64_t at = slot.claimed_ms + kConflictQuietMs;
  if (table.next_ms > at)
    table.next_ms = at;
}

// A connection attempt that may not wake the target.  A client sends its
// SYN again (1, 3, 7 s on) while no answer comes: one line for them all,
// within kRewakeMs of the first.
standin_verdict refuse(standin_table& table, const relay_policy& policy, const rate_limiter& limits,
                       const segment_frame& frame, standin_act act, std::size_t target, std::int64_t now_ms) {
  standin_verdict v{act, target};
  v.reset = (!frame.outgoing || frame.routed) &&
            take_answer(table.resets, policy.answers, frame.source_ip, limits.hash_key, now_ms);
  v.told = std::none_of(table.refused.begin(), table.refused.end(), [&frame, now_ms](const refused_attempt& r) {
    return r.source == frame.source_ip && r.source_port == frame.source_port && r.port == frame.dest_port &&
           now_ms - r.at_ms < kRewakeMs;
  });
  if (!v.told)
    return v;
  table.refused[table.refused_next] = {frame.source_ip, frame.source_port, frame.dest_port, now_ms};
  table.refused_next = (table.refused_next + 1) % table.refused.size();
  return v;
}

// A request for a sleeping target's address from `asker` (ARP, or a
// neighbour solicitation), within the answers' budget for its card:
// answered now when its last probe went unanswered (`confirmed`),
// else (a probe out now) answered only if that goes unanswered
// (steps_due).  Nothing when its answer is on its way already, or
// there is no room to keep one (it asks again within the second).
standin_verdict answer_or_ask(standin_table& table, const relay_policy& policy, const rate_limiter& limits,
                              standin_slot& slot, const standin_asker& asker, bool confirmed_now, std::size_t target,
                              std::int64_t now_ms) {
  if (!confirmed_now && waiting(slot, asker))
    return {};
  if (!confirmed_now && slot.pending_count == slot.pending.size()) {
    // More ask than can wait (a flood from ever new cards, a genuine
    // client among them): should the probe go unanswered, the address is
    // announced to all, which gives every asker waiting its answer.
    slot.pending_overflow = true;
    return {};
  }
  if (!take_own_answer(table.answers, policy.answers, card_key(asker.mac), limits.hash_key, now_ms))
    return {standin_act::unanswered, target};
  watch(table, slot, now_ms);
  if (!confirmed_now) {
    ask_first(table, slot, asker, now_ms);
    return {standin_act::none, target};
  }
  slot.answered_ms = now_ms;
  ++slot.answers;
  ++table.changes;
  return {standin_act::answer, target};
}

// What the target's own card says of its IPv6 addresses: the source it
// sends from, the address its duplicate address detection asks for
// (from ::), the one it advertises.  Learnt, and told apart by the
// filter's bits from then on.
void learn_from_target(standin_table& table, standin_slot& slot, const segment_frame& frame, std::int64_t now_ms) {
  if (!frame.v6)
    return;
  const bool names = (frame.kind == link_kind::solicit && frame.source_ip == ip_address{}) ||
                     frame.kind == link_kind::advert;
  for (const ip_address& a : {frame.source_ip, names ? frame.nd_target : ip_address{}}) {
    if (!unicast6(a))
      continue;
    if (learn_address6(slot.v6, a, now_ms))
      ++table.changes;
    mark(table.addresses, a);
  }
}

// Whether `frame`, from the target's own card, answers the probe sent
// last: an ARP reply for its address, or an advertisement of one of its
// IPv6 addresses (`about6`), soon after it.
bool answers_probe(const standin_slot& slot, const segment_frame& frame, const ipv4_address& address,
                   const address6_entry* about6, std::int64_t now_ms) {
  const bool answer = (frame.kind == link_kind::arp && frame.op == kArpReply && frame.sender_ip == address) ||
                      (frame.kind == link_kind::advert && about6 != nullptr);
  return answer && now_ms >= slot.probed_ms && now_ms - slot.probed_ms <= kProbeAnsweredMs;
}

// The target's IPv6 address another card claims by `frame` (not the
// target's: that is past): one it advertises, or one it sends from.
address6_entry* claimed_address6(const segment_frame& frame, address6_entry* about6, address6_entry* from6) {
  if (!frame.v6)
    return nullptr;
  if (frame.kind == link_kind::advert && about6 != nullptr)
    return about6;
  return from6;
}

// A neighbour solicitation for one of a sleeping target's IPv6
// addresses: answered as an ARP request is (the same budget, the same
// probe first), to the card that asked as its frame says, never to one
// its own link-layer option does not match (a reflection), nor to a
// group.  One from :: (another host's duplicate address detection) is
// answered too, to everyone as RFC 4862 has it: the address is taken.
standin_verdict solicited(standin_table& table, const relay_policy& policy, const rate_limiter& limits,
                          standin_slot& slot, const address6_entry& e, const segment_frame& frame, std::size_t target,
                          std::int64_t now_ms) {
  if (!standing_in6(slot, e, now_ms) || (frame.nd_has_mac && frame.nd_mac != frame.from) || (frame.from[0] & 1) != 0)
    return {};
  standin_asker asker;
  asker.mac = frame.from;
  asker.v6 = true;
  asker.ip6 = frame.source_ip;
  asker.target6 = e.address;
  standin_verdict v = answer_or_ask(table, policy, limits, slot, asker, confirmed(slot, now_ms, &e), target, now_ms);
  if (v.act == standin_act::answer)
    v.address6 = static_cast<int>(&e - slot.v6.data());
  return v;
}

// What kind of frame it is, as the tests below ask.
struct frame_kinds {
  bool arp = false;
  bool syn = false;
  bool nd = false;  // a solicitation or an advertisement
};

frame_kinds kinds_of(const segment_frame& frame) {
  return {frame.kind == link_kind::arp, frame.kind == link_kind::tcp_syn,
          frame.kind == link_kind::solicit || frame.kind == link_kind::advert};
}

// Whether the filter's bits leave the frame possibly about a target:
// most frames on a busy link are about none.
bool may_concern_targets(const standin_table& table, const segment_frame& frame, const frame_kinds& k) {
  return marked(table.macs, frame.from) ||
         (k.arp && (marked(table.addresses, frame.sender_ip) || marked(table.addresses, frame.target_ip))) ||
         (k.syn && marked(table.addresses, frame.dest_ip)) || (k.nd && marked(table.addresses, frame.nd_target)) ||
         (frame.v6 && marked(table.addresses, frame.source_ip));
}

// Whether the frame is about target `t` (its card, or one of its
// addresses: `about6` and `from6` over IPv6).
bool about_target(const relay_target& t, const segment_frame& frame, const frame_kinds& k,
                  const address6_entry* about6, const address6_entry* from6) {
  const ipv4_address& address = t.standin.address;
  return frame.from == t.mac || (k.arp && (frame.sender_ip == address || frame.target_ip == address)) ||
         (k.syn && !frame.v6 && frame.dest_ip == mapped_v4(address)) || about6 != nullptr || from6 != nullptr;
}

// A frame from the target's card during an early round: an answer to
// a probe ends the round (awake); any other (a sleeping machine's last
// words: a group left, its goodbye again) leaves the round as it was,
// its count and its next probe, so that it concludes kProbes probes
// after it began, whatever the machine says meanwhile that is no answer.
void early_round_goes_on(standin_table& table, standin_slot& slot, bool answered, unsigned probes,
                         std::int64_t now_ms) {
  if (!slot.early_round)
    return;
  if (answered || now_ms - slot.early_ms >= kEarlyGapMs) {
    slot.early_round = false;
    return;
  }
  slot.phase = standin_phase::probing;
  slot.probes = probes;
  table.next_ms = std::min(table.next_ms, slot.next_probe_ms);
}

// Whether `frame`, from another card, asks for the target's address:
// an ARP request for it, or a solicitation for one of its IPv6 ones.
bool asks_for_target(const segment_frame& frame, const frame_kinds& k, const ipv4_address& address,
                     const address6_entry* about6) {
  return (k.arp && frame.op == kArpRequest && frame.target_ip == address && frame.sender_ip != address) ||
         (frame.kind == link_kind::solicit && about6 != nullptr);
}

// This host's own request for an awake target (for a client it routes):
// a reason to probe it early, as a client's on the segment is.
void host_requests(standin_table& table, const relay_policy& policy, const segment_frame& frame,
                   const frame_kinds& k, const char* in, std::int64_t now_ms) {
  for (std::size_t i = 0; i < policy.target_count; ++i) {
    standin_slot& slot = table.slots[i];
    if (!slot.used || !request_may_probe(slot, now_ms) || std::strcmp(policy.targets[i].interface.data(), in) != 0)
      continue;
    const address6_entry* about6 = frame.v6 && k.nd ? find_address6(slot.v6, frame.nd_target, now_ms) : nullptr;
    if (asks_for_target(frame, k, policy.targets[i].standin.address, about6))
      (void)probe_early(table, i, early_reason::request, now_ms);
  }
}

// The target's own card heard: awake, from its first frame on; its own
// card voids a claim.  Handed back when the relay stood in for it.
standin_verdict target_heard(standin_table& table, const relay_policy& policy, standin_slot& slot,
                             const relay_target& t, const segment_frame& frame, const address6_entry* about6,
                             std::size_t target, std::int64_t now_ms) {
  learn_from_target(table, slot, frame, now_ms);
  const bool answered = answers_probe(slot, frame, t.standin.address, about6, now_ms);
  if (answered)
    slot.probe_answered_ms = now_ms;
  const bool was = standing_in(slot);
  const unsigned probes = slot.probes;
  enter(table, slot, standin_phase::awake, now_ms);
  slot.last_seen_ms = now_ms;
  slot.probes = 0;
  slot.woken = false;
  const std::int64_t at = now_ms + (slot.quick ? kRegisteredQuietMs : static_cast<std::int64_t>(policy.asleep_after) * 1000);
  table.next_ms = at < table.next_ms ? at : table.next_ms;
  early_round_goes_on(table, slot, answered, probes, now_ms);
  if (!was)
    return {standin_act::none, target};
  announce_later(table, slot, now_ms);
  slot.names_claimed_ms = never_claimed<kMaxHeldNames>();  // (its own stack defends them now)
  slot.services_claimed_ms = never_claimed<kMaxServices>();
  slot.claims_end_ms = INT64_MAX;
  slot.quick = false;
  standin_verdict back{standin_act::hand_back, target};
  back.woken_for = slot.wake_sent ? &slot.wake_for : nullptr;
  slot.wake_sent = false;
  return back;
}

// Another card says the address is its own: a conflict, or an address
// that moved.  Either way not the relay's to answer for.  Said once a
// conflict: a claim heard while it lasts (the claimant answering the
// probes after a quiet spell among them) goes on with it unsaid.
standin_verdict address_taken(standin_table& table, standin_slot& slot, const segment_frame& frame,
                              std::size_t target, std::int64_t now_ms) {
  const bool again = slot.phase == standin_phase::conflict || slot.shown == standin_phase::conflict;
  enter(table, slot, standin_phase::conflict, now_ms);
  slot.claimed_by = frame.sender_mac;
  slot.claimed_ms = now_ms;
  conflict_quiet_at(table, slot);
  return {again ? standin_act::none : standin_act::conflict, target};
}

// Another card says one of its IPv6 addresses is its own: that address
// is not the relay's to answer for while the claimant speaks (said once
// a claim), the others stay.
standin_verdict address6_taken(standin_table& table, const standin_slot& slot, address6_entry& claimed,
                               const segment_frame& frame, std::size_t target, std::int64_t now_ms) {
  const bool again = claimed6(claimed, now_ms, kConflictQuietMs);
  claimed.claimed_ms = now_ms;
  claimed.claimed_by = frame.from;
  ++table.changes;
  standin_verdict v{again ? standin_act::none : standin_act::conflict, target};
  v.address6 = static_cast<int>(&claimed - slot.v6.data());
  return v;
}

// An ARP request for a sleeping target's address: answered to the card
// that asked, as its frame says: never to an address the frame's own
// source does not match (a reflection), nor to a group.
standin_verdict arp_asked(standin_table& table, const relay_policy& policy, const rate_limiter& limits,
                          standin_slot& slot, const segment_frame& frame, const mac_address& own, std::size_t target,
                          std::int64_t now_ms) {
  if (frame.sender_mac != frame.from || (frame.sender_mac[0] & 1) != 0 || frame.sender_mac == own)
    return {};
  return answer_or_ask(table, policy, limits, slot, {frame.sender_mac, frame.sender_ip}, confirmed(slot, now_ms),
                       target, now_ms);
}

// A connection attempt to a sleeping target: it wakes the target when
// its port is listed, its source may wake it, and the rates allow.
standin_verdict connection_tried(standin_table& table, const relay_policy& policy, rate_limiter& limits,
                                 standin_slot& slot, const relay_target& t, const segment_frame& frame,
                                 const char* in, const mac_address& own, std::size_t target, std::int64_t now_ms,
                                 const attempt_place* arrived) {
  // Heard from the wire: only one sent to the stand-in's own card, as
  // the target's would take it (not to a group, nor to another card),
  // and not from the target's own address.
  if ((!frame.outgoing && frame.to != own) || frame.source_ip == frame.dest_ip)
    return {};
  if (!listed_port(t.standin, frame.dest_port))
    return refuse(table, policy, limits, frame, standin_act::unlisted_port, target, now_ms);
  const source_key source = frame.source_ip;
  if (!may_wake(policy, t, source, arrived != nullptr ? *arrived : attempt_place{in, {}}))
    return refuse(table, policy, limits, frame, standin_act::denied_source, target, now_ms);
  if (slot.woken && now_ms - slot.woken_ms < kRewakeMs)
    return {standin_act::waking, target};
  if (take_tokens(limits, source, t.mac, now_ms) != limit_verdict::pass)
    return {standin_act::rate_limited, target};
  slot.woken = true;
  slot.woken_ms = now_ms;
  ++slot.wakes;
  slot.woken_by = frame.source_ip;
  slot.woken_by_port = frame.source_port;
  slot.woken_port = frame.dest_port;
  slot.wake_sent = true;
  slot.wake_for = frame.source_ip;
  ++table.changes;
  watch(table, slot, now_ms);
  return {standin_act::wake, target};
}

}  // namespace

standin_verdict frame_verdict(standin_table& table, const relay_policy& policy, rate_limiter& limits,
                              const segment_frame& frame, const char* in, const mac_address& own,
                              std::int64_t now_ms, const attempt_place* arrived) {
  const frame_kinds k = kinds_of(frame);
  if (frame.outgoing && (k.arp || k.nd)) {
    host_requests(table, policy, frame, k, in, now_ms);
    return host_asks(table, policy, frame, in, now_ms);
  }
  if (frame.from == own)
    return spoofed(table, policy, in, now_ms);
  if (!may_concern_targets(table, frame, k))
    return {};
  for (std::size_t i = 0; i < policy.target_count; ++i) {
    const relay_target& t = policy.targets[i];
    standin_slot& slot = table.slots[i];
    // The cheap tests first, the interface's name only for those left.
    if (!slot.used)  // (used: the policy's target stands in)
      continue;
    const ipv4_address& address = t.standin.address;
    // Over IPv6: the address it is about (asked for, advertised, sent
    // to), and the one it comes from.
    address6_entry* about6 = !frame.v6 ? nullptr
                             : k.nd    ? find_address6(slot.v6, frame.nd_target, now_ms)
                             : k.syn   ? find_address6(slot.v6, frame.dest_ip, now_ms)
                                       : nullptr;
    address6_entry* from6 = frame.v6 ? find_address6(slot.v6, frame.source_ip, now_ms) : nullptr;
    if (!about_target(t, frame, k, about6, from6) || std::strcmp(t.interface.data(), in) != 0)
      continue;
    if (frame.from == t.mac)
      return target_heard(table, policy, slot, t, frame, about6, i, now_ms);
    if (k.arp && frame.sender_ip == address && frame.sender_mac != t.mac && frame.sender_mac != own &&
        frame.from != own)
      return address_taken(table, slot, frame, i, now_ms);
    if (address6_entry* claimed = claimed_address6(frame, about6, from6); claimed != nullptr)
      return address6_taken(table, slot, *claimed, frame, i, now_ms);
    if (request_may_probe(slot, now_ms) && asks_for_target(frame, k, address, about6))
      (void)probe_early(table, i, early_reason::request, now_ms);
    if (!standing_in(slot))
      continue;
    if (frame.kind == link_kind::solicit && about6 != nullptr)
      return solicited(table, policy, limits, slot, *about6, frame, i, now_ms);
    if (k.arp && frame.op == kArpRequest && frame.target_ip == address)
      return arp_asked(table, policy, limits, slot, frame, own, i, now_ms);
    if (k.syn && (frame.v6 ? about6 != nullptr && standing_in6(slot, *about6, now_ms)
                           : frame.dest_ip == mapped_v4(address)))
      return connection_tried(table, policy, limits, slot, t, frame, in, own, i, now_ms, arrived);
  }
  return {};
}

std::size_t steps_due(standin_table& table, const relay_policy& policy, std::int64_t now_ms,
                      std::span<standin_timer> out) {
  if (now_ms < table.next_ms)
    return 0;
  const std::int64_t silence = static_cast<std::int64_t>(policy.asleep_after) * 1000;
  std::size_t n = 0;
  std::int64_t next = INT64_MAX;
  for (std::size_t i = 0; i < policy.target_count && i < table.slots.size(); ++i) {
    standin_slot& slot = table.slots[i];
    if (!slot.used)
      continue;
    if (out.size() - n < kStepsPerTarget) {  // no room left: the rest next round
      next = now_ms;
      break;
    }
    if (slot.phase == standin_phase::conflict && now_ms - slot.claimed_ms >= kConflictQuietMs) {
      // The claimant quiet: asked again (shown as a conflict until a
      // conclusion).
      slot.phase = standin_phase::probing;
      slot.probes = 0;
      slot.next_probe_ms = now_ms;
    }
    if (now_ms >= slot.claims_end_ms) {
      // A claimant of a name or service quiet: answered for again.
      slot.claims_end_ms = first_yield_end(slot, now_ms);
      ++table.changes;
    }
    const std::int64_t quiet = slot.quick ? kRegisteredQuietMs : silence;
    if (slot.phase == standin_phase::awake && (now_ms - slot.last_seen_ms >= quiet || now_ms >= slot.early_at_ms)) {
      // (Asked whether it still is: its hand-back's repeats go on, for
      // it is awake until the probes go unanswered.)
      slot.early_round = now_ms >= slot.early_at_ms;
      slot.early_at_ms = INT64_MAX;
      slot.phase = standin_phase::probing;
      slot.probes = 0;
      slot.next_probe_ms = now_ms;
    }
    if (now_ms >= slot.confirm_at_ms) {
      // Whether it is awake, asked for by a frame from its card (a
      // target being probed, or asleep, is asked below as ever).
      slot.confirm_at_ms = INT64_MAX;
      if (slot.phase == standin_phase::awake) {
        slot.probed_ms = now_ms;
        out[n++] = {standin_step::probe, i};
      }
    }
    const std::int64_t announce_at = slot.announcements != 0 ? slot.next_announce_ms : INT64_MAX;
    if (now_ms >= announce_at) {
      --slot.announcements;
      slot.next_announce_ms = now_ms + kAnnounceGapMs;
      out[n++] = {slot.phase == standin_phase::asleep ? standin_step::announce : standin_step::hand_back, i};
    }
    if (slot.pending_count != 0 && now_ms >= slot.pending_at_ms) {
      // The probe went unanswered (any frame from the target would have
      // ended standing in, and with it these): answered now.
      for (std::size_t k = 0; k < slot.pending_count; ++k) {
        // (An IPv6 address claimed meanwhile is not answered for.)
        const standin_asker& a = slot.pending[k];
        const address6_entry* e = a.v6 ? find_address6(slot.v6, a.target6, now_ms) : nullptr;
        if (a.v6 && (e == nullptr || !standing_in6(slot, *e, now_ms) || e->claimed_ms >= slot.probed_ms))
          continue;
        out[n++] = {standin_step::answer, i, a};
        ++slot.answers;
        slot.answered_ms = now_ms;
      }
      if (slot.pending_overflow)
        out[n++] = {standin_step::reannounce, i};
      slot.pending_count = 0;
      slot.pending_overflow = false;
      ++table.changes;
    }
    if ((slot.phase == standin_phase::probing || slot.phase == standin_phase::asleep) &&
        now_ms >= slot.next_probe_ms) {
      if (slot.phase == standin_phase::asleep) {
        // Asked again now and then while it sleeps: a card that took its
        // address meanwhile answers, and is a conflict.  Each second
        // while it is being woken or answered for: a machine that wakes
        // without a word answers that.  Those beyond the regular one
        // within the budget for all targets.
        const bool regular = now_ms >= slot.regular_probe_ms;
        const bool sent = regular || take_token(table.extra_probes, kExtraProbes, now_ms);
        if (regular)
          slot.regular_probe_ms = now_ms + silence;
        const std::int64_t watch_at = watched(slot, now_ms) ? now_ms + kWatchProbeMs : INT64_MAX;
        slot.next_probe_ms = std::min(slot.regular_probe_ms, watch_at);
        if (sent) {
          probe_sent(slot, now_ms);
          out[n++] = {standin_step::probe, i};
        } else {
          slot.pending_count = 0;  // unconfirmed: not answered (ARP asks again)
          slot.pending_overflow = false;
        }
      } else if (slot.probes < kProbes || now_ms < slot.spoofed_until_ms) {
        // (While another card sends from a stand-in address, its
        // answers may be drawn away: nothing is concluded.)
        slot.probes = slot.probes < kProbes ? slot.probes + 1 : 1;
        slot.next_probe_ms = now_ms + kProbeGapMs;
        probe_sent(slot, now_ms);
        out[n++] = {standin_step::probe, i};
      } else {
        enter(table, slot, standin_phase::asleep, now_ms);
        slot.early_round = false;
        slot.woken = false;
        slot.wake_sent = false;
        slot.next_probe_ms = slot.regular_probe_ms = now_ms + silence;
        slot.announcements = kAnnouncements - 1;
        slot.next_announce_ms = now_ms + kAnnounceGapMs;
        out[n++] = {standin_step::asleep, i};
      }
    }
    const std::int64_t at = slot.phase == standin_phase::awake      ? std::min(slot.last_seen_ms + quiet, slot.early_at_ms)
                            : slot.phase == standin_phase::conflict ? slot.claimed_ms + kConflictQuietMs
                                                                    : slot.next_probe_ms;
    next = std::min({next, at, slot.claims_end_ms, slot.confirm_at_ms,
                     slot.announcements != 0 ? slot.next_announce_ms : INT64_MAX,
                     slot.pending_count != 0 ? slot.pending_at_ms : INT64_MAX});
  }
  table.next_ms = next;
  return n;
}

std::int64_t first_yield_end(const standin_slot& slot, std::int64_t now_ms) {
  std::int64_t end = INT64_MAX;
  for (const std::int64_t at : slot.names_claimed_ms)
    if (yield_holds(at, now_ms))
      end = std::min(end, at + kConflictQuietMs);
  for (const std::int64_t at : slot.services_claimed_ms)
    if (yield_holds(at, now_ms))
      end = std::min(end, at + kConflictQuietMs);
  return end;
}

bool awake_confirmed(const standin_slot& slot, std::int64_t now_ms) {
  return slot.used && slot.shown == standin_phase::awake &&
         (slot.phase == standin_phase::awake || slot.phase == standin_phase::probing) &&
         now_ms >= slot.probe_answered_ms && now_ms - slot.probe_answered_ms <= kAwakeConfirmedMs;
}

void awake_unconfirmed(standin_table& table, std::size_t target, std::int64_t now_ms) {
  standin_slot& slot = table.slots[target];
  // (One a second at most: a probe is out until its answer would be
  // too late, kProbeAnsweredMs.  A forger's frames from the card draw
  // no more, and spend the budget of other targets' probes little.)
  if (!slot.used || slot.confirm_at_ms != INT64_MAX || now_ms - slot.probed_ms < kProbeAnsweredMs ||
      !take_token(table.extra_probes, kExtraProbes, now_ms))
    return;
  slot.confirm_at_ms = now_ms;
  table.next_ms = std::min(table.next_ms, now_ms);
}

bool request_may_probe(const standin_slot& slot, std::int64_t now_ms) {
  return slot.used && slot.phase == standin_phase::awake && now_ms - slot.last_seen_ms > kRequestSilentMs &&
         now_ms - slot.early_ms >= kEarlyGapMs;
}

bool probe_early(standin_table& table, std::size_t target, early_reason why, std::int64_t now_ms) {
  standin_slot& slot = table.slots[target];
  // (A goodbye from its card while it sleeps hands it back first: its
  // round follows, as for an awake one.)
  const bool may = why == early_reason::request ? request_may_probe(slot, now_ms)
                                                : slot.used && slot.phase != standin_phase::conflict &&
                                                      now_ms - slot.early_ms >= kEarlyGapMs;
  if (!may || !take_token(table.extra_probes, kExtraProbes, now_ms))
    return false;
  slot.early_ms = now_ms;
  slot.early_at_ms = now_ms;
  table.next_ms = std::min(table.next_ms, now_ms);
  return true;
}

std::int64_t awake_since(const standin_slot& slot) {
  return slot.used && slot.shown == standin_phase::awake ? slot.since_ms : INT64_MAX;
}

std::int64_t standin_next_ms(const standin_table& table) {
  return table.next_ms;
}
