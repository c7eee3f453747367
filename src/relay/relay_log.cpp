// SPDX-License-Identifier: MIT
#include "relay/relay_log.hpp"

#include <arpa/inet.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
#include <cstring>

#include "lib/ip_text.hpp"
#include "lib/iso_time.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"

namespace {

constexpr std::size_t kLine = 1024;

void put_time(text_writer& w) {
  timespec t{};
  (void)clock_gettime(CLOCK_REALTIME, &t);
  std::array<char, 64> time{};
  w.put(time.data(), format_time(time, t.tv_sec, static_cast<std::uint32_t>(t.tv_nsec)));
}

// IPv4 as a.b.c.d:port when it came over IPv4; otherwise [IPv6]:port,
// a link-local one with its interface ([fe80::1%eth0]:9).
void put_source(text_writer& w, const arrival& a) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char text[INET6_ADDRSTRLEN] = "?";
  // Both tests are needed: a mapped address on a datagram that came over IPv6 is shown in
  // brackets, so that it does not pass for a real IPv4 source.
  if (a.over_v4 && std::memcmp(a.source.data(), kMapped, sizeof kMapped) == 0) {
    (void)inet_ntop(AF_INET, a.source.data() + 12, text, sizeof text);
    w.print("%s:%u", text, static_cast<unsigned>(a.port));
  } else {
    (void)inet_ntop(AF_INET6, a.source.data(), text, sizeof text);
    // Link-local is fe80::/10, so only the top two bits of the second octet count: 0x80 and 0xBF
    // both give 0x80, while 0xC0 does not.
    if (a.source[0] == 0xFE && (a.source[1] & 0xC0) == 0x80 && a.in_name[0] != '\0') {
      std::array<char, 4 * 16 + 1> scope{};
      (void)escape_text(a.in_name.data(), scope);
      w.print("[%s%%%s]:%u", text, scope.data(), static_cast<unsigned>(a.port));
    } else {
      w.print("[%s]:%u", text, static_cast<unsigned>(a.port));
    }
  }
}

// Whether `source` has been quiet (no refusal for ten seconds); notes
// this one.
bool quiet_source(relay_log& log, const source_key& address, std::int64_t now_ms) {
  // Cut to the prefix first, so that a host changing addresses within its IPv6 prefix stays one
  // source and does not seem quiet each time.
  const source_key source = cut_source(address, log.source_prefix6);
  // An FNV-1a hash, started from a value mixed with the log's key, so the slot a source falls in
  // depends on that key.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ log.hash_key;
  for (const std::uint8_t o : source) {
    h ^= o;
    h *= 0x100000001b3ULL;
  }
  // With 1024 slots the remainder is just the low ten bits; the shift folds higher bits into them.
  const auto at = static_cast<std::size_t>((h ^ (h >> 29)) % log.quiet_sources.size());
  // Each slot remembers one source. Two that share a slot push each other out and both count as
  // quiet, which costs at most extra lines from the quiet budget.
  const bool quiet = log.quiet_sources[at] != source || now_ms - log.quiet_last_ms[at] >= 10000;
  log.quiet_sources[at] = source;
  // Noted on every refusal, told or not: refusals at 0, 6000 and 12000 ms leave the third not
  // quiet, as only 6000 ms have passed since the second.
  log.quiet_last_ms[at] = now_ms;
  return quiet;
}

// Writes the quotes itself, so that a null pointer becomes the bare JSON null and not a string.
void put_json_text(text_writer& w, const char* text) {
  if (text == nullptr) {
    w.put("null");
    return;
  }
  std::array<char, 6 * 128 + 1> json{};
  w.put('"');
  w.put(json.data(), escape_json(text, json));
  w.put('"');
}

void put_mac(text_writer& w, const mac_address* m) {
  if (m == nullptr) {
    w.put('-');
    return;
  }
  w.put(format_mac(*m).data());
}

// The target's name from the ethers file, last on a text line (the
// fields before keep their places): " name desk".
void put_name(text_writer& w, const char* name) {
  if (name == nullptr || name[0] == '\0')
    return;
  std::array<char, 4 * 64 + 1> shown{};
  (void)escape_text(name, shown);
  w.print(" name %s", shown.data());
}

// One line, one write: whole in the journal, never mixed with another.
// (Into the octet every line's writer keeps past its end: a line cut
// short still ends, and is not run into the next.)
void write_line(text_writer& w, char* start) {
  *w.at++ = '\n';
  (void)!write(STDERR_FILENO, start, static_cast<std::size_t>(w.at - start));
}

}  // namespace

// The names stand in the order of `outcome`, which is the index; a new outcome needs its name at
// the same place and kOutcomes raised. They are also the JSON keys in log_untold and log_counters.
const char* outcome_name(outcome o) {
  static constexpr const char* kNames[kOutcomes] = {
      "relayed",      "denied-source", "unknown-target", "bad-password", "malformed",
      "rate-limited", "looped",        "unknown-arrival", "same-interface", "no-interface",
      "send-failed",  "forged-source", "bad-key",        "stale",        "replayed",
      "woken",        "unlisted-port"};
  return kNames[static_cast<std::size_t>(o)];
}

// Relayed requests are written without a token. A refusal tries the common budget first, and only
// when that is empty and its source was quiet, the second one; failing both, it is left for the
// next summary.
void log_decision(relay_log& log, outcome o, const arrival& a, const decision_detail& detail,
                  std::int64_t now_ms) {
  const mac_address* target = detail.target;
  const char* interface = detail.interface;
  ++log.counts[static_cast<std::size_t>(o)];
  if (o != outcome::relayed) {
    // Called before any token is tried and not inside the condition, since it also records the
    // refusal: a source must not seem quiet because its earlier lines were paid from the common
    // budget.
    const bool quiet = quiet_source(log, a.source, now_ms);
    if (!take_token(log.drop_lines, log.drop_rate, now_ms) &&
        !(quiet && take_token(log.quiet_lines, log.quiet_rate, now_ms))) {
      ++log.untold[static_cast<std::size_t>(o)];
      return;
    }
  }
  std::array<char, kLine> line{};
  // The writer ends one octet before the buffer does; write_line puts the newline there even when
  // the line is full.
  text_writer w{line.data(), line.data() + line.size() - 1};
  std::array<char, 4 * 16 + 1> name{};
  if (interface != nullptr)
    (void)escape_text(interface, name);
  if (log.json) {
    w.put("{\"time\":\"");
    put_time(w);
    w.print("\",\"decision\":\"%s\",\"from\":\"", outcome_name(o));
    put_source(w, a);
    w.put("\",\"target\":");
    if (target == nullptr) {
      w.put("null");
    } else {
      w.put('"');
      put_mac(w, target);
      w.put('"');
    }
    w.put(",\"interface\":");
    if (interface == nullptr) {
      w.put("null");
    } else {
      std::array<char, 6 * 16 + 1> json{};
      w.put('"');
      w.put(json.data(), escape_json(interface, json));
      w.put('"');
    }
    w.put(",\"in\":");
    // An empty arrival name is written as null here and as \"-\" in text.
    put_json_text(w, a.in_name[0] != '\0' ? a.in_name.data() : nullptr);
    if (detail.key != nullptr) {
      w.put(",\"key\":");
      put_json_text(w, detail.key);
    }
    if (detail.reason != nullptr) {
      w.put(",\"reason\":");
      put_json_text(w, detail.reason);
    }
    // Below zero means no port; 0 is a port that was really asked for and is written.
    if (detail.port >= 0)
      w.print(",\"port\":%d", detail.port);
    if (detail.name != nullptr && detail.name[0] != '\0') {
      w.put(",\"name\":");
      put_json_text(w, detail.name);
    }
    w.put('}');
  } else {
    put_time(w);
    w.print(" %s ", outcome_name(o));
    put_source(w, a);
    w.put(' ');
    put_mac(w, target);
    w.put(' ');
    w.put(interface != nullptr ? name.data() : "-");
    std::array<char, 4 * 16 + 1> in{};
    (void)escape_text(a.in_name.data(), in);
    w.print(" in %s", a.in_name[0] != '\0' ? in.data() : "-");
    if (detail.key != nullptr)
      w.print(" key %s", detail.key);
    if (detail.reason != nullptr)
      w.print(" (%s)", detail.reason);
    if (detail.port >= 0)
      w.print(" port %d", detail.port);
    put_name(w, detail.name);
  }
  write_line(w, line.data());
}

namespace {

// In the order of `standin_event`, which is the index. These share one JSON object with the
// outcome names in log_counters, so a name must not occur in both lists.
constexpr const char* kStandinNames[kStandinEvents] = {"probed",   "asleep", "answered",   "handed-back",
                                                       "conflict", "heard",  "unanswered", "learnt",
                                                       "unreadable"};

void put_ipv4(text_writer& w, const std::uint8_t* a) {
  w.print("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

// Sixteen octets (IPv4 as ::ffff:a.b.c.d, written as IPv4).
void put_address16(text_writer& w, const std::uint8_t* v6) {
  std::array<std::uint8_t, 16> a{};
  std::memcpy(a.data(), v6, a.size());
  std::array<char, INET6_ADDRSTRLEN> text{};
  w.put(text.data(), ip_text(a, text));
}

// The IPv4 address, or the IPv6 one where there is one.
void put_address(text_writer& w, const std::uint8_t* v4, const std::uint8_t* v6) {
  if (v6 == nullptr)
    put_ipv4(w, v4);
  else
    put_address16(w, v6);
}

}  // namespace

const char* standin_event_name(standin_event e) {
  return kStandinNames[static_cast<std::size_t>(e)];
}

// Every event is counted, but probed, heard, unanswered and unreadable end there without a line.
// Unanswered requests also go to a count that log_summary tells, and so do answers that find no
// token.
void log_standin(relay_log& log, standin_event e, const standin_line& l) {
  ++log.standin_counts[static_cast<std::size_t>(e)];
  if (e == standin_event::unanswered)
    ++log.unanswered_untold;
  // There is no time among the arguments: round_ms is what log_summary last set, so tokens come
  // back only as the loop calls it. Events between two calls share one time.
  if (e == standin_event::answered && !take_token(log.answer_lines, log.answer_rate, log.round_ms)) {
    ++log.answered_untold;
    return;
  }
  if (e == standin_event::probed || e == standin_event::heard || e == standin_event::unanswered ||
      e == standin_event::unreadable)
    return;
  std::array<char, kLine> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  std::array<char, 6 * 16 + 1> name{};
  if (log.json) {
    w.put("{\"time\":\"");
    put_time(w);
    w.print("\",\"stand-in\":\"%s\",\"address\":\"", kStandinNames[static_cast<std::size_t>(e)]);
    put_address(w, l.address, l.address6);
    w.put("\",\"target\":\"");
    put_mac(w, l.target);
    w.put("\",\"interface\":\"");
    w.put(name.data(), escape_json(l.interface, name));
    w.put('"');
    // Each is left out when null. \"to-mac\" is a member of its own here, whereas the text line
    // writes that address only after \"to\".
    const std::pair<const char*, const mac_address*> macs[] = {{"as", l.as}, {"to-mac", l.to_mac}, {"by", l.by}};
    for (const auto& [key, mac] : macs) {
      if (mac == nullptr)
        continue;
      w.print(",\"%s\":\"", key);
      put_mac(w, mac);
      w.put('"');
    }
    if (l.to != nullptr || l.to6 != nullptr) {
      w.put(",\"to\":\"");
      put_address(w, l.to, l.to6);
      w.put('"');
    }
    if (l.name != nullptr && l.name[0] != '\0') {
      w.put(",\"name\":");
      put_json_text(w, l.name);
    }
    if (l.for_name != nullptr) {
      w.put(",\"for\":");
      put_json_text(w, l.for_name);
    }
    // Port 0 stands for none, and the flag is turned round: `unlisted` true is written as
    // \"listed\":false.
    if (l.port != 0)
      w.print(",\"port\":%u,\"listed\":%s", l.port, l.unlisted ? "false" : "true");
    if (l.woken_for != nullptr) {
      w.put(",\"woken-by\":\"");
      put_address16(w, l.woken_for);
      w.put('"');
    }
    if (l.by_itself)
      w.put(",\"by-itself\":true");
    w.put('}');
  } else {
    put_time(w);
    w.print(" %s ", kStandinNames[static_cast<std::size_t>(e)]);
    put_address(w, l.address, l.address6);
    w.put(' ');
    put_mac(w, l.target);
    (void)escape_text(l.interface, name);
    w.print(" %s", name.data());
    if (l.as != nullptr) {
      w.put(" as ");
      put_mac(w, l.as);
    }
    if (l.to != nullptr || l.to6 != nullptr) {
      w.put(" to ");
      put_address(w, l.to, l.to6);
      w.put(' ');
      put_mac(w, l.to_mac);
    }
    if (l.by != nullptr) {
      w.put(" by ");
      put_mac(w, l.by);
    }
    if (l.for_name != nullptr) {
      // (As names are written: printable, without spaces, a backslash
      // only in an escape of its own, "Home\032NAS".  Anything else is
      // escaped here.)
      const std::string_view n(l.for_name);
      // Octets from 0x80 up fail whether char is signed or not: as negative numbers they are below
      // the space, as positive ones above 0x7F. Home\032NAS thus goes out as it stands, while a
      // name with a real space is escaped.
      if (std::all_of(n.begin(), n.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
        w.print(" for %s", l.for_name);
      } else {
        std::array<char, 4 * 256 + 1> shown{};
        (void)escape_text(n, shown);
        w.print(" for %s", shown.data());
      }
    }
    if (l.port != 0)
      w.print(" port %u%s", l.port, l.unlisted ? " (not among its ports: a connection there wakes nothing)" : "");
    if (l.woken_for != nullptr) {
      w.put(" woken by ");
      put_address16(w, l.woken_for);
    }
    if (l.by_itself)
      w.put(" awake by itself");
    // Last, as on a decision line, so that a target without a name does not shift the other
    // fields.
    put_name(w, l.name);
  }
  write_line(w, line.data());
}

namespace {

// One line with `count` (then 0), at most once in ten seconds after
// the last (`told_ms`): "EVENT N NOUN[s]TAIL".
void log_count(relay_log& log, std::uint64_t& count, std::int64_t& told_ms, const char* event, const char* noun,
               const char* tail, std::int64_t now_ms) {
  // A zero count returns without touching `told_ms`, so the first event after a calm spell is told
  // at the next call. The times start at INT64_MIN / 2: far enough back for the first line to
  // pass, yet the subtraction does not overflow for a clock that counts up from zero.
  if (count == 0 || now_ms - told_ms < 10000)
    return;
  told_ms = now_ms;
  std::array<char, kLine> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  const auto n = static_cast<unsigned long long>(count);
  if (log.json) {
    w.put("{\"time\":\"");
    put_time(w);
    w.print("\",\"stand-in\":\"%s\",\"count\":%llu}", event, n);
  } else {
    put_time(w);
    // With the arguments log_summary gives, a count of 1 reads \"unanswered 1 ARP request past
    // limit answer\", and 3 reads \"unanswered 3 ARP requests past limit answer\". JSON has only
    // the event and the number.
    w.print(" %s %llu %s%s%s", event, n, noun, n == 1 ? "" : "s", tail);
  }
  // `count` is the log's own field, taken by reference: clearing it here keeps the same events
  // from being told again.
  count = 0;
  write_line(w, line.data());
}

}  // namespace

void log_summary(relay_log& log, std::int64_t now_ms) {
  // Set before the early return below, on every call: log_standin's token bucket would otherwise
  // see time move only once a second.
  log.round_ms = now_ms;
  log_count(log, log.unanswered_untold, log.unanswered_ms, "unanswered", "ARP request", " past limit answer", now_ms);
  log_count(log, log.answered_untold, log.answered_ms, "answered", "more request", ", not told one by one", now_ms);
  if (now_ms - log.summary_ms < 1000)
    return;
  // Moved on even if log_untold then finds nothing to tell, so a drop just after an empty round
  // waits up to a second for its summary.
  log.summary_ms = now_ms;
  log_untold(log);
}

// Keeps no interval of its own, so it can be called directly at the end to tell what log_summary
// has not yet told.
void log_untold(relay_log& log) {
  // The start value's type is the type of the sum: a plain 0 would add up in int and cut large
  // counts.
  const std::uint64_t total = std::accumulate(log.untold.begin(), log.untold.end(), std::uint64_t{0});
  if (total == 0)
    return;
  std::array<char, kLine> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  if (log.json) {
    w.put("{\"time\":\"");
    put_time(w);
    w.print("\",\"decision\":\"untold\",\"count\":%llu", static_cast<unsigned long long>(total));
    for (std::size_t i = 0; i < kOutcomes; ++i)
      if (log.untold[i] != 0)
        w.print(",\"%s\":%llu", outcome_name(static_cast<outcome>(i)),
                static_cast<unsigned long long>(log.untold[i]));
    w.put('}');
  } else {
    put_time(w);
    w.print(" untold %llu:", static_cast<unsigned long long>(total));
    for (std::size_t i = 0; i < kOutcomes; ++i)
      if (log.untold[i] != 0)
        w.print(" %s %llu", outcome_name(static_cast<outcome>(i)),
                static_cast<unsigned long long>(log.untold[i]));
  }
  // Cleared only after the loops above have read the counts for each outcome; `counts` keeps the
  // running totals.
  log.untold = {};
  write_line(w, line.data());
}

// Reads the totals without resetting them, and writes zero counts too, so each line has the same
// fields in the same order.
void log_counters(const relay_log& log) {
  std::array<char, kLine> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  if (log.json) {
    w.put("{\"time\":\"");
    put_time(w);
    w.put("\",\"counters\":{");
    for (std::size_t i = 0; i < kOutcomes; ++i)
      w.print("%s\"%s\":%llu", i == 0 ? "" : ",", outcome_name(static_cast<outcome>(i)),
              static_cast<unsigned long long>(log.counts[i]));
    // The comma always comes first here, since the outcomes before have already opened the object.
    for (std::size_t i = 0; i < kStandinEvents; ++i)
      w.print(",\"%s\":%llu", kStandinNames[i], static_cast<unsigned long long>(log.standin_counts[i]));
    w.put("}}");
  } else {
    put_time(w);
    w.put(" counters");
    for (std::size_t i = 0; i < kOutcomes; ++i)
      w.print(" %s %llu", outcome_name(static_cast<outcome>(i)), static_cast<unsigned long long>(log.counts[i]));
    for (std::size_t i = 0; i < kStandinEvents; ++i)
      w.print(" %s %llu", kStandinNames[i], static_cast<unsigned long long>(log.standin_counts[i]));
  }
  write_line(w, line.data());
}

// In text the note goes out unescaped, so it must hold no line break; the buffer cuts a longer one
// at kLine.
void log_note(const relay_log& log, const char* text) {
  std::array<char, kLine> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  if (log.json) {
    std::array<char, 6 * 512 + 1> json{};
    w.put("{\"time\":\"");
    put_time(w);
    w.put("\",\"note\":\"");
    w.put(json.data(), escape_json(text, json));
    w.put("\"}");
  } else {
    put_time(w);
    w.put(' ');
    w.put(text);
  }
  write_line(w, line.data());
}

// Only the form in use is read: `json` when the log is JSON, otherwise `text`. That one must end
// in a null octet, and `json` must be a whole JSON value, as it is put in unquoted and unescaped.
void log_status(const relay_log& log, const char* text, const char* json) {
  // (A status of any length, in one write: the time before it, the end
  // after it.)
  std::array<char, 96> head{};
  // The whole buffer is given to the writer, with no octet kept back: the newline comes from
  // `tail`, not from write_line.
  text_writer w{head.data(), head.data() + head.size()};
  if (log.json) {
    w.put("{\"time\":\"");
    put_time(w);
    w.put("\",\"status\":");
  } else {
    put_time(w);
    w.put(" status ");
  }
  // The body is pointed to and not copied, so kLine does not limit it; writev joins the three
  // parts in order.
  const char* body = log.json ? json : text;
  const char* tail = log.json ? "}\n" : "\n";
  std::array<iovec, 3> parts{{{head.data(), static_cast<std::size_t>(w.at - head.data())},
                              {const_cast<char*>(body), std::strlen(body)},
                              {const_cast<char*>(tail), std::strlen(tail)}}};
  (void)!writev(STDERR_FILENO, parts.data(), static_cast<int>(parts.size()));
}
