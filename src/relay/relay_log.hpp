// SPDX-License-Identifier: MIT
// The relay's account of itself: a line for every decision on standard
// error (journald takes it as it is), text or JSON, counters of every
// kind, and drops told at a bounded rate: past a burst, a flood gives
// one summary line a second instead of a line a datagram.
#ifndef TAMBRISK_WOL_RELAY_LOG_HPP
#define TAMBRISK_WOL_RELAY_LOG_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/wake_payload.hpp"
#include "relay/rate_limit.hpp"
#include "relay/forward/sockets.hpp"

enum class outcome : std::uint8_t {
  relayed,
  denied_source,   // the source may not ask for this target
  unknown_target,  // not in the policy
  bad_password,    // missing or wrong
  malformed,       // not exactly one wake-up (and a password)
  rate_limited,
  looped,          // a broadcast on a segment it serves, or a relay's own frame
  unknown_arrival, // no word of where it came in (queued before the relay asked)
  same_interface,  // the target's segment is where it came from
  no_interface,    // the target's interface is not there now
  send_failed,
  forged_source,   // an IPv4-mapped source on a datagram that came over IPv6
  bad_key,         // an unknown key, a MAC that does not match, or no key where one is required
  stale,           // a keyed request's time outside the window
  replayed,        // a keyed request's nonce seen before
  woken,           // a connection attempt to a sleeping target: the wake-up sent
  unlisted_port,   // one to a port its stand-in does not list
};
inline constexpr std::size_t kOutcomes = 17;

// What the relay does as a sleeping target's stand-in, each counted and
// (but for probes and frames heard, which are many and tell nothing)
// written on a line.
enum class standin_event : std::uint8_t {
  probed,       // an ARP request to a silent target's address
  asleep,       // no answer: the relay stands in for it
  answered,     // an ARP request for it answered with the stand-in's address
  handed_back,  // it is awake: its address announced with its own hardware address
  conflict,     // another card claims its address: no more standing in for it
  heard,        // a frame the stand-in socket's filter passed
  unanswered,   // an ARP request for a sleeping target past the answers' rate
  learnt,       // a name it announced itself, by multicast DNS
  unreadable,   // a multicast DNS or LLMNR message that does not read (dropped)
};
inline constexpr std::size_t kStandinEvents = 9;

const char* outcome_name(outcome o);
const char* standin_event_name(standin_event e);

struct relay_log {
  bool json = false;
  std::array<std::uint64_t, kOutcomes> counts{};
  // Lines about drops: a burst, then ten a second.
  token_bucket drop_lines{};
  bucket_rate drop_rate{20, 600};
  std::array<std::uint64_t, kOutcomes> untold{};  // drops since the last summary
  std::int64_t summary_ms = 0;
  // A source quiet for a while has its refusal told on a line of its
  // own, from a budget of its own: a genuine client refused in a flood
  // is not folded into the summary.
  std::uint64_t hash_key = 0;
  unsigned source_prefix6 = 64;  // as the rate limits count sources
  std::array<source_key, 1024> quiet_sources{};
  std::array<std::int64_t, 1024> quiet_last_ms{};
  token_bucket quiet_lines{};
  bucket_rate quiet_rate{20, 600};
  std::array<std::uint64_t, kStandinEvents> standin_counts{};
  // ARP requests left unanswered for the answers' rate: a flood that
  // starves a genuine client leaves a trace, one line in ten seconds.
  std::uint64_t unanswered_untold = 0;
  std::int64_t unanswered_ms = INT64_MIN / 2;
  // Answers told on lines of their own: a burst, then ten a second; the
  // rest counted and told on one line in ten seconds (a flood from ever
  // new cards is answered, each within its card's share, and would
  // otherwise be told line by line).  Timed by the loop's rounds
  // (log_summary's time).
  token_bucket answer_lines{};
  bucket_rate answer_rate{20, 600};
  std::uint64_t answered_untold = 0;
  std::int64_t answered_ms = INT64_MIN / 2;
  std::int64_t round_ms = 0;
};

// What a decision line says beyond the arrival: each may be null.
struct decision_detail {
  const mac_address* target = nullptr;
  const char* interface = nullptr;  // the target's
  const char* name = nullptr;       // the target's name in the ethers file
  const char* key = nullptr;        // the key a keyed request was made with
  const char* reason = nullptr;     // why sending failed
  int port = -1;                    // the port a connection attempt was made to
};

// A stand-in line's words: the target's IPv4 address and hardware
// address, its interface; the others may be null.
struct standin_line {
  const std::uint8_t* address = nullptr;  // four octets
  const std::uint8_t* address6 = nullptr; // sixteen: the target's IPv6 address the line is about, in its place
  const mac_address* target = nullptr;
  const char* interface = nullptr;
  const mac_address* as = nullptr;        // the stand-in's hardware address
  const std::uint8_t* to = nullptr;       // who was answered: IPv4 address
  const std::uint8_t* to6 = nullptr;      // or IPv6 address
  const mac_address* to_mac = nullptr;    // and hardware address
  const mac_address* by = nullptr;        // the card that claims the address
  const char* name = nullptr;             // the target's name in the ethers file
  const char* for_name = nullptr;         // the multicast DNS name it is about
  std::uint16_t port = 0;                 // a learnt service's port (0: none)
  bool unlisted = false;                  // and it is not among the target's ports
  // A hand-back: the client of the wake-up sent since the target fell
  // asleep (sixteen octets, IPv4 as ::ffff:a.b.c.d), or none: it woke
  // by itself.
  const std::uint8_t* woken_for = nullptr;
  bool by_itself = false;
};

// Counts the decision and writes its line (or counts it for the next
// summary).
void log_decision(relay_log& log, outcome o, const arrival& a, const decision_detail& detail,
                  std::int64_t now_ms);

// Counts the event and writes its line.
void log_standin(relay_log& log, standin_event e, const standin_line& l);

// At most once a second: one line with the drops not told since; at
// most once in ten seconds, one with the ARP requests left unanswered,
// and one with the answers not told one by one.
void log_summary(relay_log& log, std::int64_t now_ms);

// The drops not told yet, on one line now (at the end: every refusal is
// told on a line of its own or counted in exactly one summary).
void log_untold(relay_log& log);

// Writes a line of the counters: "counters relayed N denied-source N ...".
void log_counters(const relay_log& log);

// A stand-in target's state, as SIGUSR1 has it logged: "status TEXT",
// or {"time":…,"status":JSON}.
void log_status(const relay_log& log, const char* text, const char* json);

// Writes `text` (one line, from the relay itself) with the time.
void log_note(const relay_log& log, const char* text);

#endif  // TAMBRISK_WOL_RELAY_LOG_HPP
