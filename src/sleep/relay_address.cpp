// SPDX-License-Identifier: MIT
#include "sleep/relay_address.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Turns the text of a relay's address into a relay_address: an IPv4 or IPv6 address with an
// optional port, and a normal form of both as text. parse_relay_address first splits host from
// port by brackets and colons, then has the port checked here and the host by inet_pton. Host
// names are not looked up, so they fail.
bool parse_port(std::string_view text, std::uint16_t& out) {
  if (text.empty() || text.size() > 5)
    return false;
  // Five digits at most reach 99999, so v cannot overflow before the range test.
  unsigned v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535)
    return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

bool parse_relay_address(const char* to, relay_address& out) {
  const std::string_view all{to};
  std::string_view host = all;
  std::string_view port;
  bool six = false;
  if (!all.empty() && all.front() == '[') {
    const std::size_t close = all.find(']');
    if (close == std::string_view::npos || (close + 1 != all.size() && all[close + 1] != ':'))
      return false;
    // For "[::1]:7", close is 4: the host is the 3 characters from 1, the port the 7 - 4 - 2 = 1
    // from 6.
    host = {all.data() + 1, close - 1};
    port = close + 1 == all.size() ? std::string_view{} : std::string_view{all.data() + close + 2, all.size() - close - 2};
    if (close + 1 != all.size() && port.empty())
      return false;
    six = true;
  } else if (all.find(':') != all.rfind(':')) {
    six = true;  // IPv6 bare: no port
  } else if (const std::size_t colon = all.find(':'); colon != std::string_view::npos) {
    host = {all.data(), colon};
    port = {all.data() + colon + 1, all.size() - colon - 1};
    if (port.empty())
      return false;
  }
  // inet_pton needs a NUL, which the zeroed array supplies as long as the host is shorter than it.
  std::array<char, 48> h{};
  if (host.empty() || host.size() >= h.size())
    return false;
  std::memcpy(h.data(), host.data(), host.size());
  // Filled apart from `out`, which stays untouched on failure; without a port in the text, r.port
  // keeps its initial value.
  relay_address r;
  if (!port.empty() && !parse_port(port, r.port))
    return false;
  std::array<std::uint8_t, 4> four{};
  if (!six && inet_pton(AF_INET, h.data(), four.data()) == 1)
    r.address = mapped_v4(four);
  else if (!six || inet_pton(AF_INET6, h.data(), r.address.data()) != 1)
    return false;
  // (IPv4 is written as IPv4, never as a mapped IPv6 address.)
  if (six && is_mapped_v4(r.address))
    return false;
  std::array<char, 48> text{};
  (void)ip_text(r.address, text);
  (void)std::snprintf(r.text.data(), r.text.size(), six ? "[%s]:%u" : "%s:%u", text.data(),
                      static_cast<unsigned>(r.port));
  out = r;
  return true;
}
