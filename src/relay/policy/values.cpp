// SPDX-License-Identifier: MIT
#include "relay/policy/values.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/ip_text.hpp"
#include "lib/text_writer.hpp"
#include "lib/wire/dns.hpp"

namespace {

constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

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

}  // namespace

std::string_view slice(std::string_view v, std::size_t at, std::size_t n) {
  if (at > v.size())
    return {};
  // `n` is compared with what is left, not added to `at`, so the default npos cannot wrap round.
  return {v.data() + at, n < v.size() - at ? n : v.size() - at};
}

bool exact_mac(std::string_view word, mac_address& mac) {
  // Six pairs of digits and five separators make 17 characters; checking the length here leaves
  // parse_mac no shorter or longer form to accept.
  if (word.size() != 17)
    return false;
  std::array<char, 18> copy{};
  const std::optional<mac_address> m = parse_mac(c_text(word, copy));
  if (!m)
    return false;
  mac = *m;
  return true;
}

bool parse_address(std::string_view word, source_key& out, bool& v6) {
  std::array<char, 64> copy{};
  (void)c_text(word, copy);
  // inet_pton needs a terminated string, so a word of 64 characters or more is refused before the
  // copy is parsed.
  if (word.size() >= copy.size())
    return false;
  in6_addr a6{};
  in_addr a4{};
  if (inet_pton(AF_INET6, copy.data(), &a6) == 1) {
    // Taken as IPv6, such an address would give the same 16 octets as the plain IPv4 one, with
    // only `v6` differing.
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

bool parse_network(std::string_view word, network& out) {
  const std::size_t slash = word.find('/');
  bool v6 = false;
  // Without a slash the position is npos and the slice is the whole word.
  if (!parse_address(slice(word, 0, slash), out.address, v6))
    return false;
  out.v4 = !v6;
  unsigned prefix = v6 ? 128 : 32;
  if (slash != std::string_view::npos) {
    const std::string_view digits = slice(word, slash + 1);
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
  // Prefixes count over all 16 octets, so an IPv4 /24 is kept as 120, and the loop below looks at
  // the last 8 bits.
  out.prefix = v6 ? prefix : prefix + 96;
  // Host bits must be zero: 192.0.2.1/24 is more likely a slip than meant.
  for (unsigned bit = out.prefix; bit < 128; ++bit)
    if ((out.address[bit / 8] >> (7 - bit % 8) & 1) != 0)
      return false;
  return true;
}

bool parse_listen(std::string_view word, listen_address& out) {
  std::string_view host, port;
  if (!word.empty() && word[0] == '[') {
    const std::size_t close = word.find("]:");
    if (close == std::string_view::npos)
      return false;
    // For [::1]:80 the "]:" is at 4, so the host is the 3 characters from 1 and the port starts at
    // 6.
    host = slice(word, 1, close - 1);
    port = slice(word, close + 2);
  } else {
    const std::size_t colon = word.rfind(':');
    if (colon == std::string_view::npos)
      return false;
    host = slice(word, 0, colon);
    port = slice(word, colon + 1);
  }
  // Brackets and family must agree: ::1:80 splits at its last colon into a valid IPv6 host, and is
  // refused here for want of brackets. word[0] exists, since an empty word has no colon and has
  // already failed.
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

bool parse_count(std::string_view word, std::uint32_t& out) {
  // Nine digits reach 999999999, which fits 32 bits; a tenth could overflow.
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

bool interface_name(std::string_view word, std::size_t room) {
  if (word.empty() || word.size() >= room || word == "." || word == "..")
    return false;
  // Octets above 0x7F are refused whether char is signed (then they are below 0x20) or not.
  return std::none_of(word.begin(), word.end(), [](char c) {
    return c <= 0x20 || c >= 0x7F || c == '/' || c == ':' || c == '\\';
  });
}

bool parse_standin_addresses(std::string_view word, standin_rule& out) {
  std::size_t comma = word.find(',');
  source_key a{};
  bool v6 = false;
  if (!parse_address(slice(word, 0, comma), a, v6) || v6 || !standin_address(a))
    return false;
  // `out` changes from here on, even when a later IPv6 address is refused.
  out.on = true;
  std::memcpy(out.address.data(), a.data() + 12, 4);
  out.address6_count = 0;
  while (comma != std::string_view::npos) {
    word = slice(word, comma + 1);
    comma = word.find(',');
    // The search for a repeat stops at the entries written so far; the rest of the array holds
    // nothing yet.
    const auto written = out.address6.begin() + static_cast<long>(out.address6_count);
    if (!parse_address(slice(word, 0, comma), a, v6) || !v6 || !standin_address6(a) ||
        out.address6_count == out.address6.size() || std::find(out.address6.begin(), written, a) != written)
      return false;
    out.address6[out.address6_count++] = a;
  }
  return true;
}

bool parse_ports(std::string_view word, standin_rule& out) {
  out.port_count = 0;
  while (!word.empty()) {
    const std::size_t comma = word.find(',');
    std::uint32_t v = 0;
    if (!parse_count(slice(word, 0, comma), v) || v < 1 || v > 65535 || out.port_count == out.ports.size())
      return false;
    for (std::size_t i = 0; i < out.port_count; ++i)
      if (out.ports[i] == v)
        return false;
    out.ports[out.port_count++] = static_cast<std::uint16_t>(v);
    // The one way to succeed: a port with no comma after it. An empty word and a trailing comma,
    // as in 22,445, with nothing following, both fail.
    if (comma == std::string_view::npos)
      return true;
    word = slice(word, comma + 1);
    if (word.empty())
      return false;
  }
  return false;
}

bool bad_target_address(const mac_address& m) {
  // Multicast (and so broadcast) and all-zero addresses belong to no card.
  return (m[0] & 1) != 0 || m == mac_address{};
}

// Adds to the names `out` already holds, where parse_ports starts afresh; the limit and the check
// for repeats therefore cover those too.
bool parse_names(std::string_view word, standin_rule& out) {
  while (!word.empty()) {
    const std::size_t comma = word.find(',');
    const std::string_view name = slice(word, 0, comma);
    dns_name wire;
    constexpr std::string_view kLocal = ".local";
    // The name must be longer than .local before the two are compared from their ends, or the
    // comparison would run past its start.
    if (name.size() >= out.names[0].size() || name.size() <= kLocal.size() || !dns_name_of(name, wire) ||
        !std::equal(kLocal.rbegin(), kLocal.rend(), name.rbegin(),
                    [](char a, char b) { return a == (b | 0x20); }) ||
        out.name_count == out.names.size())
      return false;
    // Zero-filled, so that comparing whole arrays below compares just the names.
    std::array<char, 64> lowered{};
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

