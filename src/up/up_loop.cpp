// SPDX-License-Identifier: MIT
#include "up/up_loop.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "lib/messages.hpp"

namespace {

constexpr std::int64_t kVolleyGapMs = 250;
// A connection not answered within a second is given up for a new one:
// its SYN may wait behind a neighbour entry that failed while the
// machine slept, and a new one asks for the address afresh.
constexpr std::int64_t kConnectPatienceMs = 1000;
constexpr std::size_t kMaxPollFds = 1100;

std::int64_t now_ms() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool open_state(up_state s) {
  return s == up_state::pending || s == up_state::probing || s == up_state::waking;
}

struct loop {
  std::span<const up_target> targets;
  std::span<target_run> runs;
  const up_settings& s;
  const up_probes& probes;
  const wake_road& road;
  up_result result;
  unsigned wakeups = 0;  // all targets'
  std::size_t open = 0;
  bool send_failure_told = false;
  std::size_t live_shown = 0;  // live lines on the terminal
};

std::uint16_t port_of(const loop& l, std::size_t i) {
  return l.targets[i].port != 0 ? l.targets[i].port : l.s.port;
}


void close_probe(target_run& r) {
  if (r.tcp_fd >= 0)
    (void)close(r.tcp_fd);
  r.tcp_fd = -1;
}

void decide(loop& l, std::size_t i, up_state state, std::int64_t now) {
  target_run& r = l.runs[i];
  r.state = state;
  close_probe(r);
  --l.open;
  if (state == up_state::down)
    ++l.result.down;
  else
    ++l.result.up;
  report_live_clear(l.s.report, l.live_shown);
  const up_event e = state == up_state::down ? up_event::down
                     : state == up_state::up ? up_event::up
                                             : up_event::already_up;
  std::array<char, 80> to{};
  road_text(l.road, i, to);
  event_detail d;
  d.probe = r.answered_by;
  d.wakeups = r.wakeups;
  d.to = to.data();
  d.reason = r.reason;
  d.error = r.send_error != 0 ? std::strerror(r.send_error) : "";
  d.stays_here = road_stays_here(l.road, i);
  if (!report_event(l.s.report, e, l.targets[i], now - r.start_ms, d))
    l.result.output_failed = true;
}

// The machine answered `probe`: up, or already up when no wake-up was
// sent.
void answered(loop& l, std::size_t i, std::int64_t now, const char* probe) {
  target_run& r = l.runs[i];
  r.answered_by = probe;
  event_detail d;
  d.probe = probe;
  d.wakeups = r.wakeups;
  if (l.s.report.json && !report_event(l.s.report, up_event::answered, l.targets[i], now - r.start_ms, d))
    l.result.output_failed = true;
  decide(l, i, r.wakeups == 0 ? up_state::already_up : up_state::up, now);
}

void send_one(loop& l, std::size_t i, std::int64_t now) {
  target_run& r = l.runs[i];
  std::array<std::uint8_t, kMaxWakePayload> payload{};
  static const wake_key kNoKey;
  const std::size_t n = build_wake(payload, l.targets[i].mac, l.s.password, l.s.key != nullptr ? *l.s.key : kNoKey);
  std::array<char, 80> to{};
  road_text(l.road, i, to);
  int error = 0;
  // A wake-up that the kernel refuses (a full queue, no route, an
  // address it will not send to) is tried again at the next one, until
  // the timeout: a route may be gone only for a moment (an interface
  // coming up, a DHCP lease renewed).  It is counted only when it went;
  // the kernel's last reason is the down line's when none ever went.
  if (n != 0 && send_wake(l.road, i, {payload.data(), n}, error)) {
    ++r.wakeups;
    ++l.wakeups;
    event_detail d;
    d.wakeups = r.wakeups;
    d.to = to.data();
    d.key_id = l.s.key != nullptr ? l.s.key->id_text.data() : "";
    if (l.s.report.json && !report_event(l.s.report, up_event::sent, l.targets[i], now - r.start_ms, d))
      l.result.output_failed = true;
  } else {
    if (n != 0 && send_error_is_final(error))
      r.send_error = error;
    if (!l.send_failure_told) {
      // Said once: the count of wake-ups sent tells the rest.
      report_live_clear(l.s.report, l.live_shown);
      say_as("tambrisk-wol-up", "sending to %s: %s (tried again at each wake-up until the timeout)", to.data(),
             std::strerror(error != 0 ? error : EAGAIN));
      l.send_failure_told = true;
    }
  }
  if (r.volley > 0)
    --r.volley;
  r.next_wake_ms = now + (r.volley > 0 ? kVolleyGapMs : l.s.interval_ms);
}

void probe(loop& l, std::size_t i, std::int64_t now) {
  target_run& r = l.runs[i];
  // Before the first wake-up, four looks: a machine that is up but
  // slow to answer one (a refused connection, a lost echo) is not woken
  // for nothing.
  r.next_probe_ms = now + (r.state == up_state::probing ? l.s.first_answer_ms / 4 : l.s.probe_every_ms);
  const std::uint16_t port = port_of(l, i);
  const up_target& t = l.targets[i];
  if (port == 0) {
    // The ARP request (or the solicitation) first: a reply to it is
    // then the first thing the machine sends, before the echo's.
    if (r.segment >= 0) {
      const link_segment& on = l.probes.links->segments[static_cast<std::size_t>(r.segment)];
      (void)(t.family == AF_INET ? send_arp_request(on, t.address) : send_solicitation(on, t.address6));
    }
    if (const icmp_prober* icmp = t.family == AF_INET ? l.probes.icmp : l.probes.icmp6; icmp != nullptr)
      (void)send_echo(*icmp, t, ++r.sequence);
    return;
  }
  if (r.tcp_fd >= 0 && now - r.tcp_since_ms < kConnectPatienceMs)
    return;  // still waiting for that one's answer
  close_probe(r);
  r.tcp_fd = start_connect(t, port);
  r.tcp_since_ms = now;
}

// Moves each open target on to what is due at `now`; returns when next
// something is due.
std::int64_t step(loop& l, std::int64_t now) {
  std::int64_t next = now + 1000;
  for (std::size_t i = 0; i < l.runs.size(); ++i) {
    target_run& r = l.runs[i];
    if (!open_state(r.state))
      continue;
    if (r.state == up_state::pending) {
      if (now < r.start_ms) {
        next = std::min(next, r.start_ms);
        continue;
      }
      r.state = up_state::probing;
      r.next_probe_ms = now;
      if (l.s.force) {
        r.state = up_state::waking;
        r.volley = 3;
        r.next_wake_ms = now;
      }
    }
    if (now - r.start_ms >= l.s.timeout_ms) {
      // No wake-up ever went: the kernel's reason, not the machine's
      // silence.
      if (r.wakeups == 0 && r.send_error != 0)
        r.reason = down_reason::cannot_send;
      decide(l, i, up_state::down, now);
      continue;
    }
    if (r.state == up_state::probing && now - r.start_ms >= l.s.first_answer_ms) {
      r.state = up_state::waking;
      r.volley = 3;
      r.next_wake_ms = now;
    }
    if (r.state == up_state::waking && now >= r.next_wake_ms)
      send_one(l, i, now);
    if (!open_state(r.state))
      continue;
    if (now >= r.next_probe_ms)
      probe(l, i, now);
    next = std::min({next, r.next_probe_ms, r.start_ms + l.s.timeout_ms,
                     r.state == up_state::waking ? r.next_wake_ms : r.start_ms + l.s.first_answer_ms});
  }
  return next;
}

// Started and not decided, and seen by the ICMP and link probes (a
// target with a port waits for its service).
bool watched(const loop& l, std::size_t i) {
  return (l.runs[i].state == up_state::probing || l.runs[i].state == up_state::waking) && port_of(l, i) == 0;
}

void read_replies(loop& l, const icmp_prober& icmp, std::int64_t now) {
  for (;;) {
    up_target from;
    bool more = false;
    const bool reply = read_echo_reply(icmp, from, more);
    if (!more)
      return;
    if (!reply)
      continue;
    // (A reply to a link-local address comes from its interface: the
    // address is enough.)
    for (std::size_t i = 0; i < l.runs.size(); ++i) {
      from.scope = l.targets[i].scope;
      if (watched(l, i) && same_address(l.targets[i], from))
        answered(l, i, now, "icmp");
    }
  }
}

// A reply to the ARP request from the card itself is "arp"; any other
// frame from the card's hardware address (its own announcement, DHCP, a
// solicitation) "link"; another card's reply for its address nothing.
void read_frames(loop& l, std::size_t segment, std::int64_t now) {
  const link_segment& on = l.probes.links->segments[segment];
  // A busy segment gets a bounded share of each turn of the loop.
  for (int k = 0; k < 256; ++k) {
    link_frame f;
    bool more = false;
    const bool frame = read_link_frame(on, f, more);
    if (!more)
      return;
    if (!frame)
      continue;
    for (std::size_t i = 0; i < l.runs.size(); ++i) {
      if (!watched(l, i) || l.runs[i].segment != static_cast<int>(segment))
        continue;
      if (const char* sign = link_sign(f, l.targets[i]); sign != nullptr)
        answered(l, i, now, sign);
    }
  }
}

void show_live(loop& l, std::int64_t now, std::int64_t elapsed_ms) {
  std::array<live_target, kMaxLiveLines> lines{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < l.runs.size(); ++i) {
    const target_run& r = l.runs[i];
    if (!open_state(r.state))
      continue;
    if (count < lines.size())
      lines[count] = {&l.targets[i],
                      r.state == up_state::pending   ? "starting"
                      : r.state == up_state::probing ? "probing"
                                                     : "waking",
                      std::max<std::int64_t>(now - r.start_ms, 0), r.wakeups, port_of(l, i), r.segment >= 0};
    ++count;
  }
  report_live(l.s.report, {lines.data(), std::min(count, lines.size())}, count, l.runs.size(), elapsed_ms,
              l.wakeups, l.live_shown);
}

// Each target's run, its start staggered from `begin`.
void start_runs(loop& l, std::int64_t begin) {
  for (std::size_t i = 0; i < l.runs.size(); ++i) {
    l.runs[i] = target_run{};
    l.runs[i].start_ms = begin + static_cast<std::int64_t>(i) * l.s.stagger_ms;
    l.runs[i].segment = i < l.probes.segment_of.size() ? l.probes.segment_of[i] : -1;
  }
}

// What the loop waits on: the signals first, the two echo sockets, the
// link probes, then each open TCP probe (`owner`: whose).
struct wait_set {
  std::array<pollfd, kMaxPollFds> fds{};
  std::array<std::size_t, kMaxPollFds> owner{};
  std::array<const icmp_prober*, 2> icmps{};
  std::size_t segments = 0;
  std::size_t fixed = 0;  // where the TCP probes begin
  std::size_t count = 0;
};

void gather(const loop& l, wait_set& w) {
  std::size_t n = 0;
  w.fds[n++] = {l.s.signal_fd, POLLIN, 0};
  w.icmps = {l.probes.icmp, l.probes.icmp6};
  for (const icmp_prober* icmp : w.icmps)
    w.fds[n++] = {icmp != nullptr ? icmp->fd : -1, POLLIN, 0};
  w.segments = l.probes.links != nullptr ? l.probes.links->count : 0;
  for (std::size_t k = 0; k < w.segments; ++k)
    w.fds[n++] = {l.probes.links->segments[k].fd, POLLIN, 0};
  w.fixed = n;
  for (std::size_t i = 0; i < l.runs.size() && n < w.fds.size(); ++i)
    if (l.runs[i].tcp_fd >= 0 && open_state(l.runs[i].state)) {
      w.owner[n] = i;
      w.fds[n++] = {l.runs[i].tcp_fd, POLLOUT, 0};
    }
  w.count = n;
}

// What poll found ready, read.
void take_ready(loop& l, const wait_set& w, std::int64_t now) {
  // The frames first: a machine's ARP reply comes before its echo's,
  // and both may be waiting by now.
  const std::size_t first_segment = 1 + w.icmps.size();
  for (std::size_t k = 0; k < w.segments; ++k)
    if ((w.fds[first_segment + k].revents & POLLIN) != 0)
      read_frames(l, k, now);
  for (std::size_t k = 0; k < w.icmps.size(); ++k)
    if (w.icmps[k] != nullptr && (w.fds[1 + k].revents & POLLIN) != 0)
      read_replies(l, *w.icmps[k], now);
  for (std::size_t k = w.fixed; k < w.count; ++k) {
    if (w.fds[k].revents == 0 || !open_state(l.runs[w.owner[k]].state))
      continue;
    // Accepted: up.  Refused or unreachable: tried again at the next
    // probe (a machine still starting refuses for a while).
    if (connect_error(l.runs[w.owner[k]].tcp_fd) == 0)
      answered(l, w.owner[k], now, "tcp");
    else
      close_probe(l.runs[w.owner[k]]);
  }
}

// Until every target is decided, a signal comes or the output fails.
void run_loop(loop& l, std::int64_t begin) {
  wait_set w;
  std::int64_t live_at = 0;
  while (l.open > 0 && !l.result.output_failed) {
    std::int64_t now = now_ms();
    const std::int64_t next = step(l, now);
    if (l.open == 0)
      break;
    if (l.s.report.live != nullptr && now >= live_at) {
      show_live(l, now, now - begin);
      live_at = now + 200;
    }
    gather(l, w);
    const auto wait = static_cast<int>(std::clamp<std::int64_t>(next - now, 0, 1000));
    const int ready = poll(w.fds.data(), w.count, wait);
    if (ready < 0 && errno != EINTR)
      break;
    now = now_ms();
    if (ready <= 0)
      continue;
    if ((w.fds[0].revents & POLLIN) != 0) {
      l.result.interrupted = true;
      break;
    }
    take_ready(l, w, now);
  }
}

// Whatever is still open when a signal (or a failed output) ends it
// did not answer.
void end_runs(loop& l, std::int64_t end) {
  for (std::size_t i = 0; i < l.runs.size(); ++i)
    if (open_state(l.runs[i].state)) {
      if (l.runs[i].state == up_state::pending)
        l.runs[i].start_ms = end;
      if (l.result.interrupted)
        l.runs[i].reason = down_reason::interrupted;
      decide(l, i, up_state::down, end);
    }
  report_live_clear(l.s.report, l.live_shown);
  // A signal while a write waited for the reader ended it: interrupted.
  pollfd signal{l.s.signal_fd, POLLIN, 0};
  if (l.result.output_failed && poll(&signal, 1, 0) == 1)
    l.result.interrupted = true;
}

// The line of them all, where there is more than one.
void summarize(loop& l, std::int64_t elapsed_ms) {
  std::array<bool, kMaxPollFds> up{};
  for (std::size_t i = 0; i < l.runs.size() && i < up.size(); ++i)
    up[i] = l.runs[i].state != up_state::down;
  if (l.runs.size() > 1 && !l.result.output_failed &&
      !report_summary(l.s.report, l.targets, {up.data(), std::min(l.runs.size(), up.size())}, elapsed_ms))
    l.result.output_failed = true;
}

}  // namespace

up_result run_up(std::span<const up_target> targets, std::span<target_run> runs, const up_settings& settings,
                 const up_probes& probes, const wake_road& road) {
  loop l{targets, runs, settings, probes, road, {}, 0, runs.size()};
  const std::int64_t begin = now_ms();
  start_runs(l, begin);
  run_loop(l, begin);
  const std::int64_t end = now_ms();
  end_runs(l, end);
  summarize(l, end - begin);
  return l.result;
}
