// SPDX-License-Identifier: MIT
#include "relay/standin/names_io.hpp"

#include <algorithm>
#include <cstring>

#include "relay/rate_limit.hpp"
#include "relay/forward/sockets.hpp"
#include "lib/wire/dns.hpp"
#include "relay/standin/host6.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/on_link.hpp"
#include "relay/standin/state.hpp"
#include "relay/standin/state_names.hpp"
#include "lib/wire/udp.hpp"

namespace {

// Where an answer comes from: over IPv4 the target's own address and
// the stand-in's card, as its ARP answers say; over IPv6 its link-local
// address likewise where it has one, else this host's own (with this
// host's card: no cache should take the stand-in's card for it).
bool answer_source(const interface_entry& in, const target_names& t, bool v6, udp_fields& u) {
  u.v6 = v6;
  u.from = standin_mac(in.mac);
  u.source_port = kMdnsPort;
  if (!v6) {
    u.source = mapped_v4(t.v4);
    return true;
  }
  if (t.has_link_local6) {
    u.source = t.link_local6;
    return true;
  }
  u.from = in.mac;
  return link_local_of(in.index, u.source);
}

bool send_udp(const standin_env& env, int interface, const udp_fields& u, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, kStandinSent> frame{};
  const std::size_t n = build_udp(frame, u, message);
  return n != 0 && emit(env.egress, interface, u.to, std::span<const std::uint8_t>(frame).first(n));
}

void tell(const standin_env& env, standin_event e, std::size_t target, const segment_frame& f, const char* name,
          const standin_line* more = nullptr) {
  const relay_target& t = env.policy.targets[target];
  standin_line l;
  l.address = t.standin.address.data();
  l.target = &t.mac;
  l.interface = t.interface.data();
  l.name = t.host.data();
  l.for_name = name;
  if (more != nullptr) {
    l.port = more->port;
    l.unlisted = more->unlisted;
  }
  if (e == standin_event::conflict) {
    l.by = &f.from;
  } else if (e == standin_event::answered) {
    l.to = f.v6 ? nullptr : f.source_ip.data() + 12;
    l.to6 = f.v6 ? f.source_ip.data() : nullptr;
    l.to_mac = &f.from;
  }
  log_standin(env.log, e, l);
}

// An answer that went: counted, and told on a line.
void answered(standin_state& st, const standin_env& env, std::size_t target, const segment_frame& f, const char* name) {
  ++st.table.slots[target].answers;
  ++st.table.changes;
  tell(env, standin_event::answered, target, f, name);
}

// An answer for the target's `name`, sent as `u` says: counted, and
// told on a line; or, holding a shared record, kept until `due_ms`.
void send_answer(standin_state& st, const standin_env& env, const interface_entry& in, std::size_t target,
                 const segment_frame& f, const udp_fields& u, std::span<const std::uint8_t> answer,
                 const dns_name& name, std::int64_t due_ms = 0) {
  delayed_answer d;
  d.to = u.to;
  d.length = build_udp(d.frame, u, answer);
  dns_name_text(name, d.name);
  if (d.length == 0)
    return;
  if (due_ms != 0) {
    const auto free =
        std::find_if(st.delayed.slots.begin(), st.delayed.slots.end(), [](const delayed_answer& k) { return !k.used; });
    if (free == st.delayed.slots.end())
      return;  // (asked again, as after a lost answer)
    d.used = true;
    d.due_ms = due_ms;
    d.target = target;
    d.interface = in.index;
    d.query = f;
    *free = d;
    st.delayed.first_due_ms = std::min(st.delayed.first_due_ms, due_ms);
    return;
  }
  if (emit(env.egress, in.index, u.to, std::span<const std::uint8_t>(d.frame).first(d.length)))
    answered(st, env, target, f, d.name.data());
}

// When an answer with a shared record goes: 20 to 120 ms on (or, for a
// query that waits for the rest of its known answers, 400 to 500),
// spread by a hash of the query under the relay's secret.
std::int64_t spread_due(const standin_env& env, const segment_frame& f, const dns_message& m, std::int64_t now_ms,
                        std::int64_t least = kSharedDelayMinMs, std::int64_t span = kSharedDelaySpanMs) {
  std::array<std::uint8_t, 6 + 2 + 8> key{};
  std::memcpy(key.data(), f.from.data(), 6);
  key[6] = static_cast<std::uint8_t>(m.id >> 8);
  key[7] = static_cast<std::uint8_t>(m.id);
  std::memcpy(key.data() + 8, &now_ms, 8);
  const std::uint64_t h = keyed_hash(env.limits.hash_key, key.data(), key.size());
  return now_ms + least + static_cast<std::int64_t>(h % static_cast<std::uint64_t>(span + 1));
}

// A multicast DNS query for the target's names, from the link alone
// (RFC 6762 §11: a hop limit of 255, as every multicast DNS packet is
// sent; a routed one has less): to the group, the asker or a legacy
// resolver's port, as answer_names says.  An answer to the asker's own
// address goes only to one on the link: a hop limit is anyone's to
// write, and a forger's off-link source would draw the answer to a
// router and beyond.
void answer_mdns_query(standin_state& st, const standin_env& env, const interface_entry& in, std::size_t target,
                       const target_names& names, std::span<const std::uint8_t> octets, const dns_message& m,
                       const segment_frame& f, std::int64_t now_ms, bool waited) {
  std::array<std::uint8_t, kStandinSent - 14 - 40 - 8> answer{};
  const names_reply r = f.hop_limit == 255 ? answer_names(m, octets, f.source_port, names, answer) : names_reply{};
  udp_fields u;
  if (r.to == names_to::nobody || !may_answer_names(st.table, env.policy, env.limits, f.from, now_ms) ||
      (r.to != names_to::group && !on_link(f.source_ip, in.name.data())) || !answer_source(in, names, f.v6, u))
    return;
  u.to = r.to == names_to::group ? (f.v6 ? kMdnsMac6 : kMdnsMac4) : f.from;
  u.dest = r.to == names_to::group ? (f.v6 ? kMdnsGroup6 : kMdnsGroup4) : f.source_ip;
  u.dest_port = r.to == names_to::legacy ? f.source_port : kMdnsPort;
  // (One that has waited for its known answers goes at once.)
  send_answer(st, env, in, target, f, u, {answer.data(), r.length}, r.answered,
              r.shared && !waited ? spread_due(env, f, m, now_ms) : 0);
}

// An LLMNR query for the target's name, from the link alone (RFC 4795
// §2.5: sent with a hop limit of 1, so that none is routed; and from a
// source on the link, as a multicast DNS asker's own): answered to the
// asker's address and port, with a hop limit of 1 too.
void answer_llmnr_query(standin_state& st, const standin_env& env, const interface_entry& in, std::size_t target,
                        const target_names& names, const dns_message& m, const segment_frame& f, std::int64_t now_ms) {
  std::array<std::uint8_t, kStandinSent - 14 - 40 - 8> answer{};
  const std::size_t n = f.hop_limit == 1 ? answer_llmnr(m, f.payload_length, names, answer) : 0;
  udp_fields u;
  if (n == 0 || !may_answer_names(st.table, env.policy, env.limits, f.from, now_ms) ||
      !on_link(f.source_ip, in.name.data()) || !answer_source(in, names, f.v6, u))
    return;
  u.source_port = kLlmnrPort;
  u.to = f.from;
  u.dest = f.source_ip;
  u.dest_port = f.source_port;
  u.hop_limit = 1;
  send_answer(st, env, in, target, f, u, {answer.data(), n}, m.questions[0].name);
}

// The target's own announcement: its names learnt, then its services
// for them, from one of its own addresses alone (another host behind
// its card, a bridge's or a virtual machine's, is not it), and only
// while a probe's answer says it is awake (else it is probed, and
// what it says next is learnt).  A service whose port is not among the
// target's is said so: a connection there wakes nothing.
void learn(standin_state& st, const standin_env& env, std::size_t target, std::span<const std::uint8_t> octets,
           const dns_message& m, const segment_frame& f, std::int64_t now_ms) {
  target_names held = held_names(st.table, env.policy, target, now_ms);
  const bool from_own = f.v6 ? std::any_of(held.v6.begin(), held.v6.begin() + static_cast<long>(held.v6_count),
                                           [&](const ip_address& a) { return a == f.source_ip; })
                             : f.source_ip == mapped_v4(held.v4);
  if (!from_own || !m.response)
    return;
  // (Its goodbyes: it may be going to sleep, which a round of probes
  // now finds out.)
  if (says_goodbye(m))
    (void)probe_early(st.table, target, early_reason::goodbye, now_ms);
  if (!awake_confirmed(st.table.slots[target], now_ms)) {
    awake_unconfirmed(st.table, target, now_ms);
    return;
  }
  std::array<announced_name, kMaxNames> names{};
  const std::size_t n = names_announced(m, held, names);
  if (n != 0 && learn_names(st.table, env.policy, target, {names.data(), n}, now_ms)) {
    for (std::size_t k = 0; k < n; ++k)
      tell(env, standin_event::learnt, target, f, names[k].name.data());
    held = held_names(st.table, env.policy, target, now_ms);
  }
  std::array<ip_address, kMaxNameAddresses6> named{};
  learn_named_addresses(st.table, target, {named.data(), addresses_announced(m, held, named)}, now_ms);
  std::array<dns_service, kMaxServices> services{};
  const std::size_t c = target_services(octets, m, held, st.table.slots[target].learnt_services, services);
  std::array<bool, kMaxServices> fresh{};
  learn_services(st.table, target, {services.data(), c}, now_ms, fresh);
  const standin_rule& rule = env.policy.targets[target].standin;
  for (std::size_t k = 0; k < c; ++k) {
    if (!fresh[k])
      continue;
    std::array<char, 256> text{};
    dns_name_text(services[k].instance, text);
    standin_line more;
    more.port = services[k].port;
    more.unlisted = !listed_port(rule, services[k].port);
    tell(env, standin_event::learnt, target, f, text.data(), &more);
  }
}

// Another card's claim to one of the target's names or services: said
// when none held it; true when there was one.
bool claimed(standin_state& st, const standin_env& env, std::size_t target, std::span<const std::uint8_t> octets,
             const dns_message& m, const target_names& names, const segment_frame& f, std::int64_t now_ms) {
  std::array<char, 256> text{};
  if (const int k = contested_name(m, names); k >= 0) {
    dns_name_text(names.names[static_cast<std::size_t>(k)], text);
    if (yield_name(st.table, target, names.held[static_cast<std::size_t>(k)], f.from, now_ms))
      tell(env, standin_event::conflict, target, f, text.data());
    return true;
  }
  if (const int k = contested_service(octets, m, {names.services.data(), names.service_count}); k >= 0) {
    dns_name_text(names.services[static_cast<std::size_t>(k)]->instance, text);
    if (yield_service(st.table, target, names.service_held[static_cast<std::size_t>(k)], f.from, now_ms))
      tell(env, standin_event::conflict, target, f, text.data());
    return true;
  }
  return false;
}

// A query as it is answered: condensed (build_dns_condensed: every known
// answer that bears on its questions, not only those decode_dns reads)
// into `out`, and read back into `c`; false when it does not condense
// (answered as read, then).
bool condense(std::span<const std::uint8_t> octets, const dns_message& m, std::span<std::uint8_t> out,
              std::size_t& length, dns_message& c) {
  dns_writer w{out, out.size()};
  if (!build_dns_condensed(octets, m, w) || !decode_dns(out.first(w.length), c))
    return false;
  length = w.length;
  return true;
}

// A query with the TC bit, held until the rest of its known answers
// have come (RFC 6762 §7.2); false when none is free (it is answered at
// once).
bool hold(standin_state& st, const standin_env& env, const interface_entry& in, const segment_frame& f,
          std::span<const std::uint8_t> condensed, const dns_message& c, std::int64_t now_ms) {
  const auto free =
      std::find_if(st.delayed.held.begin(), st.delayed.held.end(), [](const held_query& h) { return !h.used; });
  if (free == st.delayed.held.end() || condensed.size() > free->message.size())
    return false;
  free->used = true;
  free->due_ms = spread_due(env, f, c, now_ms, kHeldMinMs, kHeldSpanMs);
  free->interface = in.index;
  free->query = f;
  std::memcpy(free->message.data(), condensed.data(), condensed.size());
  free->length = condensed.size();
  free->known = static_cast<std::uint16_t>(c.answer_count);
  st.delayed.first_due_ms = std::min(st.delayed.first_due_ms, free->due_ms);
  return true;
}

// A packet of known answers alone (no questions) from the asker of a
// query that waits: those that bear on its questions added to it.
void follow_on(standin_state& st, const interface_entry& in, const segment_frame& f,
               std::span<const std::uint8_t> octets) {
  static_assert(kHeldMessage <= 0xFFFF);
  for (held_query& h : st.delayed.held) {
    if (!h.used || h.interface != in.index || h.query.from != f.from || h.query.source_ip != f.source_ip ||
        h.query.source_port != f.source_port)
      continue;
    dns_message held;
    if (!decode_dns({h.message.data(), h.length}, held))
      continue;
    dns_writer w{h.message, h.message.size(), h.length, h.known};
    build_dns_known(octets, {held.questions.data(), held.question_count}, w);
    h.length = w.length;
    h.known = w.answers;
  }
}

// A query that waited, now due: answered for each target on its
// interface that is still stood in for, with every known answer heard.
void answer_held(standin_state& st, const standin_env& env, const held_query& h, std::int64_t now_ms) {
  const interface_entry* in = find_interface(env.interfaces, h.interface);
  dns_message m;
  if (in == nullptr || !in->has_mac || !decode_dns({h.message.data(), h.length}, m))
    return;
  for (std::size_t i = 0; i < env.policy.target_count; ++i) {
    const relay_target& t = env.policy.targets[i];
    if (!t.standin.on || std::strcmp(t.interface.data(), in->name.data()) != 0 || h.query.from == t.mac ||
        !standing_in(st.table.slots[i]))
      continue;
    const target_names names = standin_names(st.table, env.policy, i, now_ms);
    if (names.count != 0)
      answer_mdns_query(st, env, *in, i, names, {h.message.data(), h.length}, m, h.query, now_ms, true);
  }
}

}  // namespace

void names_heard(standin_state& st, const standin_env& env, std::span<const std::uint8_t> frame, const segment_frame& f,
                 const interface_entry& in, std::int64_t now_ms) {
  // (This host's own responder, and the relay's own answers, are not
  // the segment's; nor is a frame from a group's address, which no card
  // sends from: its answer would go to the group, as ARP's would.)
  if (f.outgoing || f.from_host || f.from == standin_mac(in.mac) || (f.from[0] & 1) != 0 ||
      f.payload_at > frame.size() ||
      frame.size() - f.payload_at < f.payload_length)
    return;
  // (One that does not read is counted, and never answered; so is one
  // larger than is read whole.)
  if (f.cut) {
    ++env.log.standin_counts[static_cast<std::size_t>(standin_event::unreadable)];
    return;
  }
  const std::span<const std::uint8_t> octets = frame.subspan(f.payload_at, f.payload_length);
  dns_message m;
  if (!decode_dns(octets, m)) {
    ++env.log.standin_counts[static_cast<std::size_t>(standin_event::unreadable)];
    return;
  }
  // A multicast DNS query is answered condensed (all its known answers
  // read); one with the TC bit waits for the rest of them, which come
  // in packets of known answers alone.
  const bool query = f.kind == link_kind::mdns && !m.response && m.opcode == 0;
  if (query && m.question_count == 0 && m.answer_count != 0)
    follow_on(st, in, f, octets);
  // (Condensed once a target is to answer it: a busy link's queries for
  // other hosts cost nothing more.)
  std::array<std::uint8_t, kHeldMessage> condensed;
  std::size_t condensed_length = 0;
  dns_message c;
  int whole = -1;  // not condensed yet; then 1, or 0 where it does not condense
  const auto condensed_once = [&]() {
    if (whole < 0)
      whole = query && condense(octets, m, condensed, condensed_length, c) ? 1 : 0;
    return whole == 1;
  };
  bool held = false;
  for (std::size_t i = 0; i < env.policy.target_count; ++i) {
    const relay_target& t = env.policy.targets[i];
    if (!t.standin.on || std::strcmp(t.interface.data(), in.name.data()) != 0)
      continue;
    if (f.from == t.mac) {
      learn(st, env, i, octets, m, f, now_ms);
      continue;
    }
    // A query for an awake target that has been silent a while: it may
    // sleep, which a round of probes finds out now.  (Its names read
    // only then: a busy link's queries cost a comparison a target.)
    if (!m.response && m.opcode == 0 && request_may_probe(st.table.slots[i], now_ms) &&
        asks_for_names(m, held_names(st.table, env.policy, i, now_ms)))
      (void)probe_early(st.table, i, early_reason::request, now_ms);
    // (Answered, and claims heard, only while the relay stands in for
    // it.)
    if (!standing_in(st.table.slots[i]))
      continue;
    target_names names = defended_names(st.table, env.policy, i, now_ms);
    if (names.count == 0 || claimed(st, env, i, octets, m, names, f, now_ms))
      continue;
    drop_claimed(names, st.table.slots[i], now_ms);
    if (names.count == 0)
      continue;
    if (f.kind == link_kind::llmnr) {
      answer_llmnr_query(st, env, in, i, names, m, f, now_ms);
      continue;
    }
    const bool read_all = condensed_once();
    const std::span<const std::uint8_t> asked(read_all ? condensed.data() : octets.data(),
                                              read_all ? condensed_length : octets.size());
    if (held || (read_all && m.truncated && f.hop_limit == 255 && (held = hold(st, env, in, f, asked, c, now_ms))))
      continue;  // (each target's answer when it is due)
    answer_mdns_query(st, env, in, i, names, asked, read_all ? c : m, f, now_ms, false);
  }
}

void announce_names_now(standin_state& st, const standin_env& env, const interface_entry& in, std::size_t target,
                        std::int64_t now_ms) {
  const target_names names = standin_names(st.table, env.policy, target, now_ms);
  std::array<std::uint8_t, kStandinSent - 14 - 40 - 8> message{};
  const std::size_t n = announce_names(names, message);
  if (n == 0)
    return;
  for (const bool v6 : {false, true}) {
    udp_fields u;
    if (!answer_source(in, names, v6, u))
      continue;
    u.to = v6 ? kMdnsMac6 : kMdnsMac4;
    u.dest = v6 ? kMdnsGroup6 : kMdnsGroup4;
    u.dest_port = kMdnsPort;
    (void)send_udp(env, in.index, u, {message.data(), n});
  }
}

void send_delayed_answers(standin_state& st, const standin_env& env, std::int64_t now_ms) {
  if (now_ms < st.delayed.first_due_ms)
    return;
  st.delayed.first_due_ms = INT64_MAX;
  // Whether a slot in use is due now (one still to come keeps its time).
  const auto due = [&st, now_ms](bool used, std::int64_t due_ms) {
    if (used && now_ms < due_ms)
      st.delayed.first_due_ms = std::min(st.delayed.first_due_ms, due_ms);
    return used && now_ms >= due_ms;
  };
  for (held_query& h : st.delayed.held) {
    if (!due(h.used, h.due_ms))
      continue;
    h.used = false;
    answer_held(st, env, h, now_ms);
  }
  for (delayed_answer& d : st.delayed.slots) {
    if (!due(d.used, d.due_ms))
      continue;
    d.used = false;
    // (Handed back meanwhile: the target answers for itself now.)
    if (d.target >= env.policy.target_count || !standing_in(st.table.slots[d.target]) ||
        !emit(env.egress, d.interface, d.to, std::span<const std::uint8_t>(d.frame).first(d.length)))
      continue;
    answered(st, env, d.target, d.query, d.name.data());
  }
}

std::int64_t delayed_due(const delayed_answers& q) {
  return q.first_due_ms;
}
