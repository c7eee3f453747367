// SPDX-License-Identifier: MIT
#include "up/up_report.hpp"

#include <array>
#include <cstdio>

#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"

namespace {

bool write_line(const char* line, std::size_t n) {
  return std::fwrite(line, 1, n, stdout) == n && std::fflush(stdout) == 0;
}

// Back to the first live line's start, and everything below it erased.
void clear_block(std::size_t shown) {
  if (shown == 0)
    return;
  (void)std::fputs("\r", stdout);
  if (shown > 1)
    (void)std::printf("\033[%zuA", shown - 1);
  (void)std::fputs("\033[J", stdout);
}

void put_mac(text_writer& w, const mac_address& m) {
  w.print("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

}  // namespace

bool report_event(const report_settings& settings, up_event event, const up_target& target, std::int64_t elapsed_ms,
                  const event_detail& d) {
  std::array<char, 1024> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
  static constexpr const char* kReasons[] = {"no-answer", "interrupted", "cannot-send"};
  if (settings.json) {
    static constexpr const char* kNames[] = {"sent", "answered", "up", "already-up", "down"};
    std::array<char, 6 * 64 + 1> name{};
    (void)escape_json(target.name.data(), name);
    w.print("{\"event\":\"%s\",\"target\":\"%s\",\"mac\":\"", kNames[static_cast<int>(event)], name.data());
    put_mac(w, target.mac);
    w.print("\",\"address\":\"%s\",\"elapsed\":%.2f,\"wakeups\":%u", target.address_text.data(), seconds,
            d.wakeups);
    if (event == up_event::sent)
      w.print(",\"to\":\"%s\"", d.to);
    if (event == up_event::answered || event == up_event::up || event == up_event::already_up)
      w.print(",\"probe\":\"%s\"", d.probe);
    if (event == up_event::down) {
      w.print(",\"reason\":\"%s\",\"to\":\"%s\"", kReasons[static_cast<int>(d.reason)], d.to);
      if (d.reason == down_reason::cannot_send)
        w.print(",\"error\":\"%s\"", d.error);
    }
    w.put("}\n");
  } else {
    if (event == up_event::sent || event == up_event::answered)
      return true;  // told in the live line and the final one
    std::array<char, 4 * 64 + 1> name{};
    (void)escape_text(target.name.data(), name);
    w.print("%s %s ", event == up_event::down ? "down" : event == up_event::up ? "up" : "already up", name.data());
    put_mac(w, target.mac);
    w.print(" %s", target.address_text.data());
    const char* plural = d.wakeups == 1 ? "" : "s";
    if (event == up_event::up)
      w.print(" after %.2f s (%s), %u wake-up%s sent\n", seconds, d.probe, d.wakeups, plural);
    else if (event == up_event::already_up)
      w.print(" (%s)\n", d.probe);
    else if (d.reason == down_reason::cannot_send)
      w.print(": cannot send to %s: %s, %u wake-up%s sent", d.to, d.error, d.wakeups, plural);
    else
      w.print(": %s after %.0f s, %u wake-up%s sent", d.reason == down_reason::interrupted ? "interrupted" : "no answer",
              seconds, d.wakeups, plural);
    // Where the wake-ups could not go, and what reaches there.
    if (event == up_event::down && d.stays_here)
      w.put(" (to 255.255.255.255, which stays on this host's own segment: for a machine beyond a router, "
            "--to a relay or its network's broadcast)");
    if (event == up_event::down)
      w.put("\n");
  }
  return write_line(line.data(), static_cast<std::size_t>(w.at - line.data()));
}

bool report_summary(const report_settings& settings, std::size_t up, std::size_t down, std::int64_t elapsed_ms) {
  std::array<char, 256> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
  if (settings.json)
    w.print("{\"event\":\"summary\",\"up\":%zu,\"down\":%zu,\"elapsed\":%.2f}\n", up, down, seconds);
  else
    w.print("%zu up, %zu down in %.0f s\n", up, down, seconds);
  return write_line(line.data(), static_cast<std::size_t>(w.at - line.data()));
}

void report_live(const report_settings& settings, std::span<const live_target> waiting, std::size_t count,
                 std::size_t total, std::int64_t elapsed_ms, unsigned wakeups, std::size_t& shown) {
  report_live_clear(settings, shown);
  if (!settings.live || count == 0)
    return;
  if (count > waiting.size()) {
    (void)std::printf("waiting for %zu of %zu: %.1f s, %u wake-up%s sent", count, total,
                      static_cast<double>(elapsed_ms) / 1000.0, wakeups, wakeups == 1 ? "" : "s");
    shown = 1;
  } else {
    for (const live_target& t : waiting) {
      std::array<char, 4 * 64 + 1> name{};
      (void)escape_text(t.target->name.data(), name);
      (void)std::printf("%s%s %s: %.1f s, %u wake-up%s sent", shown > 0 ? "\n" : "", name.data(), t.state,
                        static_cast<double>(t.elapsed_ms) / 1000.0, t.wakeups, t.wakeups == 1 ? "" : "s");
      ++shown;
    }
  }
  (void)std::fflush(stdout);
}

void report_live_clear(const report_settings& settings, std::size_t& shown) {
  if (!settings.live || shown == 0)
    return;
  clear_block(shown);
  shown = 0;
  (void)std::fflush(stdout);
}
