// SPDX-License-Identifier: MIT
#include "up/up_report.hpp"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/iso_time.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "lib/wake_payload.hpp"

namespace {

// Writes `n` octets of `text` and flushes them.  When the reader takes
// nothing (a full pipe), a signal ends the wait for it: false then, as
// for a write that failed.
bool write_out(const report_settings& settings, const char* text, std::size_t n) {
  if (settings.signal_fd >= 0) {
    std::array<pollfd, 2> p{{{fileno(stdout), POLLOUT, 0}, {settings.signal_fd, POLLIN, 0}}};
    // Writable now: written, signal or not (the interrupted lines go).
    if (poll(p.data(), 1, 0) == 0) {
      for (;;) {
        // There is no timeout: the wait ends when standard output reports something or a signal
        // can be read. The check above passed a count of 1 and so looked at standard output alone.
        const int ready = poll(p.data(), p.size(), -1);
        if (ready < 0 && errno == EINTR)
          continue;
        if (ready < 0 || (p[1].revents & POLLIN) != 0)
          return false;
        // An error or hang-up on standard output sets revents too, so the loop ends and the write
        // itself reports the failure, instead of poll returning at once for ever.
        if (p[0].revents != 0)
          break;
      }
    }
  }
  // The flush sends the line now and brings a write error out here, as the false that the callers
  // pass on.
  return std::fwrite(text, 1, n, stdout) == n && std::fflush(stdout) == 0;
}

// Back to the first live line's start, and everything below it erased.
void clear_block(std::FILE* out, std::size_t shown) {
  if (shown == 0)
    return;
  (void)std::fputs("\r", out);
  // The cursor rests on the last live line, which has no newline after it, so 3 lines need 2 steps
  // up. A single line skips this because terminals take a count of 0 as 1 and would climb too far.
  if (shown > 1)
    (void)std::fprintf(out, "\033[%zuA", shown - 1);
  (void)std::fputs("\033[J", out);
}

const char* reason_name(down_reason r) {
  return r == down_reason::interrupted ? "interrupted" : r == down_reason::cannot_send ? "cannot-send" : "no-answer";
}

void put_mac(text_writer& w, const mac_address& m) {
  w.put(format_mac(m).data());
}

// Opens the JSON object and leaves it open: the caller adds its fields, each with a leading comma,
// and the closing brace.
void put_time(text_writer& w) {
  timespec t{};
  (void)clock_gettime(CLOCK_REALTIME, &t);
  std::array<char, 40> time{};
  w.put("{\"time\":\"");
  w.put(time.data(), format_time(time, t.tv_sec, static_cast<std::uint32_t>(t.tv_nsec)));
  w.put("\"");
}

}  // namespace

bool report_event(const report_settings& settings, up_event event, const up_target& target, std::int64_t elapsed_ms,
                  const event_detail& d) {
  std::array<char, 1024> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
  if (settings.json) {
    // Indexed by the enum's value, so the order here must follow up_event: already_up is 3 and
    // gives "already-up".
    static constexpr const char* kNames[] = {"sent", "answered", "up", "already-up", "down"};
    std::array<char, 6 * 64 + 1> name{};
    (void)escape_json(target.name.data(), name);
    put_time(w);
    w.print(",\"event\":\"%s\",\"target\":\"%s\",\"mac\":\"", kNames[static_cast<int>(event)], name.data());
    put_mac(w, target.mac);
    w.print("\",\"address\":\"%s\",\"elapsed\":%.2f,\"wakeups\":%u", target.address_text.data(), seconds,
            d.wakeups);
    if (event == up_event::sent)
      w.print(",\"to\":\"%s\"", d.to);
    if (event == up_event::sent && d.key_id[0] != '\0')
      w.print(",\"key-id\":\"%s\"", d.key_id);
    if (event == up_event::answered || event == up_event::up || event == up_event::already_up)
      w.print(",\"probe\":\"%s\"", d.probe);
    if (event == up_event::down) {
      w.print(",\"reason\":\"%s\",\"to\":\"%s\"", reason_name(d.reason), d.to);
      if (d.reason == down_reason::cannot_send)
        w.print(",\"error\":\"%s\"", d.error);
    }
    w.put("}\n");
  } else {
    // True means that no output failed, not that a line was written. Past this point the event is
    // up, already_up or down, which the choices below rely on.
    if (event == up_event::sent || event == up_event::answered)
      return true;  // told in the live line and the final one
    // A target written as its card's address (MAC@HOST) has no name of
    // its own: "-" holds the name's place, so that the address is not
    // said twice and every line has the same fields.
    std::array<char, 4 * 64 + 1> name{};
    // A name that is no MAC parses to an empty optional, which equals no address, so it is escaped
    // and shown. The array starts zeroed, so setting its first character alone makes the string
    // "-".
    if (parse_mac(target.name.data()) == target.mac)
      name[0] = '-';
    else
      (void)escape_text(target.name.data(), name);
    w.print("%s %s ", event == up_event::down ? "down" : event == up_event::up ? "up" : "already up", name.data());
    put_mac(w, target.mac);
    w.print(" %s", target.address_text.data());
    const char* plural = d.wakeups == 1 ? "" : "s";
    // The two up forms end their own line; the down forms leave it open for the note that may
    // follow. With 12340 ms, one wake-up and the probe "icmp", this gives " after 12.34 s (icmp),
    // 1 wake-up sent".
    if (event == up_event::up)
      w.print(" after %.2f s (%s), %u wake-up%s sent\n", seconds, d.probe, d.wakeups, plural);
    else if (event == up_event::already_up)
      w.print(" (%s)\n", d.probe);
    else if (d.reason == down_reason::cannot_send)
      w.print(": cannot send to %s: %s (tried for %.0f s), %u wake-up%s sent", d.to, d.error, seconds, d.wakeups,
              plural);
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
  return write_out(settings, line.data(), static_cast<std::size_t>(w.at - line.data()));
}

// Writes a JSON object whatever settings.json says, so the choice to call it is the caller's.
bool report_filter_warning(const report_settings& settings, const char* interface, int error) {
  std::array<char, 512> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  std::array<char, 6 * 16 + 1> name{};
  (void)escape_json(interface, name);
  put_time(w);
  w.print(",\"event\":\"warning\",\"interface\":\"%s\",\"error\":\"%s\",\"warning\":\"the kernel took no filter "
          "for the link probe: every frame there is read%s\"}\n",
          name.data(), std::strerror(error), error == ENOMEM ? " (net.core.optmem_max)" : "");
  return write_out(settings, line.data(), static_cast<std::size_t>(w.at - line.data()));
}

bool report_summary(const report_settings& settings, std::span<const up_target> targets, std::span<const bool> up,
                    std::int64_t elapsed_ms) {
  // The counts come from `up` and the names from `targets`, and up[i] is read for each target, so
  // both spans must have the same length.
  const auto ups = static_cast<std::size_t>(std::count(up.begin(), up.end(), true));
  const std::size_t downs = up.size() - ups;
  const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
  // A piece at a time: a lab's names do not fit one buffer.
  std::array<char, 6 * 64 + 64> piece{};
  text_writer w{piece.data(), piece.data() + piece.size() - 1};
  // Sends what has gathered since the last call and rewinds the writer for the next piece. A
  // failure midway leaves the line cut short in the output.
  const auto flush = [&] {
    const bool ok = write_out(settings, piece.data(), static_cast<std::size_t>(w.at - piece.data()));
    w.at = piece.data();
    return ok;
  };
  if (settings.json) {
    put_time(w);
    w.print(",\"event\":\"summary\",\"up\":%zu,\"down\":%zu,\"elapsed\":%.2f", ups, downs, seconds);
    // Two passes over the targets, the up ones first; the second heading also closes the first
    // array. With a up and b down: "up-targets":["a"],"down-targets":["b"].
    for (const bool which : {true, false}) {
      w.put(which ? ",\"up-targets\":[" : "],\"down-targets\":[");
      bool first = true;
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (up[i] != which)
          continue;
        std::array<char, 6 * 64 + 1> name{};
        (void)escape_json(targets[i].name.data(), name);
        w.print("%s\"%s\"", first ? "" : ",", name.data());
        first = false;
        if (!flush())
          return false;
      }
    }
    w.put("]}\n");
    return flush();
  }
  // Two targets up and nas down after 30000 ms give "2 up, 1 down in 30 s: nas". With none down
  // there is no colon, as it comes with the first name.
  w.print("%zu up, %zu down in %.0f s", ups, downs, seconds);
  bool first = true;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (up[i])
      continue;
    std::array<char, 4 * 64 + 1> name{};
    (void)escape_text(targets[i].name.data(), name);
    w.print("%s%s", first ? ": " : ", ", name.data());
    first = false;
    if (!flush())
      return false;
  }
  w.put("\n");
  return flush();
}

void report_live(const report_settings& settings, std::span<const live_target> waiting, std::size_t count,
                 std::size_t total, std::int64_t elapsed_ms, unsigned wakeups, std::size_t& shown) {
  // This also sets `shown` back to 0, which the loop below needs to leave the newline off its
  // first line. It comes before the return, so a call with a count of 0 still takes the old lines
  // away.
  report_live_clear(settings, shown);
  std::FILE* out = settings.live;
  if (out == nullptr || count == 0)
    return;
  const double limit = static_cast<double>(settings.timeout_ms) / 1000.0;
  if (count > waiting.size()) {
    (void)std::fprintf(out, "waiting for %zu of %zu: %.1f s, %u wake-up%s sent", count, total,
                       static_cast<double>(elapsed_ms) / 1000.0, wakeups, wakeups == 1 ? "" : "s");
    shown = 1;
  } else {
    // The newline goes before a line, not after it, so the cursor stays on the last one, where
    // clear_block expects it.
    for (const live_target& t : waiting) {
      std::array<char, 4 * 64 + 1> name{};
      (void)escape_text(t.target->name.data(), name);
      std::array<char, 16> probe{};
      if (t.port != 0)
        (void)std::snprintf(probe.data(), probe.size(), "tcp :%u", static_cast<unsigned>(t.port));
      else
        (void)std::snprintf(probe.data(), probe.size(), "%s", t.link ? "link" : "icmp");
      (void)std::fprintf(out, "%s%s %s: %.1f of %.0f s, %s, %u wake-up%s sent", shown > 0 ? "\n" : "", name.data(),
                         t.state, static_cast<double>(t.elapsed_ms) / 1000.0, limit, probe.data(), t.wakeups,
                         t.wakeups == 1 ? "" : "s");
      ++shown;
    }
  }
  (void)std::fflush(out);
}

void report_live_clear(const report_settings& settings, std::size_t& shown) {
  if (settings.live == nullptr || shown == 0)
    return;
  clear_block(settings.live, shown);
  // Zeroed so that a second clear does nothing, rather than erase lines printed since.
  shown = 0;
  (void)std::fflush(settings.live);
}
