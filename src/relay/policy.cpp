// SPDX-License-Identifier: MIT
#include "relay/policy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/ethers.hpp"
#include "lib/ip_text.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "lib/wire/dns.hpp"

namespace {

using words = std::array<std::string_view, 32>;

// string_view::substr without its exception (the programs link no C++
// runtime): `at` past the end gives an empty view.
std::string_view slice(std::string_view v, std::size_t at, std::size_t n = std::string_view::npos) {
  // This check also keeps v.size() - at below from wrapping round.
  if (at > v.size())
    return {};
  // n is compared with what is left rather than added to `at`, since at + npos would overflow.
  // Callers rely on this: they pass the result of find() straight in, and npos (no separator
  // found) then yields the whole rest of the word.
  return {v.data() + at, n < v.size() - at ? n : v.size() - at};
}

// Splits a line at blanks, up to its comment (a word that begins with
// '#', and the rest of the line); returns the count, or
// words.size() + 1 when there are more than fit.
std::size_t split(std::string_view line, words& out) {
  std::size_t n = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
      ++at;
    if (at == line.size() || line[at] == '#')
      break;
    std::size_t end = at;
    // ('#' inside a word is part of it: interface names may hold one.)
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
      ++end;
    // Tested before the store, so a 33rd word is never written. The result is then 33, which
    // parse_policy recognises as greater than words.size(). Words inside a comment are not reached
    // and do not count.
    if (n == out.size())
      return n + 1;
    out[n++] = slice(line, at, end - at);
    at = end;
  }
  return n;
}

template <typename... Args>
bool fail(config_error& e, std::size_t line, const char* format, Args... args) {
  e.line = line;
  (void)std::snprintf(e.cause.data(), e.cause.size(), format, args...);
  return false;
}

// `word` made safe to show in a message (see text_escape.hpp).
template <std::size_t N>
const char* shown_text(std::string_view word, std::array<char, N>& out) {
  (void)escape_text(word, out);
  return out.data();
}

// Six groups of two hex digits separated by ':' or '-', nothing else.
bool exact_mac(std::string_view word, mac_address& mac) {
  // Twelve digits and five separators make 17 octets; the copy has one more for the closing NUL.
  if (word.size() != 17)
    return false;
  std::array<char, 18> copy{};
  const std::optional<mac_address> m = parse_mac(c_text(word, copy));
  if (!m)
    return false;
  // Written only on success: parse_target tries this first and then looks the same word up as a
  // name, into the same variable.
  mac = *m;
  return true;
}

constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// IPv4 as IPv4, IPv6 as IPv6: an IPv4-mapped address written as IPv6
// (::ffff:192.0.2.1) is refused, so that no IPv6 rule reaches IPv4.
bool parse_address(std::string_view word, source_key& out, bool& v6) {
  // inet_pton wants a NUL-terminated string and the word is a view into the line, hence the copy.
  // A word of 64 octets or more has no room for its NUL and is refused before the copy is used.
  std::array<char, 64> copy{};
  (void)c_text(word, copy);
  if (word.size() >= copy.size())
    return false;
  in6_addr a6{};
  in_addr a4{};
  if (inet_pton(AF_INET6, copy.data(), &a6) == 1) {
    if (std::memcmp(&a6, kMapped, sizeof kMapped) == 0)
      return false;
    std::memcpy(out.data(), &a6, 16);
    v6 = true;
    return true;
  }
  if (inet_pton(AF_INET, copy.data(), &a4) == 1) {
    out = {};
    out[10] = out[11] = 0xFF;
    std::memcpy(out.data() + 12, &a4, 4);
    v6 = false;
    return true;
  }
  return false;
}

// ADDRESS/PREFIX, or an address alone (one host).
bool parse_network(std::string_view word, network& out) {
  const std::size_t slash = word.find('/');
  bool v6 = false;
  // Without a slash, find gives npos and slice hands over the whole word; the prefix then stays at
  // its full length, one host.
  if (!parse_address(slice(word, 0, slash), out.address, v6))
    return false;
  out.v4 = !v6;
  unsigned prefix = v6 ? 128 : 32;
  if (slash != std::string_view::npos) {
    const std::string_view digits = slice(word, slash + 1);
    // Three digits at most keep the number under 1000, so it cannot overflow before the range
    // check.
    if (digits.empty() || digits.size() > 3)
      return false;
    prefix = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9')
        return false;
      prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (prefix > (v6 ? 128U : 32U))
      return false;
  }
  out.prefix = v6 ? prefix : prefix + 96;
  // Host bits must be zero: 192.0.2.1/24 is more likely a slip than meant.
  for (unsigned bit = out.prefix; bit < 128; ++bit)
    if ((out.address[bit / 8] >> (7 - bit % 8) & 1) != 0)
      return false;
  return true;
}

// ADDRESS:PORT or [ADDRESS]:PORT.
bool parse_listen(std::string_view word, listen_address& out) {
  std::string_view host, port;
  if (!word.empty() && word[0] == '[') {
    // In [::]:9 the "]:" is found at 3, so the host is the two octets from 1 (::) and the port
    // starts at 5 (9).
    const std::size_t close = word.find("]:");
    if (close == std::string_view::npos)
      return false;
    host = slice(word, 1, close - 1);
    port = slice(word, close + 2);
  } else {
    // The last colon is taken, so ::1:9 splits into ::1 and 9 here and is refused below for its
    // missing brackets.
    const std::size_t colon = word.rfind(':');
    if (colon == std::string_view::npos)
      return false;
    host = slice(word, 0, colon);
    port = slice(word, colon + 1);
  }
  if (!parse_address(host, out.address, out.v6) || (word[0] == '[') != out.v6 ||
      (out.v6 && is_link_local6(out.address)))
    return false;
  if (port.empty() || port.size() > 5)
    return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535)
    return false;
  out.port = static_cast<std::uint16_t>(value);
  return true;
}

// Nine digits at most give 999999999, which fits 32 bits, so the sum cannot wrap. Zero passes and
// leading zeros are accepted; each caller applies its own range. `out` is untouched on failure.
bool parse_count(std::string_view word, std::uint32_t& out) {
  if (word.empty() || word.size() > 9)
    return false;
  std::uint32_t v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  out = v;
  return true;
}

// What the kernel takes as a name (no '/', ':' or blank, under 16
// octets), written in printable ASCII without a backslash: a name a
// file shows as it is, and --check writes back unchanged.
bool interface_name(std::string_view word, std::size_t room) {
  // `room` is the size of the array the name will be copied to, closing NUL included, so a name
  // must be shorter than it.
  if (word.empty() || word.size() >= room || word == "." || word == "..")
    return false;
  return std::none_of(word.begin(), word.end(), [](char c) {
    // Octets from 0x80 up are refused whether char is signed or not: they compare either as
    // negative, below 0x20, or as above 0x7F.
    return c <= 0x20 || c >= 0x7F || c == '/' || c == ':' || c == '\\';
  });
}

// The name of a key the policy has named, or -1.
int find_key(const relay_policy& p, std::string_view name) {
  // The result is an index into p.keys. Only keys already parsed are searched, so a `key`
  // statement must stand above the targets that use it.
  for (std::size_t i = 0; i < p.key_count; ++i)
    if (name == p.keys[i].name.data())
      return static_cast<int>(i);
  return -1;
}

// `on IF` after an allow's networks: sets each network's interface.
// Link-local networks must have one (fe80::1 is on every link).
bool finish_networks(network* nets, std::size_t count, std::string_view on, std::size_t line, config_error& e) {
  // An empty `on` means that no interface was given and is allowed here; the loop then decides
  // whether a network can do without one.
  if (!on.empty() && !interface_name(on, IF_NAMESIZE)) {
    std::array<char, 64> shown{};
    return fail(e, line, "on %s: not an interface name", shown_text(on, shown));
  }
  for (std::size_t i = 0; i < count; ++i) {
    (void)c_text(on, nets[i].on);
    if (on.empty() && !nets[i].any && !nets[i].v4 && is_link_local6(nets[i].address))
      return fail(e, line, "%s", "a link-local network needs its interface (allow fe80::/64 on IF)");
  }
  return true;
}

// A target's network, then `on IF` if the next words say so (moving `i`
// past them).
bool network_on(const words& w, std::size_t n, std::size_t& i, network& net, std::size_t line, config_error& e) {
  std::string_view on;
  // `i` stands on the network itself. For `allow fe80::/64 on eth0` it moves by two, onto eth0,
  // and the caller's loop steps to the word after. An `on` that ends the line is not consumed, and
  // parse_target then refuses it as an unknown word.
  if (i + 2 < n && w[i + 1] == "on") {
    on = w[i + 2];
    i += 2;
  }
  return finish_networks(&net, 1, on, line, e);
}

bool parse_one_network(std::string_view word, network& out, std::size_t line, config_error& e) {
  if (word == "any") {
    out = network{};
    out.any = true;
    return true;
  }
  if (parse_network(word, out))
    return true;
  std::array<char, 64> shown{};
  return fail(e, line, "allow %s: not a network (ADDRESS/PREFIX, host bits zero, IPv4 written as IPv4)",
              shown_text(word, shown));
}

// An address a machine of its own can hold: not 0.0.0.0, loopback,
// multicast or the broadcast address.
bool standin_address(const source_key& a) {
  const std::uint8_t first = a[12];
  return first != 0 && first != 127 && first < 224;
}

// An IPv6 address a machine of its own can hold: not ::, ::1 or a
// group (global, unique-local or link-local).
bool standin_address6(const source_key& a) {
  static constexpr source_key kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a != source_key{} && a != kLoopback6 && a[0] != 0xFF;
}

// ADDRESS[,ADDRESS6]...: the target's IPv4 address first, then its
// IPv6 ones, each once.
bool parse_standin_addresses(std::string_view word, standin_rule& out) {
  std::size_t comma = word.find(',');
  source_key a{};
  bool v6 = false;
  // The first address must be IPv4 and each later one IPv6, so 2001:db8::20 alone is refused.
  if (!parse_address(slice(word, 0, comma), a, v6) || v6 || !standin_address(a))
    return false;
  // `out` is changed before the rest of the list has been checked. That does no harm, because
  // parse_target throws its whole target away when this returns false.
  out.on = true;
  std::memcpy(out.address.data(), a.data() + 12, 4);
  out.address6_count = 0;
  while (comma != std::string_view::npos) {
    word = slice(word, comma + 1);
    comma = word.find(',');
    // `written` is the end of the slots filled so far. The search for a duplicate stops there, so
    // unused all-zero slots are not compared. A trailing comma leaves an empty word, which
    // parse_address refuses.
    const auto written = out.address6.begin() + static_cast<long>(out.address6_count);
    if (!parse_address(slice(word, 0, comma), a, v6) || !v6 || !standin_address6(a) ||
        out.address6_count == out.address6.size() || std::find(out.address6.begin(), written, a) != written)
      return false;
    out.address6[out.address6_count++] = a;
  }
  return true;
}

// 22,445: each port once, 1 to 65535.
bool parse_ports(std::string_view word, standin_rule& out) {
  out.port_count = 0;
  while (!word.empty()) {
    const std::size_t comma = word.find(',');
    std::uint32_t v = 0;
    // The range and the room are checked before the port is narrowed to 16 bits and stored.
    if (!parse_count(slice(word, 0, comma), v) || v < 1 || v > 65535 || out.port_count == out.ports.size())
      return false;
    for (std::size_t i = 0; i < out.port_count; ++i)
      if (out.ports[i] == v)
        return false;
    out.ports[out.port_count++] = static_cast<std::uint16_t>(v);
    if (comma == std::string_view::npos)
      return true;
    word = slice(word, comma + 1);
    // A comma promises another port, so `22,` is refused rather than read as `22`.
    if (word.empty())
      return false;
  }
  return false;
}

bool bad_target_address(const mac_address& m) {
  // Multicast (and so broadcast) and all-zero addresses belong to no card.
  return (m[0] & 1) != 0 || m == mac_address{};
}

// parse_target refuses a word that is not listed here before it reaches its branches, so a new
// word must be added in both places. nearest_word also hands these to "%s", so each must be a
// string literal with its closing NUL.
constexpr std::array<std::string_view, 11> kTargetWords = {"interface", "password", "allow", "stand-in",
                                                          "ports",     "wake-from", "key",  "form",
                                                          "vlan",      "unicast",   "names"};

// NAME[,NAME]...: host names in .local (multicast DNS's domain), each of
// labels of letters, digits and hyphens, at most 63 octets in all;
// kept lower-cased, each once.
bool parse_names(std::string_view word, standin_rule& out) {
  while (!word.empty()) {
    const std::size_t comma = word.find(',');
    const std::string_view name = slice(word, 0, comma);
    dns_name wire;
    constexpr std::string_view kLocal = ".local";
    // The length must leave room for a NUL in the 64 octets and be more than `.local` alone. The
    // second bound also keeps the comparison from the end inside the name. Setting bit 0x20 in the
    // name's octet makes the suffix match in either case.
    if (name.size() >= out.names[0].size() || name.size() <= kLocal.size() || !dns_name_of(name, wire) ||
        !std::equal(kLocal.rbegin(), kLocal.rend(), name.rbegin(),
                    [](char a, char b) { return a == (b | 0x20); }) ||
        out.name_count == out.names.size())
      return false;
    std::array<char, 64> lowered{};
    // Names are stored lower-cased in zero-filled arrays, so comparing whole arrays finds
    // duplicates whatever their case: `NAS.local,nas.local` is refused.
    for (std::size_t k = 0; k < name.size(); ++k)
      lowered[k] = static_cast<char>(name[k] >= 'A' && name[k] <= 'Z' ? name[k] | 0x20 : name[k]);
    for (std::size_t k = 0; k < out.name_count; ++k)
      if (out.names[k] == lowered)
        return false;
    out.names[out.name_count++] = lowered;
    word = comma == std::string_view::npos ? std::string_view{} : slice(word, comma + 1, std::string_view::npos);
    if (comma != std::string_view::npos && word.empty())
      return false;
  }
  return out.name_count != 0;
}

// Edits (an octet added, dropped or changed) from `a` to `b`, as far as
// 3: beyond that, not near.
std::size_t edits(std::string_view a, std::string_view b) {
  // 4 is the answer for everything that is not near. The limit of 32 also keeps both loops inside
  // the 33 entries of `row`.
  if (a.size() > 32 || b.size() > 32)
    return 4;
  // One row of the usual edit-distance table, reused for each octet of `a`: row[j] is the cost of
  // turning the part of `a` read so far into the first j octets of `b`. It starts as 0, 1, 2 and
  // so on, the cost of adding j octets to nothing.
  std::array<std::size_t, 33> row{};
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the value up and to the left, which the row itself has already overwritten
    // by the time it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three choices are dropping an octet, adding one, and changing one (free when they are
      // equal). Two swapped octets count as two edits: `vlna` is 2 away from `vlan`.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return std::min<std::size_t>(row[b.size()], 4);
}

// The word of `known` nearest to `word`, within an edit for every four
// octets (at least one), or null: a short word is near too many.
template <std::size_t N>
const char* nearest_word(std::string_view word, const std::array<std::string_view, N>& known) {
  const char* best = nullptr;
  // Starts one above what is allowed, so that the strict comparison below admits the limit itself.
  // `portz` may be 1 edit away and finds `ports`; `vlna` may also be only 1 away and finds
  // nothing. Between equally near words the earlier one stays.
  std::size_t best_edits = std::max<std::size_t>(1, word.size() / 4) + 1;
  for (const std::string_view k : known)
    if (const std::size_t d = edits(word, k); d < best_edits) {
      best_edits = d;
      best = k.data();
    }
  return best;
}

// Builds the target in a local and adds it to the policy only as the last step, so a refused line
// leaves no half-made target behind. Words may come in any order, so whatever depends on more than
// one of them is checked after the loop. Checks against other targets look only at those already
// added, from the lines above.
bool parse_target(const words& w, std::size_t n, std::size_t line, std::string_view ethers,
                  std::string_view ethers_name, relay_policy& p, config_error& e) {
  std::array<char, 64> shown{};
  std::array<char, 256> file{};
  if (p.target_count == p.targets.size())
    return fail(e, line, "more than %zu targets", p.targets.size());
  if (n < 2)
    return fail(e, line, "target needs an address or a name in %s", shown_text(ethers_name, file));
  relay_target t;
  t.line = line;
  // An address is tried first and a name in the ethers text second, so a word that reads as an
  // address is not looked up.
  if (!exact_mac(w[1], t.mac) && !ethers_lookup(ethers, w[1], t.mac))
    return fail(e, line, "target %s: not an address, nor a name in %s", shown_text(w[1], shown),
                shown_text(ethers_name, file));
  if (bad_target_address(t.mac))
    return fail(e, line, "target %s: a broadcast, multicast or all-zero address is no card's",
                shown_text(w[1], shown));
  (void)c_text(w[1], t.name);
  // `written` only receives the result of the test. A target given by address takes its host name
  // from the ethers text; one given by name keeps that name.
  mac_address written{};
  (void)c_text(exact_mac(w[1], written) ? ethers_name_of(ethers, t.mac) : w[1], t.host);
  // Each word at most once: a second one would silently win.
  std::array<std::string_view, 8> given{};
  std::size_t given_count = 0;
  for (std::size_t i = 2; i < n; ++i) {
    const std::string_view key = w[i];
    // These two may be repeated, each adding one network to its list.
    if (key != "allow" && key != "wake-from") {
      for (std::size_t k = 0; k < given_count; ++k)
        if (given[k] == key)
          return fail(e, line, "%s given twice in one target", shown_text(key, shown));
      if (given_count < given.size())
        given[given_count++] = key;
    }
    // Takes no value, so it must be dealt with before the next word is claimed as one.
    if (key == "unicast") {
      t.egress.unicast = true;
      continue;
    }
    // A word not of a target is named as such (with the nearest word,
    // where one is near), not taken for a word missing its value.
    if (std::find(kTargetWords.begin(), kTargetWords.end(), key) == kTargetWords.end()) {
      const char* near = nearest_word(key, kTargetWords);
      std::array<char, 64> hint{};
      if (near != nullptr)
        (void)std::snprintf(hint.data(), hint.size(), " (%s?)", near);
      return fail(e, line, "unknown word %s in a target%s", shown_text(key, shown), hint.data());
    }
    if (i + 1 >= n)
      return fail(e, line, "%s needs a value", shown_text(key, shown));
    // The next word is taken as the value whatever it says: in `interface vlan 5` the interface is
    // named vlan, and 5 is then refused as an unknown word.
    const std::string_view value = w[++i];
    if (key == "interface") {
      if (!interface_name(value, t.interface.size()))
        return fail(e, line, "interface %s: not an interface name", shown_text(value, shown));
      (void)c_text(value, t.interface);
    } else if (key == "password") {
      // A length of 0 from parse_password means that the value was not usable.
      if ((t.password_length = parse_password(value, t.password)) == 0)
        return fail(e, line, "password %s: four or six octets, as aa:bb:cc:dd or aa:bb:cc:dd:ee:ff",
                    shown_text(value, shown));
    } else if (key == "allow") {
      if (t.allow_count == t.allow.size())
        return fail(e, line, "more than %zu networks for one target", t.allow.size());
      // The slot is counted before it is parsed; a failure drops the whole target, so the count
      // does not outlive it.
      network& net = t.allow[t.allow_count++];
      if (!parse_one_network(value, net, line, e) || !network_on(w, n, i, net, line, e))
        return false;
    } else if (key == "stand-in") {
      if (!parse_standin_addresses(value, t.standin))
        return fail(e, line, "stand-in %s: the target's own IPv4 address (not 0.0.0.0, a broadcast, multicast "
                    "or loopback one), then at most %zu of its IPv6 addresses, separated by commas "
                    "(192.0.2.20,2001:db8::20)", shown_text(value, shown), kWrittenAddresses6);
    } else if (key == "ports") {
      if (!parse_ports(value, t.standin))
        return fail(e, line, "ports %s: TCP ports from 1 to 65535 separated by commas (22,445), at most %zu",
                    shown_text(value, shown), t.standin.ports.size());
    } else if (key == "names") {
      if (!parse_names(value, t.standin))
        return fail(e, line, "names %s: host names in .local (nas.local), separated by commas, each once and "
                    "of at most %zu octets, at most %zu", shown_text(value, shown), t.standin.names[0].size() - 1,
                    t.standin.names.size());
    } else if (key == "wake-from") {
      if (t.standin.from_count == t.standin.from.size())
        return fail(e, line, "more than %zu wake-from networks for one target", t.standin.from.size());
      network& net = t.standin.from[t.standin.from_count++];
      // parse_network is called directly, so `any`, which only parse_one_network knows, is refused
      // here.
      if (!parse_network(value, net))
        return fail(e, line, "wake-from %s: an IPv4 or IPv6 network (ADDRESS/PREFIX, host bits zero)",
                    shown_text(value, shown));
      if (!network_on(w, n, i, net, line, e))
        return false;
    } else if (key == "key") {
      t.key = find_key(p, value);
      if (t.key < 0)
        return fail(e, line, "key %s: no key of that name above (key NAME FILE)", shown_text(value, shown));
    } else if (key == "form") {
      if (value == "udp")
        t.egress.form = egress_form::udp4;
      else if (value == "ethernet")
        t.egress.form = egress_form::ethernet;
      else
        return fail(e, line, "form %s: udp or ethernet", shown_text(value, shown));
    } else if (key == "vlan") {
      std::uint32_t v = 0;
      if (!parse_count(value, v) || v < 1 || v > 4094)
        return fail(e, line, "vlan %s: a number from 1 to 4094", shown_text(value, shown));
      t.egress.vlan = static_cast<int>(v);
    } else {
      // Guards against a word listed in kTargetWords that has no branch above.
      return fail(e, line, "unknown word %s in a target", shown_text(key, shown));
    }
  }
  if (t.interface[0] == '\0')
    return fail(e, line, "target %s: no interface (where its segment is)", shown_text(w[1], shown));
  if (!t.standin.on && (t.standin.port_count != 0 || t.standin.from_count != 0 || t.standin.name_count != 0))
    return fail(e, line, "%s", "ports, wake-from and names need stand-in ADDRESS (the target's IPv4 address)");
  if (t.standin.on && t.standin.port_count == 0)
    return fail(e, line, "%s", "stand-in needs ports (the TCP ports whose connections wake the target)");
  if (t.standin.on && t.egress.vlan > 0)
    return fail(e, line, "%s", "stand-in: not for a target on a VLAN of a trunk (the relay hears no tagged frame)");
  for (std::size_t i = 0; t.standin.on && i < p.target_count; ++i) {
    const standin_rule& other = p.targets[i].standin;
    if (!other.on)
      continue;
    // `a` is both the flag and the text for the message: it stays empty unless an address of this
    // target is already held by the earlier one.
    char a[INET6_ADDRSTRLEN] = "";
    if (other.address == t.standin.address)
      (void)ip_text(mapped_v4(t.standin.address), a);
    for (std::size_t k = 0; k < t.standin.address6_count; ++k)
      for (std::size_t j = 0; j < other.address6_count; ++j)
        if (other.address6[j] == t.standin.address6[k])
          (void)ip_text(t.standin.address6[k], a);
    if (a[0] != '\0')
      return fail(e, line, "stand-in %s: already the address of the target on line %zu", a, p.targets[i].line);
  }
  // This has to wait for the end of the line, since `key` may follow `allow any`. Without a key,
  // such a target could be woken from anywhere.
  for (std::size_t i = 0; i < t.allow_count; ++i)
    if (t.allow[i].any && t.key < 0)
      return fail(e, line, "%s", "allow any: only for a target that requires a key (key NAME)");
  // Addresses are compared rather than names, so a target listed once by name and once by its
  // address is still found.
  for (std::size_t i = 0; i < p.target_count; ++i)
    if (p.targets[i].mac == t.mac)
      return fail(e, line, "target %s: listed twice", shown_text(w[1], shown));
  p.targets[p.target_count++] = t;
  return true;
}

bool parse_key(const words& w, std::size_t n, std::size_t line, relay_policy& p, config_error& e) {
  std::array<char, 64> shown{};
  if (n != 3)
    return fail(e, line, "%s", "key NAME FILE");
  if (p.key_count == p.keys.size())
    return fail(e, line, "more than %zu keys", p.keys.size());
  // The name must leave room for its NUL in the array. The cast to unsigned char below is needed
  // because isalnum is undefined for negative values, which a signed char can hold.
  if (w[1].size() >= p.keys[0].name.size() ||
      std::any_of(w[1].begin(), w[1].end(), [](char c) {
        return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.';
      }))
    return fail(e, line, "key %s: a name of letters, digits, '-', '_' and '.', under 32", shown_text(w[1], shown));
  if (find_key(p, w[1]) >= 0)
    return fail(e, line, "key %s: named twice", shown_text(w[1], shown));
  // w[2][0] can be read because split yields no empty words. Only the form of the path is checked
  // here; the file is not opened.
  if (w[2].size() >= p.keys[0].path.size() || w[2][0] != '/')
    return fail(e, line, "key %s: the file must be an absolute path", shown_text(w[1], shown));
  policy_key& k = p.keys[p.key_count++];
  (void)c_text(w[1], k.name);
  (void)c_text(w[2], k.path);
  k.line = line;
  return true;
}

// The numbers are checked before the kind, so a wrong count of words or a bad number gets the
// general message and only a well-formed line can be refused for its kind. `limit source 5 10`
// sets a burst of 5 and 10 a minute in per_source; a later line for the same kind replaces it.
bool parse_limit(const words& w, std::size_t n, std::size_t line, relay_policy& p, config_error& e) {
  std::array<char, 64> shown{};
  bucket_rate r;
  // A rate of 0 a minute never refills: one burst for the relay's
  // lifetime is a mistake, not a policy.
  if (n != 4 || !parse_count(w[2], r.burst) || !parse_count(w[3], r.per_minute) || r.burst == 0 ||
      r.per_minute == 0)
    return fail(e, line, "%s",
                "limit source|target|global|key|password|answer BURST PER-MINUTE (whole numbers, 1 or more)");
  if (w[1] == "source")
    p.per_source = r;
  else if (w[1] == "target")
    p.per_target = r;
  else if (w[1] == "global")
    p.global = r;
  else if (w[1] == "key")
    p.per_key = r;
  else if (w[1] == "password")
    p.guesses = r;
  else if (w[1] == "answer")
    p.answers = r;
  else
    return fail(e, line, "limit %s: source, target, global, key, password or answer", shown_text(w[1], shown));
  return true;
}

}  // namespace

bool stands_in(const relay_policy& policy) {
  for (std::size_t i = 0; i < policy.target_count; ++i)
    if (policy.targets[i].standin.on)
      return true;
  return false;
}

// Reads the text once, line by line, and stops at the first fault. Both outputs are reset first,
// so nothing of an earlier policy remains, and on false `policy` holds only what was read before
// the fault: use it only on true.
bool parse_policy(std::string_view text, std::string_view ethers, std::string_view ethers_name,
                  relay_policy& policy, config_error& error) {
  relay_policy& p = policy;
  config_error& e = error;
  p = relay_policy{};
  e = config_error{};
  std::string_view text_all = text;
  std::array<char, 64> shown{};
  std::size_t number = 0;
  while (!text_all.empty()) {
    const std::size_t end = text_all.find('\n');
    const std::string_view line = slice(text_all, 0, end);
    // The last line may lack its newline: npos makes slice return all that is left and ends the
    // loop. Empty lines are counted too, so the numbers match those an editor shows.
    text_all = end == std::string_view::npos ? std::string_view{} : slice(text_all, end + 1);
    ++number;
    // Later steps copy words into C strings, where anything after a NUL would be silently lost.
    if (line.find('\0') != std::string_view::npos)
      return fail(e, number, "%s", "a NUL octet: not a text file");
    words w{};
    const std::size_t n = split(line, w);
    if (n == 0)
      continue;
    if (n > w.size())
      return fail(e, number, "more than %zu words", w.size());
    if (w[0] == "target") {
      if (!parse_target(w, n, number, ethers, ethers_name, p, e))
        return false;
    } else if (w[0] == "allow") {
      // allow NETWORK... [on INTERFACE]
      std::size_t last = n;
      std::string_view on;
      if (n >= 3 && w[n - 2] == "on") {
        on = w[n - 1];
        last = n - 2;
      }
      if (last == 1)
        return fail(e, number, "%s", "allow needs a network");
      // Marks where this line's networks begin, so that its `on` is applied to them and not to
      // those of earlier lines.
      const std::size_t first = p.allow_count;
      for (std::size_t i = 1; i < last; ++i) {
        if (p.allow_count == p.allow.size())
          return fail(e, number, "more than %zu networks", p.allow.size());
        // Must come before parse_one_network, which would accept the word: these networks are not
        // tied to one target and its key.
        if (w[i] == "any")
          return fail(e, number, "%s", "allow any: only for a target that requires a key (key NAME)");
        if (!parse_one_network(w[i], p.allow[p.allow_count++], number, e))
          return false;
        p.allow[p.allow_count - 1].line = number;
      }
      if (!finish_networks(p.allow.data() + first, p.allow_count - first, on, number, e))
        return false;
    } else if (w[0] == "key") {
      if (!parse_key(w, n, number, p, e))
        return false;
    } else if (w[0] == "asleep-after") {
      std::uint32_t v = 0;
      if (n != 2 || !parse_count(w[1], v) || v < 1 || v > 86400)
        return fail(e, number, "%s", "asleep-after SECONDS (1 to 86400)");
      p.asleep_after = v;
    } else if (w[0] == "source-prefix6" || w[0] == "window") {
      std::uint32_t v = 0;
      const bool prefix = w[0] == "source-prefix6";
      // The two statements share one check and differ only in the upper bound, so 200 is fine for
      // window and refused for source-prefix6.
      if (n != 2 || !parse_count(w[1], v) || v < 1 || v > (prefix ? 128U : 3600U))
        return fail(e, number, "%s", prefix ? "source-prefix6 N (1 to 128)" : "window SECONDS (1 to 3600)");
      (prefix ? p.source_prefix6 : p.window) = v;
    } else if (w[0] == "listen") {
      if (n != 2)
        return fail(e, number, "%s", "listen ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9)");
      if (p.listen_count == p.listens.size())
        return fail(e, number, "more than %zu listen addresses", p.listens.size());
      listen_address& l = p.listens[p.listen_count++];
      if (!parse_listen(w[1], l))
        return fail(e, number, "listen %s: ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9; no link-local or "
                    "IPv4-mapped address)", shown_text(w[1], shown));
      l.line = number;
      // The bound leaves out the last entry, which is `l` itself. Parsed values are compared, so
      // [::]:9 and [0::0]:9 count as the same address.
      for (std::size_t i = 0; i + 1 < p.listen_count; ++i)
        if (p.listens[i].address == l.address && p.listens[i].port == l.port && p.listens[i].v6 == l.v6)
          return fail(e, number, "listen %s: given twice", shown_text(w[1], shown));
    } else if (w[0] == "limit") {
      if (!parse_limit(w, n, number, p, e))
        return false;
    } else {
      return fail(e, number, "unknown statement %s", shown_text(w[0], shown));
    }
  }
  if (p.target_count == 0)
    return fail(e, 0, "%s", "no target: nothing would be relayed");
  // A policy that only stands in for sleeping machines needs no listen
  // address: its wake-ups come from connection attempts.
  if (p.listen_count == 0 && !stands_in(p))
    return fail(e, 0, "%s", "no listen address: nothing would come in");
  return true;
}
