// SPDX-License-Identifier: MIT
#include "relay/standin/io.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/ip_text.hpp"
#include "relay/forward/egress_frame.hpp"
#include "relay/forward/sockets.hpp"
#include "lib/wire/arp.hpp"
#include "lib/wire/ethernet.hpp"
#include "relay/standin/frame.hpp"
#include "relay/standin/host6.hpp"
#include "relay/standin/names_io.hpp"
#include "relay/standin/nd.hpp"
#include "lib/octets.hpp"
#include "relay/standin/route.hpp"
#include "relay/standin/setup.hpp"
#include "relay/standin/tcp.hpp"

namespace {

const mac_address kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool send_nd(const standin_env& env, int interface, const nd_fields& f) {
  std::array<std::uint8_t, kNdFrame> frame{};
  const std::size_t n = build_nd(frame, f);
  return emit(env.egress, interface, f.to, std::span<const std::uint8_t>(frame).first(n));
}

// A solicitation for each of the target's IPv6 addresses, to its
// solicited-node group, from the interface's own card and link-local
// address: not from :: as duplicate address detection asks, for a
// machine that wakes and is still detecting its addresses' duplicates
// takes a solicitation from :: for a duplicate's, and gives its address
// up (RFC 4862 §5.4.3); one from a unicast address it ignores, and
// answers once the address is its own.  None where the interface has no
// link-local address (its ARP probe asks all the same).
void probe6(const standin_env& env, const interface_entry& e, const standin_slot& slot, std::int64_t now_ms) {
  ip_address local{};
  if (!std::any_of(slot.v6.begin(), slot.v6.end(), [now_ms](const address6_entry& a) { return current6(a, now_ms); }) ||
      !link_local_of(e.index, local))
    return;
  for (const address6_entry& a : slot.v6) {
    if (!current6(a, now_ms))
      continue;
    nd_fields n;
    n.type = kSolicit;
    n.dest = solicited_node(a.address);
    n.to = group_mac(n.dest);
    n.from = e.mac;
    n.source = local;
    n.target = a.address;
    n.option = e.mac;
    n.nonce = true;
    n.nonce_octets = standin_mac(e.mac);
    (void)send_nd(env, e.index, n);
  }
}

// The groups of the target's IPv6 addresses joined while it sleeps, and
// left once it does not.
void sync_groups(standin_state& st, const standin_env& env, std::size_t target, std::int64_t now_ms) {
  const standin_slot& slot = st.table.slots[target];
  std::array<ip_address, kAddresses6> wanted{};
  std::size_t n = 0;
  int index = 0;
  if (target < env.policy.target_count && standing_in(slot)) {
    const interface_entry* e = find_interface_named(env.interfaces, env.policy.targets[target].interface.data());
    index = e != nullptr ? e->index : 0;
    for (const address6_entry& a : slot.v6)
      if (current6(a, now_ms))
        wanted[n++] = solicited_node(a.address);
  }
  if (n != 0 || st.joined[target].count != 0)
    join_groups(st.groups_fd, st.joined[target], index, {wanted.data(), n});
}

bool send_arp(const standin_env& env, int interface, const arp_fields& f) {
  std::array<std::uint8_t, kArpFrame> frame{};
  build_arp(frame, f);
  return emit(env.egress, interface, f.to, frame);
}

// A gratuitous ARP for the target's address, to everyone: every cache
// that holds the address takes `as` for it; and so for its IPv6
// addresses (those not claimed by another card), an unsolicited
// advertisement of each to every node, Override set, or a cache that
// holds the other card keeps it (RFC 4861 §7.2.5).  From the stand-in's
// hardware address whichever card they name, so that switches keep the
// target's port for the target's own.
void announce(const standin_env& env, int interface, const relay_target& t, const standin_slot& slot,
              const mac_address& own, const mac_address& as, std::int64_t now_ms) {
  arp_fields a;
  a.to = kBroadcast;
  a.from = own;
  a.sender_mac = as;
  a.sender_ip = t.standin.address;
  a.target_ip = t.standin.address;
  (void)send_arp(env, interface, a);
  for (const address6_entry& e : slot.v6) {
    if (!current6(e, now_ms) || claimed6(e, now_ms, kConflictQuietMs))
      continue;
    nd_fields n;
    n.type = kAdvert;
    n.to = kAllNodesMac;
    n.from = own;
    n.source = e.address;
    n.dest = kAllNodes;
    n.target = e.address;
    n.flags = kOverrideFlag;
    n.option = as;
    (void)send_nd(env, interface, n);
  }
}

standin_line line_of(const relay_target& t) {
  standin_line l;
  l.address = t.standin.address.data();
  l.target = &t.mac;
  l.interface = t.interface.data();
  l.name = t.host.data();
  return l;
}

// This host asked ARP for a sleeping target: its neighbour entry is
// gone (the relay never answers its own host).
void tell_missing_entry(const standin_env& env, const relay_target& t, const ip_address& asked) {
  std::array<char, 200> command{};
  neighbour_command(t, asked, command);
  std::array<char, INET6_ADDRSTRLEN> address{};
  (void)ip_text(asked, address);
  std::array<char, 600> note{};
  (void)std::snprintf(note.data(), note.size(),
                      "warning: this host asks for %s, asleep, by %s: its neighbour entry is missing, and a routed "
                      "client's connection gets \"No route to host\" (the relay cannot answer its own host): %s",
                      address.data(), is_mapped_v4(asked) ? "ARP" : "neighbour solicitation", command.data());
  log_note(env.log, note.data());
}

// An advertisement to who asked: the target's IPv6 address is at the
// stand-in's.  Solicited, and Override set: RFC 4861 §7.2.8 has a proxy
// clear it, so that the owner's own advertisement wins where both
// answer, but the relay answers only for a target that its probes
// found silent, and stops at its first frame; and a client whose cache
// still holds the sleeping card (STALE) would keep it, asking the card
// that cannot hear.  To everyone for a solicitation from :: (another
// host's duplicate address detection: the address is taken).
void answer_asker6(const standin_env& env, int interface, const relay_target& t, const mac_address& own,
                   const standin_asker& asker) {
  if (!send_nd(env, interface, answer_solicitation(asker.target6, asker.ip6, asker.mac, own)))
    return;
  standin_line l = line_of(t);
  l.address6 = asker.target6.data();
  l.as = &own;
  l.to6 = asker.ip6.data();
  l.to_mac = &asker.mac;
  log_standin(env.log, standin_event::answered, l);
}

// An ARP reply to who asked: the target's address is at the stand-in's.
void answer_asker(const standin_env& env, int interface, const relay_target& t, const mac_address& own,
                  const standin_asker& asker) {
  if (asker.v6) {
    answer_asker6(env, interface, t, own, asker);
    return;
  }
  arp_fields a;
  a.op = kArpReply;
  a.to = asker.mac;
  a.from = own;
  a.sender_mac = own;
  a.sender_ip = t.standin.address;
  a.target_mac = asker.mac;
  a.target_ip = asker.ip;
  if (!send_arp(env, interface, a))
    return;
  standin_line l = line_of(t);
  l.as = &own;
  l.to = asker.ip.data();
  l.to_mac = &asker.mac;
  log_standin(env.log, standin_event::answered, l);
}

// A connection attempt to a sleeping target: its decision line (with
// the interface it came in on, `arrived`; null: not known, and a source
// refused for it is told as such), and the wake-up when it is one (on
// the target's interface, `in`).
void connection_attempt(const standin_env& env, const relay_target& t, const segment_frame& f,
                        const interface_entry& in, const interface_entry* arrived, outcome o, std::int64_t now_ms) {
  arrival a;
  a.source = f.source_ip;
  a.port = f.source_port;
  a.to = f.dest_ip;
  if (arrived != nullptr) {
    a.interface = arrived->index;
    a.in_name = arrived->name;
  } else if (o == outcome::denied_source) {
    o = outcome::unknown_arrival;
  }
  a.over_v4 = !f.v6;
  decision_detail detail;
  detail.target = &t.mac;
  detail.interface = t.interface.data();
  detail.name = t.host.data();
  detail.port = f.dest_port;
  if (o == outcome::woken) {
    std::array<std::uint8_t, kMaxEgressFrame> frame{};
    const std::size_t n =
        build_egress_frame(frame, t.egress, t.mac, {t.password.data(), t.password_length}, in.mac);
    if (!emit(env.egress, in.index, t.egress.unicast ? t.mac : kBroadcast, {frame.data(), n})) {
      detail.reason = std::strerror(errno);
      o = outcome::send_failed;
    }
  }
  log_decision(env.log, o, a, detail, now_ms);
}

bool hears(const standin_state& st, int interface) {
  return std::any_of(st.heard.begin(), st.heard.begin() + static_cast<long>(st.heard_count),
                     [interface](const standin_interface& i) { return i.index == interface; });
}

// A SYN that came in on another interface than a stand-in's: kept, so
// that the same SYN leaving for a sleeping target is judged where it
// came in.
void note_arrival(standin_state& st, std::span<const std::uint8_t> frame, const heard_meta& meta, std::int64_t now_ms) {
  const segment_frame f = meta.link_header ? decode_segment_frame(frame, meta.whole, meta.checksum_partial)
                                           : decode_routed_packet(frame, meta.whole, meta.checksum_partial);
  if (f.kind == link_kind::tcp_syn)
    remember_arrival(st.arrivals, f, meta.interface, meta.link_header, now_ms);
}

// A SYN this host forwards, and where it came in, when that was heard:
// the interface its rules judge it on, and the way its reset goes back.
// Not known (`unknown`) when its arrival was heard on an interface gone
// since, or may have been pushed out of the table before it left: it is
// not taken for one this host makes itself, which would be judged on
// the target's own interface, whatever rules hold there.
struct came_in {
  const routed_arrival* arrival = nullptr;
  const interface_entry* interface = nullptr;
  bool unknown = false;
};

came_in where_it_came_in(const standin_state& st, const standin_env& env, const segment_frame& f, std::int64_t now_ms) {
  if (!f.outgoing || f.kind != link_kind::tcp_syn)
    return {};
  const leaving_syn from = where_from(st.arrivals, f, now_ms);
  const interface_entry* e =
      from.arrival != nullptr ? find_interface(env.interfaces, from.arrival->interface) : nullptr;
  if (e != nullptr)
    return {from.arrival, e, false};
  return {nullptr, nullptr, from.unknown || from.arrival != nullptr};
}

// Where the rules judge a SYN heard on the target's interface `in`: where
// it came in, or on no interface known; on `in` itself, heard from the
// segment (or made by this host), with `in`'s own prefixes for a
// link-local source (read only for one).
attempt_place place_of(standin_state& st, const segment_frame& f, const interface_entry& in, const came_in& routed,
                       std::int64_t now_ms) {
  if (routed.unknown)
    return {};
  if (routed.interface != nullptr)
    return {routed.interface->name.data(), {}};
  attempt_place p{in.name.data(), {}};
  if (f.kind == link_kind::tcp_syn && f.v6 && is_link_local6(f.source_ip))
    p.link6 = own_prefixes(st.prefixes6, in.index, now_ms);
  return p;
}

// The reset for a refused attempt: to the client on the segment, from
// the stand-in's card; or, for a SYN this host forwards, back the way it
// came in, from the addresses it came to (as the host would route the
// target's own reset back).
void send_reset(const standin_env& env, const segment_frame& f, const interface_entry& in, const mac_address& own,
                const routed_arrival* r, const interface_entry& arrived) {
  std::array<std::uint8_t, kResetFrame> reset{};
  if (r == nullptr) {
    const std::size_t n = build_reset(reset, f, own);
    (void)emit(env.egress, in.index, f.from, std::span<const std::uint8_t>(reset).first(n));
    return;
  }
  segment_frame back = f;
  back.from = r->from;
  back.dest_ip = r->dest;
  back.dest_port = r->dest_port;
  const std::size_t n = build_reset(reset, back, arrived.mac, 63);
  if (r->link_header)
    (void)emit(env.egress, arrived.index, r->from, std::span<const std::uint8_t>(reset).first(n));
  else  // a tunnel: the IP packet alone
    (void)emit(env.egress, arrived.index, {}, std::span<const std::uint8_t>(reset).subspan(kEthernet, n - kEthernet),
               f.v6 ? kEtherIpv6 : kEtherIpv4);
}

}  // namespace

bool hear_interfaces(standin_state& st, const standin_env& env, std::int64_t now_ms) {
  std::array<standin_interface, kMaxStandinInterfaces> now{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < env.policy.target_count; ++i) {
    const relay_target& t = env.policy.targets[i];
    const interface_entry* e = t.standin.on ? find_interface_named(env.interfaces, t.interface.data()) : nullptr;
    if (t.standin.on)
      standin_follow(st.table, i, e != nullptr ? e->index : 0, now_ms);
    if (e == nullptr || !e->has_mac)
      continue;
    const standin_interface heard{e->index, standin_mac(e->mac)};
    if (count < now.size() && std::find(now.begin(), now.begin() + static_cast<long>(count), heard) ==
                                  now.begin() + static_cast<long>(count))
      now[count++] = heard;
  }
  for (std::size_t i = 0; i < st.joined.size(); ++i)
    sync_groups(st, env, i, now_ms);
  if (count == st.heard_count && std::equal(now.begin(), now.begin() + static_cast<long>(count), st.heard.begin()))
    return true;
  if (st.frames.fd < 0 || !standin_listen(st.frames.fd, {st.heard.data(), st.heard_count}, {now.data(), count}))
    return false;
  st.heard = now;
  st.heard_count = count;
  return true;
}

void handle_frame(standin_state& st, const standin_env& env, std::span<const std::uint8_t> frame,
                  const heard_meta& meta, std::int64_t now_ms) {
  ++env.log.standin_counts[static_cast<std::size_t>(standin_event::heard)];
  // Frames went unheard before this one (the ring was full): a SYN's
  // arrival among them, maybe (read again once a round: standin_round).
  if (meta.losing) {
    arrivals_unheard(st.arrivals, now_ms);
    st.frames_lost = true;
  }
  // Most of a busy link: datagrams that are no name query (nor a SYN,
  // which alone is kept from other interfaces), from a card that is no
  // target's nor a stand-in's (another card sending from one is a
  // conflict): nothing below would come of them, wherever they came.
  if (meta.link_header && plain_datagram4(frame) && !(frame[6] == kStandinOui[0] && frame[7] == kStandinOui[1])) {
    mac_address from{};
    std::memcpy(from.data(), frame.data() + 6, from.size());
    if (!maybe_targets_card(st.table, from))
      return;
  }
  if (!hears(st, meta.interface)) {
    note_arrival(st, frame, meta, now_ms);
    return;
  }
  const interface_entry* in = find_interface(env.interfaces, meta.interface);
  if (in == nullptr || !in->has_mac || !meta.link_header)
    return;
  const mac_address own = standin_mac(in->mac);
  segment_frame f = decode_segment_frame(frame, meta.whole, meta.checksum_partial);
  f.outgoing = meta.outgoing;
  f.from_host = f.from == in->mac;
  // (A multicast DNS datagram is a frame like any other too: the
  // target's own says it is awake.)
  if (f.kind == link_kind::mdns || f.kind == link_kind::llmnr)
    names_heard(st, env, frame, f, *in, now_ms);
  // A SYN sent to this host's own card, which it may forward to a target
  // on another of the stand-in's interfaces: kept, as on any other.
  if (f.kind == link_kind::tcp_syn && !f.outgoing && f.to == in->mac)
    remember_arrival(st.arrivals, f, meta.interface, true, now_ms);
  const came_in routed = where_it_came_in(st, env, f, now_ms);
  const interface_entry& arrived = routed.interface != nullptr ? *routed.interface : *in;
  f.routed = routed.arrival != nullptr;
  const attempt_place place = place_of(st, f, *in, routed, now_ms);
  const standin_verdict v = frame_verdict(st.table, env.policy, env.limits, f, in->name.data(), own, now_ms, &place);
  if (v.act == standin_act::unanswered)
    log_standin(env.log, standin_event::unanswered, line_of(env.policy.targets[v.target]));
  if (v.act == standin_act::host_asks)
    tell_missing_entry(env, env.policy.targets[v.target],
                       v.address6 >= 0 ? st.table.slots[v.target].v6[static_cast<std::size_t>(v.address6)].address
                                       : mapped_v4(env.policy.targets[v.target].standin.address));
  if (v.act == standin_act::none || v.act == standin_act::waking || v.act == standin_act::unanswered ||
      v.act == standin_act::host_asks)
    return;
  const relay_target& t = env.policy.targets[v.target];
  standin_slot& slot = st.table.slots[v.target];
  standin_line l = line_of(t);
  switch (v.act) {
    case standin_act::hand_back:
      // The target's own card in every cache that holds the relay's (the
      // rest follow from standin_round).
      announce(env, in->index, t, slot, own, t.mac, now_ms);
      sync_groups(st, env, v.target, now_ms);
      l.woken_for = v.woken_for != nullptr ? v.woken_for->data() : nullptr;
      l.by_itself = v.woken_for == nullptr;
      log_standin(env.log, standin_event::handed_back, l);
      return;
    case standin_act::conflict:
      if (v.address6 >= 0) {
        l.address6 = slot.v6[static_cast<std::size_t>(v.address6)].address.data();
        l.by = &f.from;
      } else {
        l.by = &f.sender_mac;
        sync_groups(st, env, v.target, now_ms);
      }
      log_standin(env.log, standin_event::conflict, l);
      return;
    case standin_act::spoofed:
      // Another card sends from the stand-in's address: logged as a
      // conflict by that address; nothing is concluded while it lasts.
      l.by = &f.from;
      log_standin(env.log, standin_event::conflict, l);
      return;
    case standin_act::answer:
      if (v.address6 >= 0)
        answer_asker(env, in->index, t, own,
                     {f.from, {}, true, f.source_ip, slot.v6[static_cast<std::size_t>(v.address6)].address});
      else
        answer_asker(env, in->index, t, own, {f.sender_mac, f.sender_ip});
      return;
    default:  // a connection attempt
      if (v.reset)
        send_reset(env, f, *in, own, routed.arrival, arrived);
      if (!v.told)
        return;
      connection_attempt(env, t, f, *in, routed.unknown ? nullptr : &arrived,
                         v.act == standin_act::wake            ? outcome::woken
                         : v.act == standin_act::unlisted_port ? outcome::unlisted_port
                         : v.act == standin_act::denied_source ? outcome::denied_source
                                                               : outcome::rate_limited,
                         now_ms);
      return;
  }
}

void standin_round(standin_state& st, const standin_env& env, std::int64_t now_ms) {
  // The ring's drops read, which clears the kernel's mark on the frames
  // after: the arrivals are taken for unheard again only at new drops.
  if (st.frames_lost) {
    (void)standin_drops(st.frames);
    st.frames_lost = false;
  }
  // (Nothing due, most rounds on a busy link: not even the steps' room
  // made, some kilobytes to fill a round.)
  if (now_ms < standin_next_ms(st.table))
    return;
  std::array<standin_timer, 2 * kStepsPerTarget * 16> steps{};
  const std::size_t n = steps_due(st.table, env.policy, now_ms, steps);
  for (std::size_t k = 0; k < n; ++k) {
    const relay_target& t = env.policy.targets[steps[k].target];
    standin_slot& slot = st.table.slots[steps[k].target];
    const interface_entry* e = find_interface_named(env.interfaces, t.interface.data());
    const mac_address own = e != nullptr ? standin_mac(e->mac) : mac_address{};
    standin_line l = line_of(t);
    if (steps[k].step == standin_step::probe) {
      // To everyone, so that any card holding the address answers (the
      // target's, or another's: a conflict), with no sender address: a
      // probe, which no cache learns from.  From the interface's own
      // hardware address, whose answers no other card on the segment
      // can draw to itself (a switch learns the stand-in's address from
      // whoever sends from it).
      arp_fields a;
      a.to = kBroadcast;
      a.from = e != nullptr ? e->mac : own;
      a.sender_mac = a.from;
      a.target_ip = t.standin.address;
      if (e == nullptr || !e->has_mac || !send_arp(env, e->index, a)) {
        // Not sent, not failed: the target is not taken for asleep
        // without being asked.
        slot.probes = 0;
        continue;
      }
      probe6(env, *e, slot, now_ms);
      log_standin(env.log, standin_event::probed, l);
    } else if (steps[k].step == standin_step::asleep) {
      // The stand-in's card in every cache that still holds the sleeping
      // one: their next SYN comes to the relay.
      if (e != nullptr && e->has_mac) {
        announce(env, e->index, t, slot, own, own, now_ms);
        announce_names_now(st, env, *e, steps[k].target, now_ms);
      }
      sync_groups(st, env, steps[k].target, now_ms);
      l.as = &own;
      log_standin(env.log, standin_event::asleep, l);
    } else if (e == nullptr || !e->has_mac) {
      continue;
    } else if (steps[k].step == standin_step::answer) {
      answer_asker(env, e->index, t, own, steps[k].asker);
    } else {
      const bool ours = steps[k].step == standin_step::announce || steps[k].step == standin_step::reannounce;
      announce(env, e->index, t, slot, own, ours ? own : t.mac, now_ms);
      // (Its names again while it sleeps; handed back, its own stack
      // announces them, and nothing is sent that could contradict it.)
      if (steps[k].step == standin_step::announce)
        announce_names_now(st, env, *e, steps[k].target, now_ms);
    }
  }
}
