// SPDX-License-Identifier: MIT
#include "relay/standin/host6.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/read_file.hpp"

namespace {

bool membership(int fd, int interface, const ip_address& group, int option) {
  ipv6_mreq m{};
  std::memcpy(&m.ipv6mr_multiaddr, group.data(), 16);
  m.ipv6mr_interface = static_cast<unsigned>(interface);
  return setsockopt(fd, IPPROTO_IPV6, option, &m, sizeof m) == 0;
}

int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

void join_groups(int fd, joined_groups& joined, int interface, std::span<const ip_address> wanted) {
  const auto holds = [](const joined_groups& j, int index, const ip_address& g) {
    const auto end = j.groups.begin() + static_cast<long>(j.count);
    return j.interface == index && std::find(j.groups.begin(), end, g) != end;
  };
  for (std::size_t k = 0; k < joined.count; ++k)
    if (joined.interface != interface || std::find(wanted.begin(), wanted.end(), joined.groups[k]) == wanted.end())
      (void)membership(fd, joined.interface, joined.groups[k], IPV6_LEAVE_GROUP);
  joined_groups next{interface, {}, 0};
  for (const ip_address& g : wanted)
    if (interface != 0 && next.count < next.groups.size() && !holds(next, interface, g) &&
        (holds(joined, interface, g) || (fd >= 0 && membership(fd, interface, g, IPV6_JOIN_GROUP))))
      next.groups[next.count++] = g;
  joined = next;
}

namespace {

// /proc/net/if_inet6, a line an address: 32 hex digits, then the
// interface's index, the prefix's length, the scope and the flags in
// hex, and its name.
struct address_line {
  ip_address address{};
  unsigned long interface = 0, prefix = 0, scope = 0, flags = 0;
};

bool read_address_line(std::string_view line, address_line& out) {
  std::array<char, 128> copy{};
  if (line.size() < 33 || line.size() >= copy.size())
    return false;
  std::memcpy(copy.data(), line.data(), line.size());
  // The four numbers, each in hex, all of them there.
  std::array<unsigned long, 4> field{};
  char* at = copy.data() + 32;
  bool read = true;
  for (unsigned long& f : field) {
    char* past = nullptr;
    f = std::strtoul(at, &past, 16);
    read = read && past != at;
    at = past;
  }
  bool hex = true;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hex_digit(copy[2 * i]);
    const int low = hex_digit(copy[2 * i + 1]);
    hex = hex && high >= 0 && low >= 0;
    out.address[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
  }
  out.interface = field[0];
  out.prefix = field[1];
  out.scope = field[2];
  out.flags = field[3];
  return read && hex;
}

// Each address of the interface with index `index` whose duplicate
// address detection has passed (neither tentative nor found a
// duplicate), until `take` says it has enough.
template <typename Take>
void each_address(int index, Take take) {
  std::array<char, 1 << 14> text{};
  const long n = read_whole_file("/proc/net/if_inet6", text);
  std::string_view rest{text.data(), n > 0 ? static_cast<std::size_t>(n) : 0};
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    address_line a;
    if (read_address_line(line, a) && a.interface == static_cast<unsigned long>(index) && (a.flags & 0x48) == 0 &&
        take(a))
      return;
  }
}

}  // namespace

bool link_local_of(int index, ip_address& out) {
  bool found = false;
  each_address(index, [&](const address_line& a) {
    if (a.scope != 0x20)
      return false;
    out = a.address;
    found = true;
    return true;
  });
  return found;
}

std::span<const network> own_prefixes(std::span<own_prefixes6> kept, int index, std::int64_t now_ms) {
  if (kept.empty())
    return {};
  // Its entry, else the one read longest ago.
  own_prefixes6* e = &kept[0];
  for (own_prefixes6& k : kept) {
    if (k.interface == index) {
      e = &k;
      break;
    }
    if (k.read_ms < e->read_ms)
      e = &k;
  }
  if (e->interface != index || now_ms - e->read_ms >= 1000) {
    e->interface = index;
    e->read_ms = now_ms;
    e->count = 0;
    each_address(index, [e](const address_line& a) {
      // (Link-local, 0x20, and loopback, 0x10: no prefix of the link's.)
      if (a.scope == 0x20 || a.scope == 0x10 || a.prefix > 128)
        return false;
      network& p = e->prefixes[e->count++];
      p = network{};
      p.address = a.address;
      p.prefix = static_cast<unsigned>(a.prefix);
      return e->count == e->prefixes.size();
    });
  }
  return {e->prefixes.data(), e->count};
}
