// SPDX-License-Identifier: MIT
#include "relay/policy/policy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/ethers.hpp"
#include "lib/ip_text.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "relay/policy/values.hpp"

namespace {

using words = std::array<std::string_view, 32>;

// Splits a line at blanks, up to its comment (a word that begins with
// '#', and the rest of the line); returns the count, or
// words.size() + 1 when there are more than fit.
std::size_t split(std::string_view line, words& out) {
  // The words in `out` are views into `line`, so they last only as long as the policy text itself.
  // No stored word is empty, and parse_key relies on that when it looks at the first octet of a
  // path.
  std::size_t n = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    // '\r' counts as a blank, so a file with CRLF line ends gives the same words as one with LF
    // alone.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
      ++at;
    if (at == line.size() || line[at] == '#')
      break;
    std::size_t end = at;
    // ('#' inside a word is part of it: interface names may hold one.)
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
      ++end;
    // Tested when a further word has been found, not when the array fills: 32 words and then a
    // comment still return 32, while a 33rd word returns 33 and is not stored.
    if (n == out.size())
      return n + 1;
    out[n++] = slice(line, at, end - at);
    at = end;
  }
  return n;
}

// Returns false whatever happens, so that a parser can end with `return fail(...)`. The arguments
// go through C varargs: a string_view can't be passed, hence shown_text for words from the file,
// and a size_t needs %zu. A message too long for `cause` is cut by snprintf.
template <typename... Args>
bool fail(config_error& e, std::size_t line, const char* format, Args... args) {
  // Lines are counted from 1; parse_policy passes 0 for an error that belongs to the file as a
  // whole.
  e.line = line;
  (void)std::snprintf(e.cause.data(), e.cause.size(), format, args...);
  return false;
}

// `word` made safe to show in a message (see text_escape.hpp).
template <std::size_t N>
const char* shown_text(std::string_view word, std::array<char, N>& out) {
  (void)escape_text(word, out);
  // The pointer is into the caller's buffer, which must outlive the message. A message that shows
  // two words needs two buffers, as `shown` and `file` in target_card.
  return out.data();
}

// The name of a key the policy has named, or -1.
int find_key(const relay_policy& p, std::string_view name) {
  // Keys are only appended during a parse, so the index found here stays right when a target keeps
  // it in `t.key`.
  for (std::size_t i = 0; i < p.key_count; ++i)
    if (name == p.keys[i].name.data())
      return static_cast<int>(i);
  return -1;
}

// `on IF` after an allow's networks: sets each network's interface.
// Link-local networks must have one (fe80::1 is on every link).
bool finish_networks(network* nets, std::size_t count, std::string_view on, std::size_t line, config_error& e) {
  // An empty `on` means that no interface was written; it is accepted here and judged for each
  // network in the loop below.
  if (!on.empty() && !interface_name(on, IF_NAMESIZE)) {
    std::array<char, 64> shown{};
    return fail(e, line, "on %s: not an interface name", shown_text(on, shown));
  }
  // Every network of the range gets the same interface, an empty one included. `any` and IPv4
  // networks are exempt from the link-local rule, so `fe80::/64` alone fails but `fe80::/64 on
  // eth0` passes.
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
  // Both `on` and a word after it must be there. An `on` that ends the line is left in place, and
  // target_words then reports it as an unknown word.
  if (i + 2 < n && w[i + 1] == "on") {
    on = w[i + 2];
    i += 2;
  }
  return finish_networks(&net, 1, on, line, e);
}

bool parse_one_network(std::string_view word, network& out, std::size_t line, config_error& e) {
  // `any` is recognised before parse_network sees the word. The whole entry is reset first, so
  // that no field from earlier use of the slot stays beside the flag.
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

// target_words turns away any word not listed here before target_value is called, so a new target
// word must be added both here and there. nearest_word hands out the entries' data() as C strings,
// which works because they are string literals.
constexpr std::array<std::string_view, 11> kTargetWords = {"interface", "password", "allow", "stand-in",
                                                          "ports",     "wake-from", "key",  "form",
                                                          "vlan",      "unicast",   "names"};

// Edits (an octet added, dropped or changed) from `a` to `b`, as far as
// 3: beyond that, not near.
std::size_t edits(std::string_view a, std::string_view b) {
  // `row` has 33 cells, one for each prefix of `b` and one for the empty prefix, so a word over 32
  // octets would not fit; it is called far at once.
  if (a.size() > 32 || b.size() > 32)
    return 4;
  // One row of the usual edit-distance table, reused for each octet of `a`: row[j] is the cost of
  // turning the octets of `a` read so far into the first j of `b`. At the start nothing is read,
  // so the cost is j additions.
  std::array<std::size_t, 33> row{};
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the cell up and to the left, which the next write to the row would destroy.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The cheapest of dropping an octet of `a`, adding one of `b`, or matching the two at no
      // cost (1 if they differ). For `alow` against `allow` the last cell comes to 1, the missing
      // `l`.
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
  // One more than the edits allowed, since the test below is a strict `<`. `pasword` has 7 octets,
  // 7 / 4 = 1, so the limit starts at 2 and one edit passes; a word of 8 octets may differ by two.
  // On a tie the earlier entry of `known` stays.
  std::size_t best_edits = std::max<std::size_t>(1, word.size() / 4) + 1;
  for (const std::string_view k : known)
    if (const std::size_t d = edits(word, k); d < best_edits) {
      best_edits = d;
      best = k.data();
    }
  return best;
}

// The target's card: its address, or its name in the ethers file.
bool target_card(const words& w, std::size_t n, std::size_t line, std::string_view ethers,
                 std::string_view ethers_name, const relay_policy& p, relay_target& t, config_error& e) {
  // The check for a full table comes first, so parse_target can store the finished target without
  // testing the count again.
  std::array<char, 64> shown{};
  std::array<char, 256> file{};
  if (p.target_count == p.targets.size())
    return fail(e, line, "more than %zu targets", p.targets.size());
  if (n < 2)
    return fail(e, line, "target needs an address or a name in %s", shown_text(ethers_name, file));
  t.line = line;
  // The word is tried as an address first and looked up in the ethers text only if it is not one.
  // Either way `t.mac` is filled, and the check that follows covers addresses from the ethers file
  // as well.
  if (!exact_mac(w[1], t.mac) && !ethers_lookup(ethers, w[1], t.mac))
    return fail(e, line, "target %s: not an address, nor a name in %s", shown_text(w[1], shown),
                shown_text(ethers_name, file));
  if (bad_target_address(t.mac))
    return fail(e, line, "target %s: a broadcast, multicast or all-zero address is no card's",
                shown_text(w[1], shown));
  (void)c_text(w[1], t.name);
  // A throwaway: exact_mac is called again only to learn how the card was written. `t.name` keeps
  // the word as given, while `t.host` gets the ethers name of a written address, or the word
  // itself if it was a name already.
  mac_address written{};
  (void)c_text(exact_mac(w[1], written) ? ethers_name_of(ethers, t.mac) : w[1], t.host);
  return true;
}

// The value of a target's word `key`, `w[i]` (moving `i` past an `on
// IF` that follows it).
bool target_value(std::string_view key, const words& w, std::size_t n, std::size_t& i, std::size_t line,
                  const relay_policy& p, relay_target& t, config_error& e) {
  std::array<char, 64> shown{};
  // target_words has made sure that `i` is below `n`, so there is a value here.
  const std::string_view value = w[i];
  if (key == "interface") {
    if (!interface_name(value, t.interface.size()))
      return fail(e, line, "interface %s: not an interface name", shown_text(value, shown));
    (void)c_text(value, t.interface);
  } else if (key == "password") {
    // A length of 0 is parse_password's sign of refusal; otherwise the length is kept beside the
    // octets.
    if ((t.password_length = parse_password(value, t.password)) == 0)
      return fail(e, line, "password %s: four or six octets, as aa:bb:cc:dd or aa:bb:cc:dd:ee:ff",
                  shown_text(value, shown));
  } else if (key == "allow") {
    if (t.allow_count == t.allow.size())
      return fail(e, line, "more than %zu networks for one target", t.allow.size());
    // The slot is counted before its word is parsed. A failure leaves a half-filled entry behind,
    // but only in parse_target's local target, which is then dropped.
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
    // Calls parse_network directly, not parse_one_network, so `any` gets no special treatment for
    // wake-from.
    if (!parse_network(value, net))
      return fail(e, line, "wake-from %s: an IPv4 or IPv6 network (ADDRESS/PREFIX, host bits zero)",
                  shown_text(value, shown));
    if (!network_on(w, n, i, net, line, e))
      return false;
  } else if (key == "key") {
    // Looked up at once, among the keys read so far: the `key` statement has to stand above the
    // target that uses it.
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
    // IEEE 802.1Q reserves the VLAN identifiers 0 and 4095, which leaves 1 to 4094. check_target
    // takes a value above 0 to mean that a VLAN was given.
    std::uint32_t v = 0;
    if (!parse_count(value, v) || v < 1 || v > 4094)
      return fail(e, line, "vlan %s: a number from 1 to 4094", shown_text(value, shown));
    t.egress.vlan = static_cast<int>(v);
  } else {
    // A fallback for a word that is in kTargetWords but has no branch above; words outside that
    // list are stopped in target_words.
    return fail(e, line, "unknown word %s in a target", shown_text(key, shown));
  }
  return true;
}

// The target's words after its card, each with its value.
bool target_words(const words& w, std::size_t n, std::size_t line, const relay_policy& p, relay_target& t,
                  config_error& e) {
  std::array<char, 64> shown{};
  // Each word at most once: a second one would silently win.
  std::array<std::string_view, 8> given{};
  std::size_t given_count = 0;
  // Starts after `target` and the card. Each turn begins on a key word and ends on the last word
  // that belongs to it.
  for (std::size_t i = 2; i < n; ++i) {
    const std::string_view key = w[i];
    // allow and wake-from add an entry to a list each time, so repeating them is how several
    // networks are given.
    if (key != "allow" && key != "wake-from") {
      for (std::size_t k = 0; k < given_count; ++k)
        if (given[k] == key)
          return fail(e, line, "%s given twice in one target", shown_text(key, shown));
      if (given_count < given.size())
        given[given_count++] = key;
    }
    // The one target word without a value, so it must be dealt with before the code below takes
    // the next word as one.
    if (key == "unicast") {
      t.egress.unicast = true;
      continue;
    }
    // A word not of a target is named as such (with the nearest word,
    // where one is near), not taken for a word missing its value.
    if (std::find(kTargetWords.begin(), kTargetWords.end(), key) == kTargetWords.end()) {
      const char* near = nearest_word(key, kTargetWords);
      // Stays empty if no word is near, and the message then ends without a suggestion.
      std::array<char, 64> hint{};
      if (near != nullptr)
        (void)std::snprintf(hint.data(), hint.size(), " (%s?)", near);
      return fail(e, line, "unknown word %s in a target%s", shown_text(key, shown), hint.data());
    }
    if (i + 1 >= n)
      return fail(e, line, "%s needs a value", shown_text(key, shown));
    ++i;
    if (!target_value(key, w, n, i, line, p, t, e))
      return false;
  }
  return true;
}

// What holds the target's words together, and against the targets
// above it.
bool check_target(const relay_target& t, std::string_view written, const relay_policy& p, std::size_t line,
                  config_error& e) {
  // Runs once all words are read, so their order on the line doesn't matter. `t` is not yet in
  // `p.targets`, so the loops below can't match it with itself.
  std::array<char, 64> shown{};
  if (t.interface[0] == '\0')
    return fail(e, line, "target %s: no interface (where its segment is)", shown_text(written, shown));
  if (!t.standin.on && (t.standin.port_count != 0 || t.standin.from_count != 0 || t.standin.name_count != 0))
    return fail(e, line, "%s", "ports, wake-from and names need stand-in ADDRESS (the target's IPv4 address)");
  if (t.standin.on && t.standin.port_count == 0)
    return fail(e, line, "%s", "stand-in needs ports (the TCP ports whose connections wake the target)");
  if (t.standin.on && t.egress.vlan > 0)
    return fail(e, line, "%s", "stand-in: not for a target on a VLAN of a trunk (the relay hears no tagged frame)");
  // With `standin.on` in the condition, the loop is skipped for a target that does not stand in.
  for (std::size_t i = 0; t.standin.on && i < p.target_count; ++i) {
    const standin_rule& other = p.targets[i].standin;
    if (!other.on)
      continue;
    // Both the text for the message and the sign of a clash: it stays empty unless an address is
    // shared. The IPv4 address is put in its mapped form because ip_text is given IPv6-style
    // addresses here.
    char a[INET6_ADDRSTRLEN] = "";
    if (other.address == t.standin.address)
      (void)ip_text(mapped_v4(t.standin.address), a);
    // Compares each IPv6 address of one target with each of the other. If several are shared, the
    // last one found is the one shown.
    for (std::size_t k = 0; k < t.standin.address6_count; ++k)
      for (std::size_t j = 0; j < other.address6_count; ++j)
        if (other.address6[j] == t.standin.address6[k])
          (void)ip_text(t.standin.address6[k], a);
    if (a[0] != '\0')
      return fail(e, line, "stand-in %s: already the address of the target on line %zu", a, p.targets[i].line);
  }
  // Judged here and not while reading, so `allow any key K` and `key K allow any` are treated
  // alike.
  for (std::size_t i = 0; i < t.allow_count; ++i)
    if (t.allow[i].any && t.key < 0)
      return fail(e, line, "%s", "allow any: only for a target that requires a key (key NAME)");
  // Compares the cards, not the words written, so one card given first by address and then by its
  // ethers name is still found.
  for (std::size_t i = 0; i < p.target_count; ++i)
    if (p.targets[i].mac == t.mac)
      return fail(e, line, "target %s: listed twice", shown_text(written, shown));
  return true;
}

bool parse_target(const words& w, std::size_t n, std::size_t line, std::string_view ethers,
                  std::string_view ethers_name, relay_policy& p, config_error& e) {
  // Built in a local and copied into the table only when all three steps pass. They run in this
  // order because the words need a card first and the checks need all words; the first failure
  // skips the rest, so `e` keeps its message.
  relay_target t;
  if (!target_card(w, n, line, ethers, ethers_name, p, t, e) || !target_words(w, n, line, p, t, e) ||
      !check_target(t, w[1], p, line, e))
    return false;
  p.targets[p.target_count++] = t;
  return true;
}

bool parse_key(const words& w, std::size_t n, std::size_t line, relay_policy& p, config_error& e) {
  std::array<char, 64> shown{};
  if (n != 3)
    return fail(e, line, "%s", "key NAME FILE");
  if (p.key_count == p.keys.size())
    return fail(e, line, "more than %zu keys", p.keys.size());
  // `>=` leaves room for the NUL that ends the stored name, which find_key reads as a C string.
  if (w[1].size() >= p.keys[0].name.size() ||
      std::any_of(w[1].begin(), w[1].end(), [](char c) {
        // The cast matters: std::isalnum is undefined for a negative value, which a plain char of
        // 128 or above can be.
        return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.';
      }))
    return fail(e, line, "key %s: a name of letters, digits, '-', '_' and '.', under 32", shown_text(w[1], shown));
  if (find_key(p, w[1]) >= 0)
    return fail(e, line, "key %s: named twice", shown_text(w[1], shown));
  if (w[2].size() >= p.keys[0].path.size() || w[2][0] != '/')
    return fail(e, line, "key %s: the file must be an absolute path", shown_text(w[1], shown));
  // Counted only after every check has passed, so a refused key takes no slot.
  policy_key& k = p.keys[p.key_count++];
  (void)c_text(w[1], k.name);
  (void)c_text(w[2], k.path);
  k.line = line;
  return true;
}

// The registrations' table: one count each.
bool parse_table_limit(const words& w, std::size_t n, std::size_t line, relay_policy& p, config_error& e) {
  std::uint32_t v = 0;
  // `v` is parsed only if there are exactly three words. The result is kept rather than reported
  // here, so that each branch can answer with its own range.
  const bool ok = n == 3 && parse_count(w[2], v);
  if (w[1] == "registrations") {
    if (!ok || v < 1 || v > kMaxRegistrations)
      return fail(e, line, "limit registrations N (1 to %zu)", kMaxRegistrations);
    p.registers.registrations = v;
  } else if (w[1] == "records") {
    if (!ok || v < 1 || v > kMaxUpdateRecordsPolicy)
      return fail(e, line, "limit records N (1 to %zu)", kMaxUpdateRecordsPolicy);
    p.registers.records = v;
  } else {
    // This last branch stands for register-octets, since parse_limit sends just three words here;
    // a fourth would need a branch of its own.
    if (!ok || v < 512 || v > kMaxUpdateOctetsPolicy)
      return fail(e, line, "limit register-octets N (512 to %zu)", kMaxUpdateOctetsPolicy);
    p.registers.octets = v;
  }
  return true;
}

bool parse_limit(const words& w, std::size_t n, std::size_t line, relay_policy& p, config_error& e) {
  std::array<char, 64> shown{};
  // These take a single number, not a burst and a rate, so they must be sorted out before the
  // four-word check below would refuse them.
  if (n >= 2 && (w[1] == "registrations" || w[1] == "records" || w[1] == "register-octets"))
    return parse_table_limit(w, n, line, p, e);
  // `limit source 5 10` gives a burst of 5 and 10 a minute. Both numbers are checked before the
  // name is, and a later line for the same name replaces the earlier one.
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

// register-from NETWORK... on INTERFACE: the interface is required, for
// it is where the updates are taken.
bool parse_register_from(const words& w, std::size_t n, std::size_t line, relay_policy& p, config_error& e) {
  register_policy& r = p.registers;
  // Four words is the least: the statement, one network, `on` and the interface.
  if (n < 4 || w[n - 2] != "on")
    return fail(e, line, "%s", "register-from NETWORK... on INTERFACE");
  // Networks add up over several register-from lines, but the interface belongs to this line's
  // alone. After a line with two networks, `first` is 2, and finish_networks leaves those two
  // untouched.
  const std::size_t first = r.from_count;
  for (std::size_t i = 1; i < n - 2; ++i) {
    if (r.from_count == r.from.size())
      return fail(e, line, "more than %zu register-from networks", r.from.size());
    // Has to come before parse_one_network, which would accept the word.
    if (w[i] == "any")
      return fail(e, line, "%s", "register-from any: name the segment's networks");
    if (!parse_one_network(w[i], r.from[r.from_count++], line, e))
      return false;
    r.from[r.from_count - 1].line = line;
  }
  // Keeps the first register-from line; 0 can mean `none yet` because lines are counted from 1.
  if (r.line == 0)
    r.line = line;
  return finish_networks(r.from.data() + first, r.from_count - first, w[n - 1], line, e);
}

bool parse_register_word(const words& w, std::size_t n, std::size_t line, relay_policy& p, config_error& e) {
  if (w[0] == "register-from")
    return parse_register_from(w, n, line, p, e);
  if (w[0] == "register-key") {
    if (n != 2 || w[1].size() >= p.registers.key.path.size())
      return fail(e, line, "%s", "register-key FILE");
    // An empty path means that no register-key was read. parse_policy uses the same test at its
    // end.
    if (p.registers.key.path[0] != '\0')
      return fail(e, line, "%s", "register-key given twice");
    (void)c_text(kRegisterKeyName, p.registers.key.name);
    (void)c_text(w[1], p.registers.key.path);
    // parse_policy points to this line if the file turns out to have no register-from.
    p.registers.key.line = line;
    return true;
  }
  // What is left is register-lease, as parse_policy passes on just the three register words. The
  // upper bound of 86400 seconds is one day.
  std::uint32_t v = 0;
  if (n != 2 || !parse_count(w[1], v) || v < 60 || v > 86400)
    return fail(e, line, "%s", "register-lease SECONDS (60 to 86400)");
  p.registers.lease_max = v;
  return true;
}

}  // namespace

// A register-from network is what turns registrations on; a key, lease or table limit alone does
// not.
bool takes_registrations(const relay_policy& policy) { return policy.registers.from_count != 0; }

bool stands_in(const relay_policy& policy) {
  for (std::size_t i = 0; i < policy.target_count; ++i)
    if (policy.targets[i].standin.on)
      return true;
  return false;
}

// Reads the file in one pass and stops at the first error, so after false `policy` may hold the
// statements read up to there and should not be used. Rules that need the whole file are checked
// after the loop.
bool parse_policy(std::string_view text, std::string_view ethers, std::string_view ethers_name,
                  relay_policy& policy, config_error& error) {
  relay_policy& p = policy;
  config_error& e = error;
  // Both results start afresh, since the parsers below append to tables and rely on counts of zero
  // and empty paths to mean `not given`.
  p = relay_policy{};
  e = config_error{};
  std::string_view text_all = text;
  std::array<char, 64> shown{};
  std::size_t number = 0;
  while (!text_all.empty()) {
    const std::size_t end = text_all.find('\n');
    const std::string_view line = slice(text_all, 0, end);
    // A last line without a newline has `end` at npos; the rest is then set empty so that the loop
    // ends. A newline at the end of the file adds no extra line.
    text_all = end == std::string_view::npos ? std::string_view{} : slice(text_all, end + 1);
    // Blank and comment lines count too, so the numbers in messages match those of an editor.
    ++number;
    // Names and paths are later read as C strings, and a NUL inside one would cut it short.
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
      // Catches `allow` by itself and also `allow on eth0`, where `last` is 3 - 2 = 1.
      if (last == 1)
        return fail(e, number, "%s", "allow needs a network");
      // As in parse_register_from: allow lines add up, and the interface is set just for the
      // networks from here on.
      const std::size_t first = p.allow_count;
      for (std::size_t i = 1; i < last; ++i) {
        if (p.allow_count == p.allow.size())
          return fail(e, number, "more than %zu networks", p.allow.size());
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
      // The two statements differ only in range, message and the field that is set, and this flag
      // picks all three.
      const bool prefix = w[0] == "source-prefix6";
      if (n != 2 || !parse_count(w[1], v) || v < 1 || v > (prefix ? 128U : 3600U))
        return fail(e, number, "%s", prefix ? "source-prefix6 N (1 to 128)" : "window SECONDS (1 to 3600)");
      (prefix ? p.source_prefix6 : p.window) = v;
    } else if (w[0] == "listen") {
      if (n != 2)
        return fail(e, number, "%s", "listen ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9)");
      if (p.listen_count == p.listens.size())
        return fail(e, number, "more than %zu listen addresses", p.listens.size());
      // The slot is taken before parsing, so the new entry is already in the table when it is
      // checked for repeats.
      listen_address& l = p.listens[p.listen_count++];
      if (!parse_listen(w[1], l))
        return fail(e, number, "listen %s: ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9; no link-local or "
                    "IPv4-mapped address)", shown_text(w[1], shown));
      l.line = number;
      // `i + 1` stops the loop before the entry just added, which would otherwise match itself.
      // Address, port and family must all agree to count as a repeat.
      for (std::size_t i = 0; i + 1 < p.listen_count; ++i)
        if (p.listens[i].address == l.address && p.listens[i].port == l.port && p.listens[i].v6 == l.v6)
          return fail(e, number, "listen %s: given twice", shown_text(w[1], shown));
    } else if (w[0] == "limit") {
      if (!parse_limit(w, n, number, p, e))
        return false;
    } else if (w[0] == "register-from" || w[0] == "register-key" || w[0] == "register-lease") {
      if (!parse_register_word(w, n, number, p, e))
        return false;
    } else {
      return fail(e, number, "unknown statement %s", shown_text(w[0], shown));
    }
  }
  // Left until all lines are read, so register-key may stand above or below register-from.
  if (p.registers.key.path[0] != '\0' && !takes_registrations(p))
    return fail(e, p.registers.key.line, "%s", "register-key without register-from: no update is taken");
  if (p.target_count == 0 && !takes_registrations(p))
    return fail(e, 0, "%s", "no target: nothing would be relayed");
  // A policy that only stands in for sleeping machines needs no listen
  // address: its wake-ups come from connection attempts.
  if (p.listen_count == 0 && !stands_in(p) && !takes_registrations(p))
    return fail(e, 0, "%s", "no listen address: nothing would come in");
  return true;
}
