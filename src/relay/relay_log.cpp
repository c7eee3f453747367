// SPDX-License-Identifier: MIT
#include "relay/relay_log.hpp"

#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <cstring>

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

void put_source(text_writer& w, const arrival& a) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char text[INET6_ADDRSTRLEN] = "?";
  if (std::memcmp(a.source.data(), kMapped, sizeof kMapped) == 0) {
    (void)inet_ntop(AF_INET, a.source.data() + 12, text, sizeof text);
    w.print("%s:%u", text, static_cast<unsigned>(a.port));
  } else {
    (void)inet_ntop(AF_INET6, a.source.data(), text, sizeof text);
    w.print("[%s]:%u", text, static_cast<unsigned>(a.port));
  }
}

void put_mac(text_writer& w, const mac_address* m) {
  if (m == nullptr) {
    w.put('-');
    return;
  }
  w.print("%02x:%02x:%02x:%02x:%02x:%02x", (*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]);
}

// One line, one write: whole in the journal, never mixed with another.
void write_line(text_writer& w, char* start) {
  w.put('\n');
  (void)!write(STDERR_FILENO, start, static_cast<std::size_t>(w.at - start));
}

}  // namespace

const char* outcome_name(outcome o) {
  static constexpr const char* kNames[kOutcomes] = {
      "relayed",      "denied-source", "unknown-target", "bad-password", "malformed",
      "rate-limited", "looped",        "unknown-arrival", "same-interface", "no-interface",
      "send-failed"};
  return kNames[static_cast<std::size_t>(o)];
}

void log_decision(relay_log& log, outcome o, const arrival& a, const mac_address* target,
                  const char* interface, std::int64_t now_ms) {
  ++log.counts[static_cast<std::size_t>(o)];
  if (o != outcome::relayed) {
    if (!take_token(log.drop_lines, log.drop_rate, now_ms)) {
      ++log.untold[static_cast<std::size_t>(o)];
      return;
    }
  }
  std::array<char, kLine> line{};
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
    w.put('}');
  } else {
    put_time(w);
    w.print(" %s ", outcome_name(o));
    put_source(w, a);
    w.put(' ');
    put_mac(w, target);
    w.put(' ');
    w.put(interface != nullptr ? name.data() : "-");
  }
  write_line(w, line.data());
}

void log_summary(relay_log& log, std::int64_t now_ms) {
  if (now_ms - log.summary_ms < 1000)
    return;
  log.summary_ms = now_ms;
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
  log.untold = {};
  write_line(w, line.data());
}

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
    w.put("}}");
  } else {
    put_time(w);
    w.put(" counters");
    for (std::size_t i = 0; i < kOutcomes; ++i)
      w.print(" %s %llu", outcome_name(static_cast<outcome>(i)), static_cast<unsigned long long>(log.counts[i]));
  }
  write_line(w, line.data());
}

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
