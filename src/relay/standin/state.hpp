// SPDX-License-Identifier: MIT
// Wake on demand: whether each stand-in target sleeps, learnt from the
// wire, and what the relay does with a frame about it.  A target is
// awake while frames from its hardware address are heard; after
// `asleep-after` seconds of silence it is probed (an ARP request for
// its address, to everyone, and a neighbour solicitation for each of
// its IPv6 addresses, kProbes of them kProbeGapMs apart), and it is
// asleep when none is answered.  While it sleeps its addresses are
// asked for again every `asleep-after` seconds: a card that has taken
// one meanwhile answers.  Only then does the relay stand in for it: it
// answers ARP and neighbour solicitations for its addresses with the
// stand-in's hardware address, and a connection attempt over either
// family to one of its ports from a source allowed to wake it sends one
// wake-up.  The first frame from the target ends it at once (and the
// relay hands its addresses back); a frame from any other card claiming
// its IPv4 address ends it for the target, one claiming an IPv6 address
// for that address, until the claimant has been quiet a while.  Pure:
// the caller gives the time and does the I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_STATE_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_STATE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "relay/forward/decide.hpp"
#include "relay/policy/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/standin/addresses6.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/segment.hpp"

inline constexpr unsigned kProbes = 3;
inline constexpr std::int64_t kProbeGapMs = 500;
// A target being woken is not woken again for this long: a client's
// retransmitted SYNs (one a second here) would otherwise each send one.
inline constexpr std::int64_t kRewakeMs = 10000;
// After a wake-up, or an answer given for it, a sleeping target is
// probed each second for this long (not each `asleep-after`): a server
// that wakes without a word (static addressing, no announcement)
// answers the probe, and is handed back within a second of it.
inline constexpr std::int64_t kWatchMs = 60000;
inline constexpr std::int64_t kWatchProbeMs = 1000;
// Probes of a sleeping target beyond its one every `asleep-after`
// seconds (those of the watch above, those sent before an answer) come
// from one budget for all targets: others' frames cannot make the relay
// probe more than this (twenty at once, ten a second).
inline constexpr bucket_rate kExtraProbes{20, 600};

// A change of who answers for the address is announced (a gratuitous
// ARP) this many times, kAnnounceGapMs apart, as RFC 5227 spaces its
// announcements: on standing in, so that caches that still hold the
// sleeping card (a client that spoke with it before it slept) move to
// the stand-in; on handing back, so that they move back.  One more than
// RFC 5227's two: a cache that misses them all keeps the wrong card
// until its entry fails.
inline constexpr unsigned kAnnouncements = 3;
inline constexpr std::int64_t kAnnounceGapMs = 2000;

// A conflict (another card claimed the address) ends by itself: once
// the claimant has been silent this long the address is probed again,
// and a target found asleep is stood in for again; the target's own
// card heard with the address voids the claim at once.  A claimant
// that still holds the address answers the probe.
inline constexpr std::int64_t kConflictQuietMs = 10000;

// Claim times of which none is within kConflictQuietMs of any moment.
template <std::size_t N>
constexpr std::array<std::int64_t, N> never_claimed() {
  std::array<std::int64_t, N> a{};
  a.fill(INT64_MIN / 2);
  return a;
}

// Whether the relay still yields to a claim heard at `claimed_ms`.
constexpr bool yield_holds(std::int64_t claimed_ms, std::int64_t now_ms) {
  return now_ms - claimed_ms < kConflictQuietMs;
}
// Frames from a stand-in's own hardware address, heard from the wire
// (another card sending from it), hold off new conclusions for the
// targets on that interface this long after the last.
inline constexpr std::int64_t kSpoofHoldMs = 10000;

// An ARP request for a sleeping target is answered at once when a probe
// of its address went unanswered (the last, or the one before it while
// the last is out, kConfirmWaitMs from its sending) and nothing was
// heard from its card since; otherwise (no probe yet, as after a
// restart) it is probed first, and the answer waits kConfirmWaitMs for
// the target's own (a machine that woke without a word answers the
// probe, and the relay then answers nothing).  Up to
// kPendingAnswers askers wait a target; when more ask meanwhile, the
// address is announced to all instead (standin_step::reannounce).
// What the target's multicast DNS announcements teach (its names, its
// services, the IPv6 addresses its names stand for) is learnt only
// while it is awake by a probe's word: its card answered one (an ARP
// reply for its address, an advertisement of one of its IPv6 ones,
// within kProbeAnsweredMs of the probe) within kAwakeConfirmedMs.  A
// frame from its card says nothing of who sent it (any host can send
// from that address, while the machine sleeps too); one from it that
// is not so confirmed draws a probe (awake_unconfirmed), and a machine
// that is awake answers at once.  Five seconds: a responder sends its
// announcements one, then two seconds apart (RFC 6762 §8.3), so the
// two after the one whose probe confirmed it fall within it; no
// longer, for what a forger sends within it is learnt too (and can
// push out no record the machine announced: learn_names).
inline constexpr std::int64_t kAwakeConfirmedMs = 5000;
inline constexpr std::int64_t kProbeAnsweredMs = 1000;
inline constexpr std::int64_t kConfirmWaitMs = 300;
inline constexpr std::size_t kPendingAnswers = 4;

// The moments a machine's sleep shows before its silence does: its
// multicast DNS goodbyes (TTL 0 answers from its own card and address:
// its responder takes its records back as it goes to sleep), and a
// client asking for it (an ARP request, a neighbour solicitation, a
// name query) once it has been silent for kRequestSilentMs.  Either
// starts a round of probes at once rather than after `asleep-after`
// (stood in for kProbes * kProbeGapMs later when none is answered),
// and the round's answer decides: any host can send a goodbye from the
// machine's card and address, and an awake machine answers its probe.
// One such round a target in kEarlyGapMs at most, within the extra
// probes' budget: a flood of requests or of forged goodbyes draws no
// more probes than that.  During the round, a frame from the card that
// is no answer to a probe (a sleeping machine's last words) neither
// ends it nor puts it off; an answer ends it.
inline constexpr std::int64_t kRequestSilentMs = 3000;
inline constexpr std::int64_t kEarlyGapMs = 2000;

enum class standin_phase : std::uint8_t { probing, awake, asleep, conflict };

// Who asked for a sleeping target's address (its card and address):
// by ARP, or by a neighbour solicitation for `target6` from `ip6` (::
// for duplicate address detection).
struct standin_asker {
  mac_address mac{};
  ipv4_address ip{};
  bool v6 = false;
  ip_address ip6{};
  ip_address target6{};
  bool operator==(const standin_asker&) const = default;
};

struct standin_slot {
  bool used = false;
  // What the state is about: a reload keeps it only for the same target
  // on the same address and interface.
  mac_address mac{};
  ipv4_address address{};
  std::array<char, 16> interface{};
  addresses6 v6{};                 // its IPv6 addresses, written and learnt
  int interface_index = 0;         // the interface of that name when last looked (0: none)
  standin_phase phase = standin_phase::probing;
  std::int64_t last_seen_ms = 0;   // the last frame from the target
  std::int64_t next_probe_ms = 0;
  unsigned probes = 0;             // sent in this round of probing
  std::int64_t woken_ms = 0;       // the last wake-up sent
  bool woken = false;              // since it fell asleep
  std::int64_t answered_ms = -kWatchMs;  // the last ARP answer given for it
  mac_address claimed_by{};        // the other card, in conflict
  std::int64_t claimed_ms = 0;     // its last claim heard
  std::int64_t spoofed_until_ms = 0;  // no conclusion before (frames from the stand-in's address)
  std::int64_t probed_ms = INT64_MIN / 2;  // the last probe sent
  std::int64_t prior_probed_ms = INT64_MIN / 2;  // and the one before it
  std::int64_t regular_probe_ms = 0;       // asleep: its next probe every asleep-after
  bool host_asked = false;                 // this host asked for it while it slept: said
  std::array<standin_asker, kPendingAnswers> pending{};  // answers waiting for the probe
  bool pending_overflow = false;  // and more asked than could wait
  std::size_t pending_count = 0;
  std::int64_t pending_at_ms = 0;  // when they are given, the probe unanswered
  std::int64_t probe_answered_ms = INT64_MIN / 2;  // its card's last answer to a probe
  std::int64_t confirm_at_ms = INT64_MAX;         // awake: a probe asked for by awake_unconfirmed
  std::int64_t early_ms = INT64_MIN / 2;          // the last round of probes a goodbye or a request started
  std::int64_t early_at_ms = INT64_MAX;           // awake: that round starts then
  bool early_round = false;                       // the round of probes out is one of those
  unsigned announcements = 0;      // still to send for the phase it is in (asleep, awake)
  std::int64_t next_announce_ms = 0;
  // What --status and the metrics show: the state as last concluded
  // (probing an awake target does not make it less awake), since when,
  // the answers given and the last wake-up's client.
  standin_phase shown = standin_phase::probing;
  std::int64_t since_ms = 0;
  std::uint64_t answers = 0;
  std::uint64_t wakes = 0;
  ip_address woken_by{};  // IPv4 as ::ffff:a.b.c.d
  std::uint16_t woken_by_port = 0;
  std::uint16_t woken_port = 0;
  // Whether a wake-up went to it since it fell asleep, a connection's or
  // one relayed, and for whom: the hand-back says who woke it, or that
  // it woke by itself.
  bool wake_sent = false;
  ip_address wake_for{};
  // The names it announced itself (multicast DNS, from its own card and
  // address), each forgotten kLearntMs after it last did, with the
  // lives it gave their records.
  std::array<announced_name, kMaxNames> learnt_names{};
  std::array<std::int64_t, kMaxNames> learnt_names_ms{};
  // When another card last claimed each of its names (written, then
  // learnt) while it slept, and which card: a claim holds while its
  // claimant speaks up, and ends once it has been quiet for
  // kConflictQuietMs, or at the hand-back.
  std::array<std::int64_t, kMaxHeldNames> names_claimed_ms = never_claimed<kMaxHeldNames>();
  mac_address names_claimed_by{};
  // Its services, as it announced them (PTR, SRV, TXT), each forgotten
  // kLearntMs after it last did; and when another card last claimed
  // each while it slept (as the names' claims).
  std::array<dns_service, kMaxServices> learnt_services{};
  std::array<std::int64_t, kMaxServices> learnt_services_ms{};
  std::array<std::int64_t, kMaxServices> services_claimed_ms = never_claimed<kMaxServices>();
  // The first of those claims to end (INT64_MAX: none holds): what is
  // shown changes then.
  std::int64_t claims_end_ms = INT64_MAX;
  // Registered as it went to sleep (src/relay/register/): probed after
  // kRegisteredQuietMs of silence rather than asleep-after, until it is
  // handed back.
  bool quick = false;
};

inline constexpr std::int64_t kRegisteredQuietMs = 1000;

// A connection attempt refused (a port not listed, a source not allowed
// to wake): told once, not again for its retransmissions.
struct refused_attempt {
  ip_address source{};
  std::uint16_t source_port = 0;
  std::uint16_t port = 0;
  std::int64_t at_ms = INT64_MIN / 2;
};

struct standin_table {
  std::array<standin_slot, 256> slots{};  // by the policy's target index
  // ARP answers, and resets, for all targets: budgets apart, each
  // shared fairly among those who ask (`limit answer` each).
  answer_budget answers{};
  answer_budget resets{};
  token_bucket extra_probes{};  // kExtraProbes
  // Which hardware and IPv4 addresses may be a stand-in target's, one
  // bit each of a hash: most frames on a busy link are about none of
  // them, and are told so without a look at each target.
  std::array<std::uint64_t, 64> macs{};
  std::array<std::uint64_t, 64> addresses{};
  // When the steps next have something to do (never later than the
  // earliest slot's time): until then a round costs one comparison.
  std::int64_t next_ms = 0;
  // Frames from a stand-in address heard from the wire: another card
  // uses it (to draw answers meant for the relay).  Said again only
  // after this time.
  std::int64_t spoofed_until_ms = 0;
  // The last refused attempts, the oldest replaced first.
  std::array<refused_attempt, 64> refused{};
  std::size_t refused_next = 0;
  // Counts every change of what --status shows (a state, an answer, a
  // wake-up): the state file is written again when it moves.
  std::uint64_t changes = 0;
};

// Takes a policy (at the start, at a reload): a slot whose target kept
// its address and interface keeps its state, every other starts probing
// at once.  A conflict is forgotten: reading the policy again is how an
// administrator says it is resolved (it also ends by itself: above).
// (A registration's change keeps conflicts: `forget_conflicts` false.)
void standin_adopt(standin_table& table, const relay_policy& policy, std::int64_t now_ms,
                   bool forget_conflicts = true);

// The interface named in the target's rule is now the one with index
// `index` (0: there is none).  Its state was learnt on a segment: when
// the name now stands for another interface (renamed, swapped, gone and
// back), the target is learnt again by probes on the one it names now,
// answering for no one meanwhile.
void standin_follow(standin_table& table, std::size_t target, int index, std::int64_t now_ms);

enum class standin_act : std::uint8_t {
  none,
  hand_back,      // the target's first frame after sleeping: announce its own address
  conflict,       // another card claims the address (an IPv6 one: `address6`): no more standing in for it
  spoofed,        // another card sends from the stand-in's address (said once a while)
  answer,         // an ARP request or a neighbour solicitation for a sleeping target: answer it
  unanswered,     // one, past the answers' rate
  wake,           // a connection attempt that wakes it
  waking,         // one while a wake-up is on its way (not sent again)
  unlisted_port,  // one to a port not listed
  denied_source,  // one from a source not allowed to wake it
  rate_limited,   // one past the relay's rate limits
  host_asks,      // this host asks for a sleeping target (by ARP, or for `address6`): its neighbour
                  // entry is missing (said once)
};

struct standin_verdict {
  standin_act act = standin_act::none;
  std::size_t target = 0;  // the policy's index
  // A refused attempt: answered with a reset (within the answers' rate:
  // the client fails at once, as at a closed port, rather than waiting
  // for its own timeout), and told on a line (once an attempt).
  bool reset = false;
  bool told = true;
  int address6 = -1;  // the target's IPv6 address concerned: its place in the slot's table
  // A hand-back: the client of the wake-up sent since it fell asleep
  // (null: none was, it woke by itself).
  const ip_address* woken_for = nullptr;
};

// What to do with `frame`, heard on the interface named `in` whose
// stand-in address is `own`; updates the table (and, for a wake-up,
// takes the rate limiter's tokens).  `arrived`: where a SYN came into
// this host, as its rules judge it (relay/forward/decide.hpp): for one it
// forwards, the interface it came in on, or none known (null: `in`,
// with no prefixes of its own).
// One of 4096 bits for an address: its octets taken eight at a time,
// each word mixed in by one multiply (looked up for every frame heard,
// so a multiply a word rather than one an octet), the top 12 bits.
template <std::size_t N>
std::size_t standin_bit_of(const std::array<std::uint8_t, N>& octets) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < N; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, octets.data() + i, N - i < 8 ? N - i : 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
  }
  return static_cast<std::size_t>(h >> 52);
}

template <std::size_t N>
bool standin_marked(const std::array<std::uint64_t, 64>& bits, const std::array<std::uint8_t, N>& octets) {
  const std::size_t b = standin_bit_of(octets);
  return (bits[b / 64] >> (b % 64) & 1U) != 0;
}

// Whether a frame from `card` can concern a target at all (false: it is
// no target's, so a frame whose addresses say nothing either comes to
// nothing here).  Inline: asked for nearly every frame on a busy link.
inline bool maybe_targets_card(const standin_table& table, const mac_address& card) {
  return standin_marked(table.macs, card);
}

standin_verdict frame_verdict(standin_table& table, const relay_policy& policy, rate_limiter& limits,
                              const segment_frame& frame, const char* in, const mac_address& own,
                              std::int64_t now_ms, const attempt_place* arrived = nullptr);

// probe: ask for its addresses; asleep: concluded so (announce the
// stand-in's address for each); announce: again while it sleeps;
// hand_back: the target's own card again after it woke; answer: an ARP
// request or a solicitation that waited for a probe, answered now that
// the probe went unanswered.
// (reannounce: the stand-in's card for the addresses alone, to all, for
// more askers than could wait; announce also sends the names.)
enum class standin_step : std::uint8_t { probe, asleep, announce, hand_back, answer, reannounce };

struct standin_timer {
  standin_step step = standin_step::probe;
  std::size_t target = 0;
  standin_asker asker{};  // answer: to whom
};

// The most steps one round gives one target.
inline constexpr std::size_t kStepsPerTarget = 3 + kPendingAnswers;

// What time alone does: probes to send, targets now taken for asleep,
// announcements, answers that waited; written into `out`
// (kStepsPerTarget for each target at most).  Returns how many.
std::size_t steps_due(standin_table& table, const relay_policy& policy, std::int64_t now_ms,
                      std::span<standin_timer> out);

// Whether a connection to `port` may wake the target (its `ports`).
bool listed_port(const standin_rule& r, std::uint16_t port);

// When the first of the slot's claims to a name or service that hold
// at `now_ms` ends (INT64_MAX: none holds).
std::int64_t first_yield_end(const standin_slot& slot, std::int64_t now_ms);

// Whether the target is awake by a probe's word: its card answered one
// within kAwakeConfirmedMs, and the relay has not concluded since that
// it sleeps (what its announcements teach is learnt then alone).
bool awake_confirmed(const standin_slot& slot, std::int64_t now_ms);

// A frame from the target's card that would teach something, heard
// while that is not so: it is probed soon (unless a probe went within
// kProbeAnsweredMs), within the extra probes' budget, and its answer
// decides.
void awake_unconfirmed(standin_table& table, std::size_t target, std::int64_t now_ms);

// Why a round of probes starts early (kRequestSilentMs above).
enum class early_reason : std::uint8_t { goodbye, request };

// Whether a client's request for the target may start a round now (its
// silence, the target's gap): the cheap test before a query's names are
// read.
bool request_may_probe(const standin_slot& slot, std::int64_t now_ms);

// The target said goodbye, or a client asked for it: a round of probes
// starts at once where the gap and the budget allow.  True when it does.
bool probe_early(standin_table& table, std::size_t target, early_reason why, std::int64_t now_ms);

// When the machine was last found awake after it was not (what it
// announced since is what it is now: no new record pushes that out);
// INT64_MAX when it is not found awake now.
std::int64_t awake_since(const standin_slot& slot);

// When steps are next due (INT64_MAX: never).
std::int64_t standin_next_ms(const standin_table& table);

// Whether the relay answers for the target now; for its IPv6 address
// `e` (one of the slot's), whether it does for that one.
bool standing_in(const standin_slot& slot);

// A wake-up relayed to `target` for `client` (said at its hand-back).
void standin_relayed(standin_table& table, std::size_t target, const ip_address& client);
bool standing_in6(const standin_slot& slot, const address6_entry& e, std::int64_t now_ms);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_STATE_HPP
