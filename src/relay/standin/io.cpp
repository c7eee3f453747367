// SPDX-License-Identifier: MIT
#include "relay/standin/io.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "relay/egress_frame.hpp"
#include "relay/sockets.hpp"
#include "relay/standin/arp.hpp"
#include "relay/standin/frame.hpp"
#include "relay/standin/octets.hpp"
#include "relay/standin/route.hpp"
#include "relay/standin/setup.hpp"
#include "relay/standin/tcp.hpp"

namespace {

const mac_address kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool send_arp(const relay_state& s, int interface, const arp_fields& f) {
  std::array<std::uint8_t, kArpFrame> frame{};
  build_arp(frame, f);
  return emit(s.egress, interface, f.to, frame);
}

// A gratuitous ARP for the target's address, to everyone: every cache
// that holds the address takes `as` for it.  From the stand-in's
// hardware address whichever card it names, so that switches keep the
// target's port for the target's own.
bool announce(const relay_state& s, int interface, const relay_target& t, const mac_address& own,
              const mac_address& as) {
  arp_fields a;
  a.to = kBroadcast;
  a.from = own;
  a.sender_mac = as;
  a.sender_ip = t.standin.address;
  a.target_ip = t.standin.address;
  return send_arp(s, interface, a);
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
void tell_missing_entry(const relay_state& s, const relay_target& t) {
  std::array<char, 160> command{};
  neighbour_command(t, command);
  std::array<char, 16> address{};
  (void)inet_ntop(AF_INET, t.standin.address.data(), address.data(), address.size());
  std::array<char, 512> note{};
  (void)std::snprintf(note.data(), note.size(),
                      "warning: this host asks for %s, asleep, by ARP: its neighbour entry is missing, and a routed "
                      "client's connection gets \"No route to host\" (the relay cannot answer its own host): %s",
                      address.data(), command.data());
  log_note(s.log, note.data());
}

// An ARP reply to who asked: the target's address is at the stand-in's.
void answer_asker(relay_state& s, int interface, const relay_target& t, const mac_address& own,
                  const standin_asker& asker) {
  arp_fields a;
  a.op = kArpReply;
  a.to = asker.mac;
  a.from = own;
  a.sender_mac = own;
  a.sender_ip = t.standin.address;
  a.target_mac = asker.mac;
  a.target_ip = asker.ip;
  if (!send_arp(s, interface, a))
    return;
  standin_line l = line_of(t);
  l.as = &own;
  l.to = asker.ip.data();
  l.to_mac = &asker.mac;
  log_standin(s.log, standin_event::answered, l);
}

// A connection attempt to a sleeping target: its decision line (with
// the interface it came in on, `arrived`), and the wake-up when it is
// one (on the target's interface, `in`).
void connection_attempt(relay_state& s, const relay_target& t, const segment_frame& f, const interface_entry& in,
                        const interface_entry& arrived, outcome o, std::int64_t now_ms) {
  arrival a;
  a.source = mapped_v4(f.source_ip);
  a.port = f.source_port;
  a.to = mapped_v4(f.dest_ip);
  a.interface = arrived.index;
  a.in_name = arrived.name;
  a.over_v4 = true;
  decision_detail detail;
  detail.target = &t.mac;
  detail.interface = t.interface.data();
  detail.name = t.host.data();
  detail.port = f.dest_port;
  if (o == outcome::woken) {
    std::array<std::uint8_t, kMaxEgressFrame> frame{};
    const std::size_t n =
        build_egress_frame(frame, t.egress, t.mac, {t.password.data(), t.password_length}, in.mac);
    if (!emit(s.egress, in.index, t.egress.unicast ? t.mac : kBroadcast, {frame.data(), n})) {
      detail.reason = std::strerror(errno);
      o = outcome::send_failed;
    }
  }
  log_decision(s.log, o, a, detail, now_ms);
}

bool hears(const relay_state& s, int interface) {
  return std::any_of(s.heard.begin(), s.heard.begin() + static_cast<long>(s.heard_count),
                     [interface](const standin_interface& i) { return i.index == interface; });
}

// A SYN that came in on another interface than a stand-in's: kept, so
// that the same SYN leaving for a sleeping target is judged where it
// came in.
void note_arrival(relay_state& s, std::span<const std::uint8_t> frame, const heard_meta& meta, std::int64_t now_ms) {
  const segment_frame f = meta.link_header ? decode_segment_frame(frame, meta.whole, meta.checksum_partial)
                                           : decode_routed_packet(frame, meta.whole, meta.checksum_partial);
  if (f.kind == link_kind::tcp_syn)
    remember_arrival(s.arrivals, f, meta.interface, meta.link_header, now_ms);
}

// A SYN this host forwards, and where it came in, when that was heard:
// the interface its rules judge it on, and the way its reset goes back.
struct came_in {
  const routed_arrival* arrival = nullptr;
  const interface_entry* interface = nullptr;
};

came_in where_it_came_in(const relay_state& s, const segment_frame& f, std::int64_t now_ms) {
  if (!f.outgoing || f.kind != link_kind::tcp_syn)
    return {};
  const routed_arrival* a = find_arrival(s.arrivals, f, now_ms);
  const interface_entry* e = a != nullptr ? find_interface(s.interfaces, a->interface) : nullptr;
  return e != nullptr ? came_in{a, e} : came_in{};
}

// The reset for a refused attempt: to the client on the segment, from
// the stand-in's card; or, for a SYN this host forwards, back the way it
// came in, from the addresses it came to (as the host would route the
// target's own reset back).
void send_reset(const relay_state& s, const segment_frame& f, const interface_entry& in, const mac_address& own,
                const routed_arrival* r, const interface_entry& arrived) {
  std::array<std::uint8_t, kResetFrame> reset{};
  if (r == nullptr) {
    build_reset(reset, f, own);
    (void)emit(s.egress, in.index, f.from, reset);
    return;
  }
  segment_frame back = f;
  back.from = r->from;
  back.dest_ip = r->dest;
  back.dest_port = r->dest_port;
  build_reset(reset, back, arrived.mac, 63);
  if (r->link_header)
    (void)emit(s.egress, arrived.index, r->from, reset);
  else  // a tunnel: the IPv4 datagram alone
    (void)emit(s.egress, arrived.index, {}, std::span<const std::uint8_t>(reset).subspan(kEthernet, 40), 0x0800);
}

}  // namespace

bool standin_hear(relay_state& s, std::int64_t now_ms) {
  std::array<standin_interface, kMaxStandinInterfaces> now{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.policy.target_count; ++i) {
    const relay_target& t = s.policy.targets[i];
    const interface_entry* e = t.standin.on ? find_interface_named(s.interfaces, t.interface.data()) : nullptr;
    if (t.standin.on)
      standin_follow(s.standin, i, e != nullptr ? e->index : 0, now_ms);
    if (e == nullptr || !e->has_mac)
      continue;
    const standin_interface heard{e->index, standin_mac(e->mac)};
    if (count < now.size() && std::find(now.begin(), now.begin() + static_cast<long>(count), heard) ==
                                  now.begin() + static_cast<long>(count))
      now[count++] = heard;
  }
  if (count == s.heard_count && std::equal(now.begin(), now.begin() + static_cast<long>(count), s.heard.begin()))
    return true;
  if (s.standin_fd < 0 ||
      !standin_listen(s.standin_fd, {s.heard.data(), s.heard_count}, {now.data(), count}))
    return false;
  s.heard = now;
  s.heard_count = count;
  return true;
}

void handle_frame(relay_state& s, std::span<const std::uint8_t> frame, const heard_meta& meta, std::int64_t now_ms) {
  ++s.log.standin_counts[static_cast<std::size_t>(standin_event::heard)];
  if (!hears(s, meta.interface)) {
    note_arrival(s, frame, meta, now_ms);
    return;
  }
  const interface_entry* in = find_interface(s.interfaces, meta.interface);
  if (in == nullptr || !in->has_mac || !meta.link_header)
    return;
  const mac_address own = standin_mac(in->mac);
  segment_frame f = decode_segment_frame(frame, meta.whole, meta.checksum_partial);
  f.outgoing = meta.outgoing;
  f.from_host = f.from == in->mac;
  const came_in routed = where_it_came_in(s, f, now_ms);
  const interface_entry& arrived = routed.interface != nullptr ? *routed.interface : *in;
  f.routed = routed.arrival != nullptr;
  const standin_verdict v =
      standin_frame(s.standin, s.policy, s.limits, f, in->name.data(), own, now_ms, arrived.name.data());
  if (v.act == standin_act::unanswered)
    log_standin(s.log, standin_event::unanswered, line_of(s.policy.targets[v.target]));
  if (v.act == standin_act::host_asks)
    tell_missing_entry(s, s.policy.targets[v.target]);
  if (v.act == standin_act::none || v.act == standin_act::waking || v.act == standin_act::unanswered ||
      v.act == standin_act::host_asks)
    return;
  const relay_target& t = s.policy.targets[v.target];
  standin_line l = line_of(t);
  switch (v.act) {
    case standin_act::hand_back:
      // The target's own card in every cache that holds the relay's (the
      // rest follow from standin_round).
      (void)announce(s, in->index, t, own, t.mac);
      log_standin(s.log, standin_event::handed_back, l);
      return;
    case standin_act::conflict:
      l.by = &f.sender_mac;
      log_standin(s.log, standin_event::conflict, l);
      return;
    case standin_act::spoofed:
      // Another card sends from the stand-in's address: logged as a
      // conflict by that address; nothing is concluded while it lasts.
      l.by = &f.from;
      log_standin(s.log, standin_event::conflict, l);
      return;
    case standin_act::answer:
      answer_asker(s, in->index, t, own, {f.sender_mac, f.sender_ip});
      return;
    default:  // a connection attempt
      if (v.reset)
        send_reset(s, f, *in, own, routed.arrival, arrived);
      if (!v.told)
        return;
      connection_attempt(s, t, f, *in, arrived,
                         v.act == standin_act::wake            ? outcome::woken
                         : v.act == standin_act::unlisted_port ? outcome::unlisted_port
                         : v.act == standin_act::denied_source ? outcome::denied_source
                                                               : outcome::rate_limited,
                         now_ms);
      return;
  }
}

void standin_round(relay_state& s, std::int64_t now_ms) {
  std::array<standin_timer, 2 * kStepsPerTarget * 16> steps{};
  const std::size_t n = standin_tick(s.standin, s.policy, now_ms, steps);
  for (std::size_t k = 0; k < n; ++k) {
    const relay_target& t = s.policy.targets[steps[k].target];
    const interface_entry* e = find_interface_named(s.interfaces, t.interface.data());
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
      if (e == nullptr || !e->has_mac || !send_arp(s, e->index, a)) {
        // Not sent, not failed: the target is not taken for asleep
        // without being asked.
        s.standin.slots[steps[k].target].probes = 0;
        continue;
      }
      log_standin(s.log, standin_event::probed, l);
    } else if (steps[k].step == standin_step::asleep) {
      // The stand-in's card in every cache that still holds the sleeping
      // one: their next SYN comes to the relay.
      if (e != nullptr && e->has_mac)
        (void)announce(s, e->index, t, own, own);
      l.as = &own;
      log_standin(s.log, standin_event::asleep, l);
    } else if (e == nullptr || !e->has_mac) {
      continue;
    } else if (steps[k].step == standin_step::answer) {
      answer_asker(s, e->index, t, own, steps[k].asker);
    } else {
      (void)announce(s, e->index, t, own, steps[k].step == standin_step::announce ? own : t.mac);
    }
  }
}
