// SPDX-License-Identifier: MIT
#include "relay/forward/handle.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/ip_text.hpp"
#include "relay/forward/decide.hpp"
#include "relay/keyed/check_key.hpp"
#include "relay/forward/egress_frame.hpp"

namespace {

// Whether `index` is on the segment of a target's interface: what is
// broadcast there, the relay's own frames among it, is not a request.
bool serves(const relay_state& s, int index) {
  const int segment = segment_of(s.interfaces, index);
  for (std::size_t i = 0; i < s.policy.target_count; ++i)
    if (const interface_entry* e = find_interface_named(s.interfaces, s.policy.targets[i].interface.data());
        e != nullptr && segment_of(s.interfaces, e->index) == segment)
      return true;
  return false;
}

// Where the datagram came in, when that alone refuses it: unknown, a
// relay's own or a loop, a forged source.  Said, and true.
bool refused_arrival(relay_state& s, const arrival& a, const decision_detail& detail, std::int64_t now) {
  // Where a datagram came in decides the checks below.  Without the
  // packet information (one that waited in a socket handed over before
  // the relay asked for it) they cannot be made: it is not relayed.
  if (a.interface == 0) {
    log_decision(s.log, outcome::unknown_arrival, a, detail, now);
    return true;
  }
  // Never again what a relay sent (from 0.0.0.0), nor a broadcast heard
  // on a segment this relay serves: two relays on one segment would
  // otherwise pass each other's frames back and forth.
  static constexpr source_key kUnspecifiedV4 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  if (a.source == kUnspecifiedV4 || a.source == source_key{} ||
      (broadcast_address(a.to) && serves(s, a.interface))) {
    log_decision(s.log, outcome::looped, a, detail, now);
    return true;
  }
  // An IPv4-mapped source is IPv4 only when the datagram came over
  // IPv4.  Sent over IPv6, it is a forgery aimed at the IPv4 rules
  // (and past IPv4's reverse-path filter).
  if (is_mapped_v4(a.source) && !a.over_v4) {
    log_decision(s.log, outcome::forged_source, a, detail, now);
    return true;
  }
  return false;
}

// A keyed request's key taken into `origin` and `detail`; false, said,
// when it is refused.
bool key_taken(relay_state& s, std::span<const std::uint8_t> payload, const wake_request& r, const arrival& a,
               std::int64_t now, std::int64_t wall, request_origin& origin, decision_detail& detail) {
  outcome refusal = outcome::bad_key;
  origin.key = check_key(s.policy, s.keys, s.seen, payload, r, wall, refusal);
  if (origin.key >= 0) {
    detail.key = s.policy.keys[static_cast<std::size_t>(origin.key)].name.data();
    return true;
  }
  // A stale request says by how much the sender's clock is off: the
  // fix is there, or in the window.
  std::array<char, 96> skew{};
  if (refusal == outcome::stale && r.auth.time <= static_cast<std::uint64_t>(INT64_MAX)) {
    const std::int64_t off = static_cast<std::int64_t>(r.auth.time) - wall;
    (void)std::snprintf(skew.data(), skew.size(), "sender %lld s %s, window %lld s",
                        static_cast<long long>(off < 0 ? -off : off), off < 0 ? "behind" : "ahead",
                        static_cast<long long>(s.policy.window));
    detail.reason = skew.data();
  }
  // A request made with a key the relay does not hold, or whose MAC
  // is wrong: the id it names, to tell which key its sender has.
  std::array<char, 40> id{};
  if (refusal == outcome::bad_key) {
    (void)std::snprintf(id.data(), id.size(), "key id %s", key_id_text(r.auth.key_id).data());
    detail.reason = id.data();
  }
  log_decision(s.log, refusal, a, detail, now);
  return false;
}

// A target whose passwords have been guessed at too often takes none
// for a while, the right one included: it is not even compared.  A
// keyed request pays like any other: a key proves who sends, not that
// its holder knows the card's password.  Said, and true.
bool guessed_too_often(relay_state& s, const mac_address& target, const arrival& a, decision_detail& detail,
                       std::int64_t now) {
  const relay_target* guessed = find_target(s.policy, target);
  if (guessed == nullptr || guessed->password_length == 0 || guess_allowed(s.limits, target, now))
    return false;
  detail.interface = guessed->interface.data();
  log_decision(s.log, outcome::rate_limited, a, detail, now);
  return true;
}

// The policy's decision, said unless it relays; a wrong password
// charged.  The target in `t` when it relays.
bool policy_relays(relay_state& s, const request_origin& origin, const wake_request& r, const arrival& a,
                   decision_detail& detail, std::int64_t now, const relay_target*& t) {
  const decision d = decide(s.policy, origin, r, t);
  if (t != nullptr)
    detail.interface = t->interface.data();
  if (d == decision::relayed)
    return true;
  const outcome o = d == decision::unknown_target  ? outcome::unknown_target
                    : d == decision::denied_source ? outcome::denied_source
                    : d == decision::bad_key       ? outcome::bad_key
                                                   : outcome::bad_password;
  log_decision(s.log, o, a, detail, now);
  if (d == decision::bad_password && !charge_wrong_password(s.limits, a.source, r.target, now)) {
    std::array<char, 200> note{};
    (void)std::snprintf(note.data(), note.size(),
                        "%s: too many wrong passwords; its passwords are refused unread for a while "
                        "(limit password %u %u)",
                        t->name.data(), s.policy.guesses.burst, s.policy.guesses.per_minute);
    log_note(s.log, note.data());
  }
  return false;
}

// The wake-up sent to `t`'s segment, unless its interface is gone, is
// where the request came from, or the rates say no; said either way.
void send_wake(relay_state& s, const relay_target& t, const request_origin& origin, const arrival& a,
               decision_detail& detail, std::int64_t now) {
  const interface_entry* out = find_interface_named(s.interfaces, t.interface.data());
  if (out == nullptr || !out->has_mac) {
    log_decision(s.log, outcome::no_interface, a, detail, now);
    return;
  }
  if (segment_of(s.interfaces, out->index) == segment_of(s.interfaces, a.interface)) {
    log_decision(s.log, outcome::same_interface, a, detail, now);
    return;
  }
  if (!take_request_tokens(s.limits, origin.key, a.source, t.mac, now)) {
    log_decision(s.log, outcome::rate_limited, a, detail, now);
    return;
  }
  std::array<std::uint8_t, kMaxEgressFrame> frame{};
  const std::size_t n = build_egress_frame(frame, t.egress, t.mac, {t.password.data(), t.password_length},
                                           out->mac);
  const mac_address to = t.egress.unicast ? t.mac : mac_address{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (!emit(s.egress, out->index, to, {frame.data(), n})) {
    detail.reason = std::strerror(errno);
    log_decision(s.log, outcome::send_failed, a, detail, now);
    return;
  }
  standin_relayed(s.standin.table, static_cast<std::size_t>(&t - s.policy.targets.data()), a.source);
  log_decision(s.log, outcome::relayed, a, detail, now);
}

}  // namespace

void handle_datagram(relay_state& s, std::span<const std::uint8_t> payload, arrival& a, std::int64_t now,
                     std::int64_t wall) {
  if (const interface_entry* in = find_interface(s.interfaces, a.interface); in != nullptr)
    a.in_name = in->name;
  const std::optional<wake_request> r = a.truncated ? std::nullopt : parse_request(payload);
  if (!r) {
    log_decision(s.log, outcome::malformed, a, {}, now);
    return;
  }
  decision_detail detail;
  detail.target = &r->target;
  // The field after the target is its segment whenever it is in the
  // policy, whatever refused the request ("-": not in the policy).
  if (const relay_target* known = find_target(s.policy, r->target); known != nullptr) {
    detail.interface = known->interface.data();
    detail.name = known->host.data();
  }
  if (refused_arrival(s, a, detail, now))
    return;
  request_origin origin;
  origin.source = a.source;
  origin.interface = a.in_name.data();
  if (r->keyed && !key_taken(s, payload, *r, a, now, wall, origin, detail))
    return;
  const relay_target* t = nullptr;
  if (guessed_too_often(s, r->target, a, detail, now) || !policy_relays(s, origin, *r, a, detail, now, t))
    return;
  send_wake(s, *t, origin, a, detail, now);
}
