// SPDX-License-Identifier: MIT
#include "up/targets.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <cstring>

#include "lib/ethers.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "up/local_segment.hpp"

namespace {

// The host as getaddrinfo takes it: an IPv6 address's brackets gone
// (a name in brackets is refused).
bool host_text_of(std::string_view host, std::array<char, 256>& out) {
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 3 || host.back() != ']' || host.find(':') == std::string_view::npos)
      return false;
    host = {host.data() + 1, host.size() - 2};
  }
  (void)c_text(host, out);
  return true;
}

// A name with several addresses: the one on a segment of this
// machine's, where its wake-ups and probes go straight; IPv4 before
// IPv6 (the wake-up is IPv4's, as it always was); else the first
// IPv4 one, else the first, as a client connecting to the name would
// take it.
const addrinfo* choose(const addrinfo* found) {
  if (found->ai_next == nullptr)
    return found;
  const addrinfo* chosen = nullptr;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) == 0) {
    for (const int family : {AF_INET, AF_INET6})
      for (const addrinfo* a = found; a != nullptr && chosen == nullptr; a = a->ai_next) {
        if (a->ai_family != family)
          continue;
        local_segment segment;
        local_segment6 segment6;
        if (family == AF_INET
                ? find_local_segment(all, reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, nullptr, segment)
                : find_local_segment6(all, reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr,
                                      reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_scope_id, nullptr,
                                      segment6))
          chosen = a;
      }
    freeifaddrs(all);
  }
  for (const addrinfo* a = found; a != nullptr && chosen == nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET)
      chosen = a;
  return chosen != nullptr ? chosen : found;
}

void take_address(const addrinfo& a, up_target& out) {
  out.family = a.ai_family;
  if (a.ai_family == AF_INET) {
    std::memcpy(&out.address, &reinterpret_cast<const sockaddr_in*>(a.ai_addr)->sin_addr, sizeof out.address);
    (void)inet_ntop(AF_INET, &out.address, out.address_text.data(), static_cast<socklen_t>(out.address_text.size()));
    return;
  }
  const auto* six = reinterpret_cast<const sockaddr_in6*>(a.ai_addr);
  std::memcpy(&out.address6, &six->sin6_addr, sizeof out.address6);
  out.scope = six->sin6_scope_id;
  (void)inet_ntop(AF_INET6, &out.address6, out.address_text.data(), static_cast<socklen_t>(out.address_text.size()));
  if (out.scope != 0) {
    std::array<char, IF_NAMESIZE> interface{};
    const std::size_t n = std::strlen(out.address_text.data());
    (void)std::snprintf(out.address_text.data() + n, out.address_text.size() - n, "%%%s",
                        if_indextoname(out.scope, interface.data()) != nullptr ? interface.data() : "?");
  }
}

}  // namespace

bool read_target(std::string_view written, std::string_view ethers, std::string_view ethers_name, up_target& out,
                 std::span<char> why) {
  out = up_target{};
  std::array<char, 4 * 64 + 1> shown{};
  (void)escape_text(written, shown);
  const std::size_t at = written.find('@');
  const std::string_view who = at == std::string_view::npos ? written : std::string_view{written.data(), at};
  const std::string_view host =
      at == std::string_view::npos ? std::string_view{} : std::string_view{written.data() + at + 1, written.size() - at - 1};
  if (who.empty() || who.size() >= out.name.size() || (at != std::string_view::npos && host.empty()))
    return failed_with(why, "%s: not a target (MAC@HOST, NAME or NAME@HOST)", shown.data());
  (void)c_text(who, out.name);
  std::array<char, 64> copy{};
  const std::optional<mac_address> given = who.size() == 17 ? parse_mac(c_text(who, copy)) : std::nullopt;
  std::array<char, 4 * 256 + 1> file{};
  (void)escape_text(ethers_name, file);
  if (given) {
    out.mac = *given;
    if (host.empty())
      return failed_with(why, "%s: no address to see it answer at: write %s@HOST", shown.data(), shown.data());
  } else if (!ethers_lookup(ethers, who, out.mac)) {
    return failed_with(why, "%s: not an address, nor a name in %s", shown.data(), file.data());
  }
  std::array<char, 256> host_text{};
  if (!host_text_of(host.empty() ? who : host, host_text))
    return failed_with(why, "%s: not a target: an IPv6 address in brackets, [2001:db8::9]", shown.data());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host_text.data(), nullptr, &hints, &found);
  if (error != 0 || found == nullptr) {
    std::array<char, 4 * 256 + 1> shown_host{};
    (void)escape_text(host_text.data(), shown_host);
    if (!given && host.empty())  // a name from the ethers file: its card is known, not its address
      return failed_with(why, "%s: cannot resolve %s (write %s@HOST, %s gives its card and not its address): %s",
                         shown.data(), shown_host.data(), shown.data(), file.data(), gai_strerror(error));
    return failed_with(why, "%s: cannot resolve %s: %s", shown.data(), shown_host.data(), gai_strerror(error));
  }
  take_address(*choose(found), out);
  freeaddrinfo(found);
  if (out.family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&out.address6) && out.scope == 0)
    return failed_with(why, "%s: a link-local address needs its interface: %s%%IF", shown.data(),
                       out.address_text.data());
  return true;
}

bool same_address(const up_target& a, const up_target& b) {
  if (a.family != b.family)
    return false;
  if (a.family == AF_INET)
    return a.address.s_addr == b.address.s_addr;
  return std::memcmp(&a.address6, &b.address6, sizeof a.address6) == 0 && a.scope == b.scope;
}

long read_target_file(std::string_view text, const char* file, std::string_view ethers,
                      std::string_view ethers_name, std::span<up_target> out, std::size_t count,
                      std::span<char> why) {
  std::size_t number = 0;
  std::array<char, 4 * 256 + 1> shown{};
  (void)escape_text(file, shown);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end;
    std::string_view line{text.data(), length};
    text = length == text.size() ? std::string_view{}
                                 : std::string_view{text.data() + length + 1, text.size() - length - 1};
    ++number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = {line.data(), hash};
    std::array<std::string_view, 3> words{};
    std::size_t n = 0;
    for (std::size_t at = 0; at < line.size();) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
        ++at;
      const std::size_t start = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r')
        ++at;
      if (at > start) {
        if (n == words.size()) {
          (void)failed_with(why, "%s:%zu: TARGET [PORT], nothing more", shown.data(), number);
          return -1;
        }
        words[n++] = {line.data() + start, at - start};
      }
    }
    if (n == 0)
      continue;
    if (count == out.size()) {
      (void)failed_with(why, "%s:%zu: more than %zu targets", shown.data(), number, out.size());
      return -1;
    }
    std::array<char, 700> cause{};
    if (!read_target(words[0], ethers, ethers_name, out[count], cause)) {
      (void)failed_with(why, "%s:%zu: %s", shown.data(), number, cause.data());
      return -1;
    }
    if (n == 2) {
      const std::string_view digits = words[1];
      const bool all_digits = digits.size() <= 5 && std::all_of(digits.begin(), digits.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          });
      const unsigned port = all_digits ? std::accumulate(digits.begin(), digits.end(), 0U, [](unsigned v, char c) {
                              return v * 10 + static_cast<unsigned>(c - '0');
                            })
                                   : 0U;
      if (port == 0 || port > 65535) {
        (void)failed_with(why, "%s:%zu: a port from 1 to 65535 after the target", shown.data(), number);
        return -1;
      }
      out[count].port = static_cast<std::uint16_t>(port);
    } else if (n > 2) {
      (void)failed_with(why, "%s:%zu: TARGET [PORT], nothing more", shown.data(), number);
      return -1;
    }
    ++count;
  }
  return static_cast<long>(count);
}
