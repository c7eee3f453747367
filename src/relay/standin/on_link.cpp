// SPDX-License-Identifier: MIT
#include "relay/standin/on_link.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteGateway = 0x0002;
constexpr unsigned kRouteReject = 0x0200;

// The line's first `n` fields, split at spaces and tabs; false when it
// has fewer.
template <std::size_t N>
bool fields_of(std::string_view line, std::array<std::string_view, N>& out) {
  std::size_t n = 0;
  while (n < N) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
      return false;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    out[n++] = line.substr(0, end);
    line.remove_prefix(end);
  }
  return true;
}

int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Hex digits, all of them, of at most eight.
bool hex_number(std::string_view text, unsigned& out) {
  if (text.empty() || text.size() > 8)
    return false;
  out = 0;
  for (const char c : text) {
    const int d = hex_digit(c);
    if (d < 0)
      return false;
    out = out << 4 | static_cast<unsigned>(d);
  }
  return true;
}

// 32 hex digits, an address in network order.
bool hex_address(std::string_view text, ip_address& out) {
  if (text.size() != 32)
    return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// /proc/net/route's addresses: the 32 bits as the kernel holds them (in
// network order) printed as a number of its own order, which is this
// process's.
std::array<std::uint8_t, 4> native_octets(unsigned v) {
  const std::uint32_t w = v;
  std::array<std::uint8_t, 4> o{};
  std::memcpy(o.data(), &w, 4);
  return o;
}

bool usable_route(unsigned flags) {
  return (flags & kRouteUp) != 0 && (flags & (kRouteGateway | kRouteReject)) == 0;
}

// Calls `f` with each line of the file at `path` (one longer than the
// buffer is skipped), until it returns true; true then.
template <typename F>
bool any_line(const char* path, F f) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::array<char, 4096> buffer{};
  std::size_t held = 0;
  bool skipping = false, found = false;
  for (;;) {
    const ssize_t n = read(fd, buffer.data() + held, buffer.size() - held);
    if (n <= 0)
      break;
    held += static_cast<std::size_t>(n);
    std::size_t start = 0;
    for (std::size_t i = 0; i < held && !found; ++i) {
      if (buffer[i] != '\n')
        continue;
      if (!skipping)
        found = f(std::string_view(buffer.data() + start, i - start));
      skipping = false;
      start = i + 1;
    }
    if (found)
      break;
    if (start == 0 && held == buffer.size()) {  // (a line longer than the buffer)
      skipping = true;
      held = 0;
      continue;
    }
    std::memmove(buffer.data(), buffer.data() + start, held - start);
    held -= start;
  }
  (void)close(fd);
  return found;
}

}  // namespace

bool route_network4(std::string_view line, std::string_view interface, link_network& out) {
  std::array<std::string_view, 8> f{};
  unsigned dest = 0, gateway = 0, flags = 0, mask = 0;
  if (!fields_of(line, f) || f[0] != interface || !hex_number(f[1], dest) || !hex_number(f[2], gateway) ||
      !hex_number(f[3], flags) || !hex_number(f[7], mask) || gateway != 0 || !usable_route(flags))
    return false;
  // (The mask's leading ones: the prefix's length.)
  const std::array<std::uint8_t, 4> m = native_octets(mask);
  unsigned length = 0;
  while (length < 32 && (m[length / 8] >> (7 - length % 8) & 1) != 0)
    ++length;
  if (length == 0)
    return false;
  out.prefix = mapped_v4(native_octets(dest));
  out.length = 96 + length;
  return true;
}

bool route_network6(std::string_view line, std::string_view interface, link_network& out) {
  std::array<std::string_view, 10> f{};
  ip_address dest{}, next{};
  unsigned length = 0, flags = 0;
  if (!fields_of(line, f) || f[9] != interface || !hex_address(f[0], dest) || !hex_number(f[1], length) ||
      !hex_address(f[4], next) || !hex_number(f[8], flags) || next != ip_address{} || !usable_route(flags) ||
      length == 0 || length > 128 || dest[0] == 0xFF)
    return false;
  out.prefix = dest;
  out.length = length;
  return true;
}

bool within_network(const ip_address& a, const link_network& n) {
  if (n.length > 128)
    return false;
  const std::size_t whole = n.length / 8;
  if (std::memcmp(a.data(), n.prefix.data(), whole) != 0)
    return false;
  if (n.length % 8 != 0) {
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - n.length % 8));
    if ((a[whole] & mask) != (n.prefix[whole] & mask))
      return false;
  }
  // (Over IPv4, a network of more than two addresses: the last is its
  // broadcast address.)
  if (!is_mapped_v4(a) || n.length > 96 + 30)
    return true;
  for (unsigned bit = n.length; bit < 128; ++bit)
    if ((a[bit / 8] >> (7 - bit % 8) & 1) == 0)
      return true;
  return false;
}

bool link_local_address(const ip_address& a) {
  return is_mapped_v4(a) ? a[12] == 169 && a[13] == 254 : a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
}

bool on_link(const ip_address& source, const char* interface) {
  if (link_local_address(source))
    return true;
  const bool v4 = is_mapped_v4(source);
  return any_line(v4 ? "/proc/net/route" : "/proc/net/ipv6_route", [&](std::string_view line) {
    link_network n;
    return (v4 ? route_network4(line, interface, n) : route_network6(line, interface, n)) && within_network(source, n);
  });
}
