// SPDX-License-Identifier: MIT
#include "relay/files/learnt_file.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "lib/ip_text.hpp"
#include "lib/text_writer.hpp"
#include "lib/wake_payload.hpp"
#include "relay/standin/addresses6.hpp"
#include "relay/standin/services.hpp"

namespace {

constexpr std::string_view kHeader = "tambrisk-wol-relay learnt 1";
// (A time far past any clock's, and an age past any record's life,
// are no time: the file is damaged.)
constexpr std::uint64_t kMaxSeconds = std::uint64_t{1} << 40;

// --- Written -----------------------------------------------------------

std::int64_t age_s(std::int64_t then_ms, std::int64_t now_ms) {
  return then_ms >= now_ms ? 0 : (now_ms - then_ms) / 1000;
}

void put_hex(text_writer& w, const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    w.put(kDigits[p[i] >> 4]);
    w.put(kDigits[p[i] & 15]);
  }
}

void put_ip(text_writer& w, const ip_address& a) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  (void)ip_text(a, text);
  w.put(text.data());
}

bool learnt_anything(const standin_slot& slot, std::int64_t now_ms) {
  for (std::size_t k = 0; k < kMaxNames; ++k)
    if (slot.learnt_names[k].name[0] != '\0' && now_ms - slot.learnt_names_ms[k] <= kLearntMs)
      return true;
  for (std::size_t k = 0; k < kMaxServices; ++k)
    if (slot.learnt_services[k].instance.length != 0 && now_ms - slot.learnt_services_ms[k] <= kLearntMs)
      return true;
  return slot.wakes != 0 || std::any_of(slot.v6.begin(), slot.v6.end(), [now_ms](const address6_entry& e) {
           return e.used && e.learnt && current6(e, now_ms);
         });
}

void put_target(text_writer& w, const standin_slot& slot, const relay_target& t, std::int64_t now_ms) {
  w.print("target %s ", format_mac(t.mac).data());
  put_ip(w, mapped_v4(t.standin.address));
  w.print(" %s\n", t.interface.data());
  for (std::size_t k = 0; k < kMaxNames; ++k)
    if (slot.learnt_names[k].name[0] != '\0' && now_ms - slot.learnt_names_ms[k] <= kLearntMs)
      w.print("name %" PRId64 " %" PRIu32 " %s\n", age_s(slot.learnt_names_ms[k], now_ms), slot.learnt_names[k].ttl,
              slot.learnt_names[k].name.data());
  for (std::size_t k = 0; k < kMaxServices; ++k) {
    const dns_service& s = slot.learnt_services[k];
    if (s.instance.length == 0 || now_ms - slot.learnt_services_ms[k] > kLearntMs)
      continue;
    w.print("service %" PRId64 " %" PRIu32 " %" PRIu32 " %u %u %u ", age_s(slot.learnt_services_ms[k], now_ms), s.ttl,
            s.srv_ttl, static_cast<unsigned>(s.priority), static_cast<unsigned>(s.weight),
            static_cast<unsigned>(s.port));
    put_hex(w, s.instance.octets.data(), s.instance.length);
    w.put(' ');
    put_hex(w, s.host.octets.data(), s.host.length);
    w.put(' ');
    if (!s.txt_kept)
      w.put('-');
    else if (s.txt_length == 0)
      w.put('=');  // (kept, and empty)
    else
      put_hex(w, s.txt.data(), s.txt_length);
    w.put('\n');
  }
  for (const address6_entry& e : slot.v6) {
    if (!e.used || !e.learnt || !current6(e, now_ms))
      continue;
    w.print("address6 %" PRId64 " ", age_s(e.seen_ms, now_ms));
    if (now_ms - e.named_ms <= kLearntMs)
      w.print("%" PRId64, age_s(e.named_ms, now_ms));
    else
      w.put('-');
    w.put(' ');
    put_ip(w, e.address);
    w.put('\n');
  }
  if (slot.wakes != 0) {
    w.print("woken %" PRIu64 " %" PRId64 " ", slot.wakes, age_s(slot.woken_ms, now_ms));
    put_ip(w, slot.woken_by);
    w.print(" %u %u\n", static_cast<unsigned>(slot.woken_by_port), static_cast<unsigned>(slot.woken_port));
  }
}

// --- Read ----------------------------------------------------------------

// A line's words, one space between each, none at either end.
struct words {
  std::array<std::string_view, 12> w{};
  std::size_t n = 0;
};

bool split(std::string_view line, words& out) {
  out.n = 0;
  while (true) {
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    if (word.empty() || out.n == out.w.size() || std::any_of(word.begin(), word.end(), [](char c) {
          return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F;
        }))
      return false;
    out.w[out.n++] = word;
    if (space == std::string_view::npos)
      return true;
    line.remove_prefix(space + 1);
  }
}

template <typename T>
bool number(std::string_view s, T& out, std::uint64_t most) {
  std::uint64_t v = 0;
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0'))
    return false;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (error != std::errc{} || end != s.data() + s.size() || v > most)
    return false;
  out = static_cast<T>(v);
  return true;
}

bool hex(std::string_view s, std::uint8_t* out, std::size_t room, std::size_t& n) {
  if (s.size() % 2 != 0 || s.size() / 2 > room)
    return false;
  n = s.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t v = 0;
    const auto [end, error] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, v, 16);
    if (error != std::errc{} || end != s.data() + 2 * i + 2)
      return false;
    out[i] = v;
  }
  return true;
}

// A name in the wire's form: labels of 1 to 63 octets (one at least),
// then the root's.
bool wire_name(std::string_view s, dns_name& out) {
  std::size_t n = 0;
  if (!hex(s, out.octets.data(), out.octets.size(), n) || n < 2)
    return false;
  out.length = n;
  // (Each label's length octet, then its octets, the next within the
  // name; the root's zero its last octet.)
  std::size_t at = 0;
  for (std::size_t label = out.octets[0]; label != 0; label = out.octets[at]) {
    if (label > 63 || at + 1 + label >= n)
      return false;
    at += 1 + label;
  }
  return at + 1 == n;
}

bool address(std::string_view s, ip_address& out) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (s.size() >= text.size())
    return false;
  std::memcpy(text.data(), s.data(), s.size());
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, text.data(), v4.data()) == 1) {
    out = mapped_v4(v4);
    return true;
  }
  return inet_pton(AF_INET6, text.data(), out.data()) == 1;
}

// A host's own name in .local, as names_announced learns one.
bool host_name(std::string_view s, announced_name& out) {
  dns_name n;
  if (s.size() >= out.name.size() || !s.ends_with(".local") || std::count(s.begin(), s.end(), '.') != 1 ||
      !dns_name_of(s, n) || std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return false;
  out = announced_name{};
  std::memcpy(out.name.data(), s.data(), s.size());
  return true;
}

// What a pass holds of the target it reads (null slot: not one the
// policy has now, read and passed over).
struct reading {
  standin_slot* slot = nullptr;
  bool in_target = false;
  std::size_t names = 0;
  std::size_t services = 0;
  std::size_t addresses = 0;
  bool woken = false;
};

struct read_context {
  standin_table& table;
  const relay_policy& policy;
  std::int64_t now_ms;
  std::int64_t since_s = 0;  // since it was written
  bool apply = false;
  std::size_t targets = 0;
  std::array<bool, 256> seen{};
};

// An age read, counted on to now: its time on the monotonic clock.
std::int64_t then_ms(const read_context& c, std::uint64_t age) {
  return c.now_ms - (static_cast<std::int64_t>(age) + c.since_s) * 1000;
}

const char* target_line(read_context& c, const words& w, reading& r) {
  mac_address mac{};
  ip_address a{};
  if (w.n != 4)
    return "a target line has four words";
  const std::string_view card = w.w[1];
  std::array<char, 18> text{};
  if (card.size() != 17)
    return "a hardware address that does not read";
  std::memcpy(text.data(), card.data(), card.size());
  const auto parsed = parse_mac(text.data());
  if (!parsed)
    return "a hardware address that does not read";
  mac = *parsed;
  if (!address(w.w[2], a) || !is_mapped_v4(a))
    return "an IPv4 address that does not read";
  if (w.w[3].size() >= IF_NAMESIZE)
    return "an interface name too long";
  r = reading{};
  r.in_target = true;
  for (std::size_t i = 0; i < c.policy.target_count && i < c.table.slots.size(); ++i) {
    const relay_target& t = c.policy.targets[i];
    standin_slot& slot = c.table.slots[i];
    if (!slot.used || t.mac != mac || mapped_v4(t.standin.address) != a ||
        std::string_view(t.interface.data()) != w.w[3])
      continue;
    if (c.seen[i])
      return "a target named twice";
    c.seen[i] = true;
    r.slot = &slot;
    ++c.targets;
    break;
  }
  return nullptr;
}

const char* name_line(const read_context& c, const words& w, reading& r) {
  std::uint64_t age = 0;
  std::uint32_t ttl = 0;
  announced_name n;
  if (w.n != 4 || !number(w.w[1], age, kMaxSeconds) || !number(w.w[2], ttl, UINT32_MAX) || !host_name(w.w[3], n))
    return "a name line that does not read";
  if (r.names == kMaxNames)
    return "more names than a target holds";
  const std::size_t k = r.names++;
  const std::int64_t at = then_ms(c, age);
  if (!c.apply || r.slot == nullptr || c.now_ms - at > kLearntMs)
    return nullptr;
  n.ttl = ttl;
  r.slot->learnt_names[k] = n;
  r.slot->learnt_names_ms[k] = at;
  return nullptr;
}

const char* service_line(const read_context& c, const words& w, reading& r) {
  std::uint64_t age = 0;
  dns_service s;
  dns_name type;
  if (w.n != 10 || !number(w.w[1], age, kMaxSeconds) || !number(w.w[2], s.ttl, UINT32_MAX) ||
      !number(w.w[3], s.srv_ttl, UINT32_MAX) || !number(w.w[4], s.priority, 65535) ||
      !number(w.w[5], s.weight, 65535) || !number(w.w[6], s.port, 65535) || !wire_name(w.w[7], s.instance) ||
      !service_type(s.instance, type) || !wire_name(w.w[8], s.host))
    return "a service line that does not read";
  s.txt_kept = w.w[9] != "-";
  if (s.txt_kept && w.w[9] != "=" && !hex(w.w[9], s.txt.data(), s.txt.size(), s.txt_length))
    return "a service's TXT that does not read";
  if (r.services == kMaxServices)
    return "more services than a target holds";
  const std::size_t k = r.services++;
  const std::int64_t at = then_ms(c, age);
  if (!c.apply || r.slot == nullptr || c.now_ms - at > kLearntMs)
    return nullptr;
  r.slot->learnt_services[k] = s;
  r.slot->learnt_services_ms[k] = at;
  return nullptr;
}

void mark_address(standin_table& table, const ip_address& a) {
  const std::size_t b = standin_bit_of(a);
  table.addresses[b / 64] |= std::uint64_t{1} << (b % 64);
}

const char* address6_line(read_context& c, const words& w, reading& r) {
  std::uint64_t age = 0;
  std::uint64_t named = 0;
  ip_address a{};
  const bool has_named = w.n == 4 && w.w[2] != "-";
  if (w.n != 4 || !number(w.w[1], age, kMaxSeconds) || (has_named && !number(w.w[2], named, kMaxSeconds)) ||
      !address(w.w[3], a) || is_mapped_v4(a) || a[0] == 0xFF || a == ip_address{})
    return "an address6 line that does not read";
  if (r.addresses == kAddresses6)
    return "more IPv6 addresses than a target holds";
  ++r.addresses;
  const std::int64_t at = then_ms(c, age);
  if (!c.apply || r.slot == nullptr || c.now_ms - at > kLearntMs)
    return nullptr;
  addresses6& v6 = r.slot->v6;
  // (One the policy writes now is its own already.)
  if (std::any_of(v6.begin(), v6.end(), [&a](const address6_entry& e) { return e.used && e.address == a; }))
    return nullptr;
  const auto free = std::find_if(v6.begin(), v6.end(), [](const address6_entry& e) { return !e.used; });
  if (free == v6.end())
    return nullptr;
  *free = address6_entry{};
  free->address = a;
  free->used = true;
  free->learnt = true;
  free->seen_ms = at;
  if (has_named)
    free->named_ms = then_ms(c, named);
  mark_address(c.table, a);
  return nullptr;
}

const char* woken_line(const read_context& c, const words& w, reading& r) {
  std::uint64_t wakes = 0;
  std::uint64_t age = 0;
  ip_address by{};
  std::uint16_t by_port = 0;
  std::uint16_t port = 0;
  if (w.n != 6 || !number(w.w[1], wakes, UINT64_MAX) || wakes == 0 || !number(w.w[2], age, kMaxSeconds) ||
      !address(w.w[3], by) || !number(w.w[4], by_port, 65535) || !number(w.w[5], port, 65535))
    return "a woken line that does not read";
  if (r.woken)
    return "a target's wake-ups given twice";
  r.woken = true;
  if (!c.apply || r.slot == nullptr)
    return nullptr;
  r.slot->wakes = wakes;
  r.slot->woken_ms = then_ms(c, age);
  r.slot->woken_by = by;
  r.slot->woken_by_port = by_port;
  r.slot->woken_port = port;
  return nullptr;
}

// One pass over the text: every line read (and, applying, taken).
learnt_read pass(std::span<const char> text, read_context& c, std::int64_t wall_s) {
  learnt_read out;
  std::string_view rest(text.data(), text.size());
  reading r;
  bool ended = false;
  for (std::size_t line = 1; !rest.empty(); ++line) {
    out.line = line;
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      out.why = "its last line has no end (cut short)";
      return out;
    }
    const std::string_view l = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    words w;
    if (ended) {
      out.why = "a line after its end";
      return out;
    }
    if (line == 1) {
      if (l != kHeader) {
        out.why = "not this relay's learnt state, or another version of it";
        return out;
      }
      continue;
    }
    if (!split(l, w)) {
      out.why = "a line that does not read (its words, one space apart, printable)";
      return out;
    }
    const char* why = nullptr;
    std::uint64_t written = 0;
    if (line == 2) {
      if (w.n != 2 || w.w[0] != "written" || !number(w.w[1], written, kMaxSeconds))
        why = "no time it was written";
      else
        c.since_s = wall_s > static_cast<std::int64_t>(written) ? wall_s - static_cast<std::int64_t>(written) : 0;
    } else if (w.w[0] == "end" && w.n == 1) {
      ended = true;
    } else if (w.w[0] == "target") {
      why = target_line(c, w, r);
    } else if (!r.in_target) {
      why = "a record before any target";
    } else if (w.w[0] == "name") {
      why = name_line(c, w, r);
    } else if (w.w[0] == "service") {
      why = service_line(c, w, r);
    } else if (w.w[0] == "address6") {
      why = address6_line(c, w, r);
    } else if (w.w[0] == "woken") {
      why = woken_line(c, w, r);
    } else {
      why = "a line of no kind it holds";
    }
    if (why != nullptr) {
      out.why = why;
      return out;
    }
  }
  if (!ended) {
    out.why = out.line == 0 ? "empty" : "no end line (cut short)";
    ++out.line;
    return out;
  }
  out.ok = true;
  out.line = 0;
  out.targets = c.targets;
  return out;
}

}  // namespace

std::size_t learnt_text(const standin_table& table, const relay_policy& policy, std::int64_t now_ms,
                        std::int64_t wall_s, std::span<char> out) {
  // (The end line's room kept, so that a file cut short for room still
  // reads: the targets that did not fit are left out whole.)
  constexpr std::size_t kEnd = 4;
  if (out.size() < 64)
    return 0;
  text_writer w{out.data(), out.data() + out.size() - kEnd};
  w.put(kHeader.data(), kHeader.size());
  w.print("\nwritten %" PRId64 "\n", wall_s < 0 ? 0 : wall_s);
  for (std::size_t i = 0; i < policy.target_count && i < table.slots.size(); ++i) {
    const standin_slot& slot = table.slots[i];
    if (!slot.used || !learnt_anything(slot, now_ms))
      continue;
    char* const before = w.at;
    put_target(w, slot, policy.targets[i], now_ms);
    if (w.at + 1 >= w.end) {  // (full: this target and all after left out)
      w.at = before;
      break;
    }
  }
  w.end += kEnd;
  w.put("end\n");
  return static_cast<std::size_t>(w.at - out.data());
}

learnt_read read_learnt(std::span<const char> text, standin_table& table, const relay_policy& policy,
                        std::int64_t now_ms, std::int64_t wall_s) {
  // Read whole first, then taken: a file damaged anywhere gives nothing.
  read_context check{table, policy, now_ms};
  const learnt_read checked = pass(text, check, wall_s);
  if (!checked.ok)
    return checked;
  read_context take{table, policy, now_ms};
  take.apply = true;
  const learnt_read taken = pass(text, take, wall_s);
  ++table.changes;
  return taken;
}
