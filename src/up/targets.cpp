// SPDX-License-Identifier: MIT
#include "up/targets.hpp"

#include <arpa/inet.h>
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
  // The host to probe: resolved as the system resolves names (IPv4).
  if (host.find(':') != std::string_view::npos || host.find('[') != std::string_view::npos)
    return failed_with(why, "%s: IPv6 is not supported: give the machine's IPv4 address or name", shown.data());
  std::array<char, 256> host_text{};
  (void)c_text(host.empty() ? who : host, host_text);
  addrinfo hints{};
  hints.ai_family = AF_INET;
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
  // A name with several addresses: the one on a segment of this
  // machine's, where its wake-ups and probes go straight; else the
  // first, as a client connecting to the name would take it.
  const addrinfo* chosen = found;
  ifaddrs* all = nullptr;
  if (found->ai_next != nullptr && getifaddrs(&all) == 0) {
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      local_segment segment;
      if (find_local_segment(all, reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, nullptr, segment)) {
        chosen = a;
        break;
      }
    }
    freeifaddrs(all);
  }
  std::memcpy(&out.address, &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr, sizeof out.address);
  freeaddrinfo(found);
  (void)inet_ntop(AF_INET, &out.address, out.address_text.data(), static_cast<socklen_t>(out.address_text.size()));
  return true;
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
