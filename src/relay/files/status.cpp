// SPDX-License-Identifier: MIT
#include "relay/files/status.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "lib/ip_text.hpp"
#include "lib/iso_time.hpp"
#include "lib/text_escape.hpp"
#include "relay/standin/state_names.hpp"

namespace {

constexpr const char* kStates[] = {"learning", "awake", "asleep", "conflict"};

// The next word of `line` from `at` (words are separated by one space).
// (Views built by hand: no call here may throw.)
std::string_view word(std::string_view line, std::size_t& at) {
  std::size_t end = at;
  while (end < line.size() && line[end] != ' ')
    ++end;
  const std::string_view w(line.data() + at, end - at);
  at = end < line.size() ? end + 1 : end;
  return w;
}

// A decimal number of at most 19 digits, the whole word.
bool number(std::string_view w, std::uint64_t& out) {
  if (w.empty() || w.size() > 19)
    return false;
  out = 0;
  for (const char c : w) {
    if (c < '0' || c > '9')
      return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

template <typename T>
bool bounded(std::string_view w, T& out, std::uint64_t most) {
  std::uint64_t n = 0;
  if (!number(w, n) || n > most)
    return false;
  out = static_cast<T>(n);
  return true;
}

bool ipv4(std::string_view w, ipv4_address& out) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t end = at;
    while (end < w.size() && w[end] != '.')
      ++end;
    if ((i < 3) != (end < w.size()) || end - at > 3 ||
        !bounded(std::string_view(w.data() + at, end - at), out[i], 255))
      return false;
    at = end + 1;
  }
  return true;
}

void put_ipv4(text_writer& w, const ipv4_address& a) {
  w.print("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

void put_ip(text_writer& w, const ip_address& a) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  w.put(text.data(), ip_text(a, text));
}

// Either family's address, the whole word; IPv4 written as IPv6 is
// not one.
bool ip(std::string_view w, ip_address& out) {
  ipv4_address v4{};
  if (ipv4(w, v4)) {
    out = mapped_v4(v4);
    return true;
  }
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (w.empty() || w.size() >= text.size())
    return false;
  std::memcpy(text.data(), w.data(), w.size());
  ip_address a{};
  if (inet_pton(AF_INET6, text.data(), a.data()) != 1 || is_mapped_v4(a))
    return false;
  out = a;
  return true;
}

void put_mac(text_writer& w, const mac_address& m) {
  w.put(format_mac(m).data());
}

// A client as a.b.c.d:port, or [IPv6]:port.
void put_source(text_writer& w, const ip_address& a, std::uint16_t port) {
  if (!is_mapped_v4(a))
    w.put('[');
  put_ip(w, a);
  w.print(is_mapped_v4(a) ? ":%u" : "]:%u", static_cast<unsigned>(port));
}

// Seconds as 2026-12-18T08:00:00Z.
void put_seconds(text_writer& w, std::int64_t seconds) {
  std::array<char, 64> text{};
  const std::size_t n = format_time(text, seconds, 0);
  if (n > 8) {
    w.put(text.data(), n - 8);  // without ".000000Z"
    w.put('Z');
  }
}

}  // namespace

standin_status status_of(const standin_slot& slot, const relay_target& t, std::int64_t now_ms, std::int64_t wall_ms) {
  auto at = [now_ms, wall_ms](std::int64_t ms) {
    const std::int64_t when = wall_ms - (now_ms - ms);
    return when >= 0 ? when / 1000 : -((999 - when) / 1000);
  };
  standin_status s;
  s.target = t.mac;
  s.address = t.standin.address;
  s.interface = t.interface;
  s.state = slot.shown;
  s.since = at(slot.since_ms);
  s.answers = slot.answers;
  s.wakes = slot.wakes;
  if (slot.wakes != 0) {
    s.woken_by = slot.woken_by;
    s.woken_by_port = slot.woken_by_port;
    s.woken_port = slot.woken_port;
    s.woken_at = at(slot.woken_ms);
  }
  for (const address6_entry& e : slot.v6)
    if (current6(e, now_ms) && s.v6_count < s.v6.size()) {
      s.v6[s.v6_count] = e.address;
      s.learnt[s.v6_count++] = e.learnt;
    }
  const target_names held = names_of(slot, t.standin, now_ms);
  for (std::size_t k = 0; k < held.count && s.name_count < s.names.size(); ++k) {
    dns_name_text(held.names[k], s.names[s.name_count]);
    s.name_learnt[s.name_count] = held.held[k] >= kMaxNames;
    s.name_claimed[s.name_count++] = yield_holds(slot.names_claimed_ms[held.held[k]], now_ms);
  }
  for (std::size_t k = 0; k < held.service_count; ++k) {
    const dns_service& d = *held.services[k];
    dns_name_text(d.instance, s.services[s.service_count]);
    s.service_port[s.service_count] = d.port;
    s.service_listed[s.service_count] = listed_port(t.standin, d.port);
    s.service_claimed[s.service_count++] = yield_holds(slot.services_claimed_ms[held.service_held[k]], now_ms);
  }
  s.registered = t.registered;
  if (t.registered) {
    s.lease_ends = t.lease_ends;
    s.ports = t.standin.ports;
    s.port_count = t.standin.port_count;
  }
  return s;
}

const char* state_name(standin_phase state) {
  return kStates[static_cast<std::size_t>(state)];
}

void format_state_line(text_writer& w, const standin_status& s) {
  put_mac(w, s.target);
  w.put(' ');
  put_ipv4(w, s.address);
  // (An interface's name holds no space: the kernel refuses one.)
  w.print(" %s %s %" PRId64 " %" PRIu64 " %" PRIu64 " ", s.interface.data(), state_name(s.state), s.since,
          s.answers, s.wakes);
  put_ip(w, s.woken_by);
  w.print(" %u %u %" PRId64, static_cast<unsigned>(s.woken_by_port), static_cast<unsigned>(s.woken_port),
          s.woken_at);
  for (std::size_t k = 0; k < s.v6_count; ++k) {
    w.put(s.learnt[k] ? " learnt=" : " written=");
    put_ip(w, s.v6[k]);
  }
  // (A name holds letters, digits, hyphens and dots alone.)
  for (std::size_t k = 0; k < s.name_count; ++k)
    w.print(" %s%s-name=%s", s.name_claimed[k] ? "claimed-" : "", s.name_learnt[k] ? "learnt" : "written",
            s.names[k].data());
  // (An instance's name is one word as dns_name_text writes it.)
  for (std::size_t k = 0; k < s.service_count; ++k)
    w.print(" %s%slearnt-service=%s:%u", s.service_claimed[k] ? "claimed-" : "", s.service_listed[k] ? "" : "unlisted-",
            s.services[k].data(), static_cast<unsigned>(s.service_port[k]));
  if (s.registered) {
    w.print(" registered=%" PRId64, s.lease_ends);
    for (std::size_t k = 0; k < s.port_count; ++k)
      w.print(k == 0 ? " ports=%u" : ",%u", static_cast<unsigned>(s.ports[k]));
  }
}

bool parse_state_line(std::string_view line, standin_status& out) {
  // The relay writes printable ASCII alone (the policy takes no other
  // interface name): a NUL or any other control octet is another
  // writer's, and would cut or dress the field it sits in once shown.
  if (std::any_of(line.begin(), line.end(), [](char c) { return c < 0x20 || c >= 0x7F; }))
    return false;
  standin_status s;
  std::size_t at = 0;
  std::array<char, 18> mac_text{};
  const std::optional<mac_address> mac = parse_mac(c_text(word(line, at), mac_text));
  if (!mac)
    return false;
  s.target = *mac;
  if (!ipv4(word(line, at), s.address))
    return false;
  const std::string_view name = word(line, at);
  if (name.empty() || name.size() >= s.interface.size())
    return false;
  std::memcpy(s.interface.data(), name.data(), name.size());
  const std::string_view state = word(line, at);
  bool known = false;
  for (std::size_t i = 0; i < std::size(kStates); ++i)
    if (state == kStates[i]) {
      s.state = static_cast<standin_phase>(i);
      known = true;
    }
  std::uint64_t since = 0;
  std::uint64_t woken_at = 0;
  if (!known || !bounded(word(line, at), since, INT64_MAX) || !number(word(line, at), s.answers) ||
      !number(word(line, at), s.wakes) || !ip(word(line, at), s.woken_by) ||
      !bounded(word(line, at), s.woken_by_port, 65535) || !bounded(word(line, at), s.woken_port, 65535) ||
      !bounded(word(line, at), woken_at, INT64_MAX))
    return false;
  while (at < line.size()) {
    const std::string_view address = word(line, at);
    if (address.starts_with("registered=")) {
      std::uint64_t ends = 0;
      if (s.registered || !bounded(std::string_view(address.data() + 11, address.size() - 11), ends, INT64_MAX))
        return false;
      s.registered = true;
      s.lease_ends = static_cast<std::int64_t>(ends);
      continue;
    }
    if (address.starts_with("ports=")) {
      std::string_view list(address.data() + 6, address.size() - 6);
      if (!s.registered || s.port_count != 0)
        return false;
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::uint64_t port = 0;
        const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
        if (s.port_count == s.ports.size() || !bounded(std::string_view(list.data(), end), port, 65535) || port == 0)
          return false;
        s.ports[s.port_count++] = static_cast<std::uint16_t>(port);
        list = end == list.size() ? std::string_view{} : std::string_view(list.data() + end + 1, list.size() - end - 1);
      }
      if (s.port_count == 0)
        return false;
      continue;
    }
    if (const std::size_t eq = address.find("learnt-service="); eq != std::string_view::npos) {
      std::string_view flags(address.data(), eq);
      const std::string_view text(address.data() + eq + 15, address.size() - eq - 15);
      const bool claimed = flags.starts_with("claimed-");
      if (claimed)
        flags.remove_prefix(8);
      const bool unlisted = flags == "unlisted-";
      const std::size_t colon = text.rfind(':');
      std::uint64_t port = 0;
      if ((!flags.empty() && !unlisted) || s.service_count == s.services.size() || colon == std::string_view::npos ||
          colon == 0 || colon >= s.services[0].size() || !bounded(std::string_view(text.data() + colon + 1, text.size() - colon - 1), port, 65535) || port == 0)
        return false;
      std::memcpy(s.services[s.service_count].data(), text.data(), colon);
      s.service_port[s.service_count] = static_cast<std::uint16_t>(port);
      s.service_listed[s.service_count] = !unlisted;
      s.service_claimed[s.service_count++] = claimed;
      continue;
    }
    if (const std::size_t eq = address.find("-name="); eq != std::string_view::npos) {
      const std::string_view kind(address.data(), eq);
      const std::string_view text(address.data() + eq + 6, address.size() - eq - 6);
      const bool claimed = kind.starts_with("claimed-");
      const std::string_view from = claimed ? std::string_view(kind.data() + 8, kind.size() - 8) : kind;
      dns_name wire;
      if ((from != "written" && from != "learnt") || s.name_count == s.names.size() ||
          text.size() >= s.names[0].size() || !dns_name_of(text, wire))
        return false;
      std::memcpy(s.names[s.name_count].data(), text.data(), text.size());
      s.name_learnt[s.name_count] = from == "learnt";
      s.name_claimed[s.name_count++] = claimed;
      continue;
    }
    const bool learnt = address.starts_with("learnt=");
    const std::size_t skip = learnt ? 7 : address.starts_with("written=") ? 8 : 0;
    ip_address a{};
    const std::string_view text(address.data() + skip, address.size() - skip);
    if (skip == 0 || s.v6_count == s.v6.size() || !ip(text, a) || is_mapped_v4(a))
      return false;
    s.v6[s.v6_count] = a;
    s.learnt[s.v6_count++] = learnt;
  }
  s.since = static_cast<std::int64_t>(since);
  s.woken_at = static_cast<std::int64_t>(woken_at);
  out = s;
  return true;
}

void format_status(text_writer& w, const standin_status& s, bool json) {
  std::array<char, 6 * 16 + 1> name{};
  if (json) {
    w.put("{\"address\":\"");
    put_ipv4(w, s.address);
    w.put("\",\"target\":\"");
    put_mac(w, s.target);
    w.put("\",\"interface\":\"");
    w.put(name.data(), escape_json(s.interface.data(), name));
    w.print("\",\"state\":\"%s\",\"since\":\"", state_name(s.state));
    put_seconds(w, s.since);
    w.print("\",\"answers\":%" PRIu64 ",\"wake-ups\":%" PRIu64 ",\"last-wake\":", s.answers, s.wakes);
    if (s.wakes == 0) {
      w.put("null");
    } else {
      w.put("{\"from\":\"");
      put_source(w, s.woken_by, s.woken_by_port);
      w.print("\",\"port\":%u,\"time\":\"", static_cast<unsigned>(s.woken_port));
      put_seconds(w, s.woken_at);
      w.put("\"}");
    }
    // (Only where it has some: a target known by IPv4 alone reads as
    // before.)
    for (std::size_t k = 0; k < s.v6_count; ++k) {
      w.put(k == 0 ? ",\"ipv6\":[{\"address\":\"" : ",{\"address\":\"");
      put_ip(w, s.v6[k]);
      w.print("\",\"from\":\"%s\"}", s.learnt[k] ? "learnt" : "written");
    }
    if (s.v6_count != 0)
      w.put(']');
    for (std::size_t k = 0; k < s.name_count; ++k)
      w.print("%s{\"name\":\"%s\",\"from\":\"%s\",\"claimed\":%s}", k == 0 ? ",\"names\":[" : ",",
              s.names[k].data(), s.name_learnt[k] ? "learnt" : "written", s.name_claimed[k] ? "true" : "false");
    if (s.name_count != 0)
      w.put(']');
    std::array<char, 6 * 256 + 1> shown{};
    for (std::size_t k = 0; k < s.service_count; ++k) {
      w.put(k == 0 ? ",\"services\":[{\"name\":\"" : ",{\"name\":\"");
      w.put(shown.data(), escape_json(s.services[k].data(), shown));
      w.print("\",\"port\":%u,\"from\":\"learnt\",\"listed\":%s,\"claimed\":%s}",
              static_cast<unsigned>(s.service_port[k]), s.service_listed[k] ? "true" : "false",
              s.service_claimed[k] ? "true" : "false");
    }
    if (s.service_count != 0)
      w.put(']');
    if (s.registered) {
      w.put(",\"registered\":{\"lease-ends\":\"");
      put_seconds(w, s.lease_ends);
      w.put("\",\"ports\":[");
      for (std::size_t k = 0; k < s.port_count; ++k)
        w.print(k == 0 ? "%u" : ",%u", static_cast<unsigned>(s.ports[k]));
      w.put("]}");
    }
    w.put('}');
    return;
  }
  put_ipv4(w, s.address);
  w.put(' ');
  put_mac(w, s.target);
  (void)escape_text(s.interface.data(), name);
  w.print(" %s %s since ", name.data(), state_name(s.state));
  put_seconds(w, s.since);
  w.print(", %" PRIu64 " answer%s", s.answers, s.answers == 1 ? "" : "s");
  if (s.wakes == 0) {
    w.put(", not woken");
  } else {
    w.print(", %" PRIu64 " wake-up%s, the last by ", s.wakes, s.wakes == 1 ? "" : "s");
    put_source(w, s.woken_by, s.woken_by_port);
    w.print(" port %u at ", static_cast<unsigned>(s.woken_port));
    put_seconds(w, s.woken_at);
  }
  for (std::size_t k = 0; k < s.v6_count; ++k) {
    w.put(k == 0 ? "; IPv6 " : ", ");
    put_ip(w, s.v6[k]);
    w.put(s.learnt[k] ? " (learnt)" : " (written)");
  }
  for (std::size_t k = 0; k < s.name_count; ++k)
    w.print("%s%s (%s%s)", k == 0 ? "; names " : ", ", s.names[k].data(), s.name_learnt[k] ? "learnt" : "written",
            s.name_claimed[k] ? ", claimed by another card" : "");
  for (std::size_t k = 0; k < s.service_count; ++k)
    w.print("%s%s on %u (learnt%s%s)", k == 0 ? "; services " : ", ", s.services[k].data(),
            static_cast<unsigned>(s.service_port[k]), s.service_listed[k] ? "" : ", not among its ports",
            s.service_claimed[k] ? ", claimed by another card" : "");
  if (s.registered) {
    w.put("; registered, ports");
    for (std::size_t k = 0; k < s.port_count; ++k)
      w.print(k == 0 ? " %u" : ",%u", static_cast<unsigned>(s.ports[k]));
    if (s.port_count == 0)
      w.put(" none");
    w.put(", lease until ");
    put_seconds(w, s.lease_ends);
  }
}
