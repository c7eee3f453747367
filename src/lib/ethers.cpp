// SPDX-License-Identifier: MIT
#include "lib/ethers.hpp"

#include <algorithm>
#include <cctype>

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The next word of `line` from `at` (up to a blank or a comment).
std::string_view next_word(std::string_view line, std::size_t& at) {
  while (at < line.size() && blank(line[at]))
    ++at;
  const std::size_t start = at;
  while (at < line.size() && !blank(line[at]) && line[at] != '#')
    ++at;
  // (Not substr: it may throw, and the programs link no C++ runtime.)
  return {line.data() + start, at - start};
}

}  // namespace

bool ethers_address(std::string_view word, mac_address& mac) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < mac.size(); ++n) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (at < word.size() && digits < 3 && std::isxdigit(static_cast<unsigned char>(word[at]))) {
      const char c = word[at++];
      value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++digits;
    }
    if (digits == 0 || digits > 2)
      return false;
    mac[n] = static_cast<std::uint8_t>(value);
    if (n + 1 < mac.size() && (at == word.size() || word[at++] != ':'))
      return false;
  }
  return at == word.size();
}

namespace {

// The name on the first line whose name and address `match` takes.
template <typename Match>
std::string_view find_line(std::string_view ethers, Match match) {
  while (!ethers.empty()) {
    const std::size_t end = ethers.find('\n');
    const std::size_t length = end == std::string_view::npos ? ethers.size() : end;
    const std::string_view line{ethers.data(), length};
    ethers = length == ethers.size() ? std::string_view{}
                                     : std::string_view{ethers.data() + length + 1, ethers.size() - length - 1};
    std::size_t at = 0;
    const std::string_view address = next_word(line, at);
    const std::string_view host = next_word(line, at);
    mac_address found{};
    // (A name with a control octet is no host's: shown, it would cut or
    // dress the line it ends.)
    const bool printable = std::none_of(host.begin(), host.end(), [](char c) {
      const auto octet = static_cast<unsigned char>(c);  // (char is unsigned on some machines)
      return octet < 0x20 || octet == 0x7F;
    });
    if (!host.empty() && printable && ethers_address(address, found) && match(host, found))
      return host;
  }
  return {};
}

}  // namespace

bool ethers_lookup(std::string_view ethers, std::string_view name, mac_address& mac) {
  return !find_line(ethers, [&](std::string_view host, const mac_address& found) {
            if (host != name)
              return false;
            mac = found;
            return true;
          }).empty();
}

std::string_view ethers_name_of(std::string_view ethers, const mac_address& mac) {
  return find_line(ethers, [&mac](std::string_view, const mac_address& found) { return found == mac; });
}
