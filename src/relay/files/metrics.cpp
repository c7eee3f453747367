// SPDX-License-Identifier: MIT
#include "relay/files/metrics.hpp"

#include <netinet/in.h>

#include <cinttypes>
#include <span>

#include "lib/ip_text.hpp"
#include "lib/text_writer.hpp"
#include "relay/relay_state.hpp"
#include "relay/standin/state_names.hpp"

namespace {

// A label's value: backslash, double quote and newline escaped.
void put_label(text_writer& w, const char* text) {
  // Copies octet by octet up to the terminating NUL. A backslash or quote first gets a backslash
  // of its own and then falls through to the plain copy at the end, so a"b comes out as a\"b.
  for (; *text != '\0'; ++text) {
    if (*text == '\\' || *text == '"')
      w.put('\\');
    // A raw newline would end the sample's line in the middle of the label, so it becomes a
    // backslash and the letter n; the continue keeps the raw one from being copied as well.
    if (*text == '\n') {
      w.put("\\n");
      continue;
    }
    w.put(*text);
  }
}

// `f` for each stand-in target the relay keeps a slot for, with what
// it holds of its names and services.
template <typename F>
void each_held(const relay_state& s, std::int64_t now_ms, F f) {
  // Slots and targets run in parallel: slot i holds the state of policy target i. An unused slot
  // is passed over before its names are gathered.
  for (std::size_t i = 0; i < s.policy.target_count; ++i)
    if (s.standin.table.slots[i].used)
      f(s.policy.targets[i], s.standin.table.slots[i],
        names_of(s.standin.table.slots[i], s.policy.targets[i].standin, now_ms));
}

// Called once for each metric, before its samples. The name goes into both header lines, hence its
// two places among the arguments.
void family(text_writer& w, const char* name, const char* type, const char* help) {
  w.print("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

}  // namespace

// Appends one metric after another to `out` and changes nothing in `s`. It is a snapshot: claims,
// address ages and leases are judged at `now_ms`, so the lease seconds in the file are those left
// when it was written, not when it is read.
std::size_t metrics_text(const relay_state& s, std::int64_t now_ms, std::span<char> out) {
  text_writer w{out.data(), out.data() + out.size()};
  family(w, "tambrisk_wol_relay_decisions_total", "counter",
         "Requests and connection attempts the relay decided on, by decision.");
  // Outcomes not yet seen are written too, as 0, so each series exists before its first event. The
  // index doubles as the enum's value, which ties the order of counts to the enum.
  for (std::size_t i = 0; i < kOutcomes; ++i)
    w.print("tambrisk_wol_relay_decisions_total{decision=\"%s\"} %" PRIu64 "\n", outcome_name(static_cast<outcome>(i)),
            s.log.counts[i]);
  family(w, "tambrisk_wol_relay_standin_events_total", "counter",
         "What the relay did and heard as its targets' stand-in, by event.");
  for (std::size_t i = 0; i < kStandinEvents; ++i)
    w.print("tambrisk_wol_relay_standin_events_total{event=\"%s\"} %" PRIu64 "\n",
            standin_event_name(static_cast<standin_event>(i)), s.log.standin_counts[i]);
  // The order of the rows matters: the value below is chosen by row number, and a row added at the
  // end without a branch of its own would show the wake-ups.
  const struct {
    const char* name;
    const char* type;
    const char* help;
  } per_target[] = {
      {"tambrisk_wol_relay_target_asleep", "gauge", "1 while the relay stands in for the target, asleep; else 0."},
      {"tambrisk_wol_relay_target_conflict", "gauge",
       "1 while another card claims the target's address and the relay stands aside; else 0."},
      {"tambrisk_wol_relay_target_answers_total", "counter", "ARP requests answered for the target."},
      {"tambrisk_wol_relay_target_wakeups_total", "counter", "Wake-ups sent for connection attempts to it."},
  };
  // Metrics outside, targets inside: the text format wants all samples of a metric together under
  // its header. Two used slots thus give four headers with two samples after each.
  for (std::size_t k = 0; k < std::size(per_target); ++k) {
    family(w, per_target[k].name, per_target[k].type, per_target[k].help);
    for (std::size_t i = 0; i < s.policy.target_count; ++i) {
      const standin_slot& slot = s.standin.table.slots[i];
      if (!slot.used)
        continue;
      const relay_target& t = s.policy.targets[i];
      const std::uint8_t* a = t.standin.address.data();
      // Stops inside the opening quote of the interface label, so that put_label can escape the
      // value; the print after it closes the quote and the braces.
      w.print("%s{target=\"%s\",address=\"%u.%u.%u.%u\",interface=\"", per_target[k].name, format_mac(t.mac).data(),
              a[0], a[1], a[2], a[3]);
      put_label(w, t.interface.data());
      // Gauges and counters share one 64-bit type so that a single format prints them all. In the
      // conflict phase, for example, row 1 gives 1.
      const std::uint64_t value = k == 0   ? (standing_in(slot) ? 1 : 0)
                                  : k == 1 ? (slot.phase == standin_phase::conflict ? 1 : 0)
                                  : k == 2 ? slot.answers
                                           : slot.wakes;
      w.print("\"} %" PRIu64 "\n", value);
    }
  }
  // Each IPv6 address it is known by: 1 while the relay answers for it
  // (asleep, and not claimed by another card), else 0.
  family(w, "tambrisk_wol_relay_target_ipv6_address", "gauge",
         "The target's IPv6 addresses, written in the policy or learnt: 1 while the relay answers for it; else 0.");
  for (std::size_t i = 0; i < s.policy.target_count; ++i) {
    const standin_slot& slot = s.standin.table.slots[i];
    const relay_target& t = s.policy.targets[i];
    for (const address6_entry& e : slot.v6) {
      // An address no longer current gets no line at all; 0 is kept for one still known but not
      // answered for now.
      if (!slot.used || !current6(e, now_ms))
        continue;
      // INET6_ADDRSTRLEN counts the terminating NUL, so the longest IPv6 text fits.
      std::array<char, INET6_ADDRSTRLEN> a{};
      (void)ip_text(e.address, a);
      w.print("tambrisk_wol_relay_target_ipv6_address{target=\"%s\",address=\"%s\",from=\"%s\",interface=\"",
              format_mac(t.mac).data(), a.data(), e.learnt ? "learnt" : "written");
      put_label(w, t.interface.data());
      w.print("\"} %d\n", standing_in6(slot, e, now_ms) ? 1 : 0);
    }
  }
  // Each name and each service it is known by: 1 while the relay
  // answers for it.
  family(w, "tambrisk_wol_relay_target_name", "gauge",
         "The target's multicast DNS names, written in the policy or learnt: 1 while the relay answers for it; "
         "else 0.");
  each_held(s, now_ms, [&](const relay_target& t, const standin_slot& slot, const target_names& held) {
    for (std::size_t k = 0; k < held.count; ++k) {
      std::array<char, 256> name{};
      dns_name_text(held.names[k], name);
      // k counts only the names held now, while held.held[k] is the name's place in the slot's
      // claim times, so the two must not be swapped. Places from kMaxNames up are the learnt
      // names, which also decides the `from` label below. A claim that still holds turns the gauge
      // to 0 even while the target is stood in for.
      const bool on = standing_in(slot) && !yield_holds(slot.names_claimed_ms[held.held[k]], now_ms);
      w.print("tambrisk_wol_relay_target_name{target=\"%s\",name=\"%s\",from=\"%s\",interface=\"",
              format_mac(t.mac).data(), name.data(), held.held[k] >= kMaxNames ? "learnt" : "written");
      put_label(w, t.interface.data());
      w.print("\"} %d\n", on ? 1 : 0);
    }
  });
  family(w, "tambrisk_wol_relay_target_service", "gauge",
         "The target's services (DNS service discovery), learnt from its own announcements: 1 while the relay "
         "answers for it; else 0.");
  each_held(s, now_ms, [&](const relay_target& t, const standin_slot& slot, const target_names& held) {
    for (std::size_t k = 0; k < held.service_count; ++k) {
      std::array<char, 256> name{};
      dns_name_text(held.services[k]->instance, name);
      // As with the names, the claim time is found by the service's place in the slot, not by k.
      const bool on = standing_in(slot) && !yield_holds(slot.services_claimed_ms[held.service_held[k]], now_ms);
      w.print("tambrisk_wol_relay_target_service{target=\"%s\",name=\"", format_mac(t.mac).data());
      put_label(w, name.data());
      w.print("\",port=\"%u\",interface=\"", static_cast<unsigned>(held.services[k]->port));
      put_label(w, t.interface.data());
      w.print("\"} %d\n", on ? 1 : 0);
    }
  });
  family(w, "tambrisk_wol_relay_registration_updates_total", "counter",
         "Registrations (DNS Updates) heard, by what became of them.");
  for (std::size_t i = 0; i < kRegisterFaults; ++i)
    w.print("tambrisk_wol_relay_registration_updates_total{outcome=\"%s\"} %" PRIu64 "\n",
            register_fault_name(static_cast<register_fault>(i)), s.registers.counts[i]);
  family(w, "tambrisk_wol_relay_target_lease_seconds", "gauge",
         "A registered target's lease: the seconds left.");
  // Goes through the whole capacity, since a free entry is skipped rather than taken as the end of
  // the table.
  for (std::size_t i = 0; i < s.registers.table.capacity; ++i) {
    const registration& e = s.registers.table.entries[i];
    if (!e.used)
      continue;
    w.print("tambrisk_wol_relay_target_lease_seconds{target=\"%s\",interface=\"", format_mac(e.owner).data());
    put_label(w, e.interface.data());
    // Whole seconds, rounded down: 90500 ms left gives 90, and 999 ms gives 0. A lease already
    // past its end shows 0, never a negative number.
    w.print("\"} %" PRId64 "\n", e.ends_ms > now_ms ? (e.ends_ms - now_ms) / 1000 : 0);
  }
  // The length is how far the writer got from the start of `out`; keep_state_files hands just that
  // many octets to replace_file.
  return static_cast<std::size_t>(w.at - out.data());
}
