// SPDX-License-Identifier: MIT
#include "up/wake_send.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"


namespace {

sockaddr_in6 ipv4_to(in_addr address, std::uint16_t port) {
  // An IPv4 address is kept in the larger IPv6 struct so that both families share one type. The
  // family field lies at the same place in both, so sin6_family tells which view to use.
  sockaddr_in6 out{};
  auto& a = reinterpret_cast<sockaddr_in&>(out);
  a.sin_family = AF_INET;
  a.sin_addr = address;
  a.sin_port = htons(port);
  return out;
}

sockaddr_in6 all_nodes_to(unsigned interface, std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr.s6_addr[0] = 0xFF;
  a.sin6_addr.s6_addr[1] = 0x02;
  a.sin6_addr.s6_addr[15] = 0x01;
  // The same group address exists on every link, so the scope id has to say which interface is
  // meant.
  a.sin6_scope_id = interface;
  a.sin6_port = htons(port);
  return a;
}

std::uint16_t port_of(const sockaddr_in6& a) {
  return ntohs(a.sin6_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port : a.sin6_port);
}

// "ADDRESS:PORT", IPv6 in brackets with its interface's `zone` name
// (found before the loop: no name is looked up once it is confined).
void address_text(const sockaddr_in6& a, const char* zone, std::span<char> out) {
  // For fe80::1 with zone eth0 and port 9 the text is "[fe80::1%eth0]:9"; an empty zone leaves out
  // the % too.
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (a.sin6_family == AF_INET) {
    (void)inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text.data(), text.size());
    (void)std::snprintf(out.data(), out.size(), "%s:%u", text.data(), port_of(a));
    return;
  }
  (void)inet_ntop(AF_INET6, &a.sin6_addr, text.data(), text.size());
  (void)std::snprintf(out.data(), out.size(), "[%s%s%s]:%u", text.data(), zone[0] != '\0' ? "%" : "", zone,
                      port_of(a));
}

// --to's ADDRESS[:PORT], or [IPv6 ADDRESS]:PORT, into `out`.
bool parse_to(const char* to, sockaddr_in6& out) {
  std::array<char, 80> host{};
  const char* port_text = nullptr;
  const std::size_t length = std::strlen(to);
  if (to[0] == '[') {
    const char* close = std::strchr(to, ']');
    if (close == nullptr || (close[1] != '\0' && close[1] != ':'))
      return false;
    // A length equal to the array's size is refused too, so that the zero fill leaves a terminator
    // after the copy.
    if (static_cast<std::size_t>(close - to - 1) >= host.size())
      return false;
    std::memcpy(host.data(), to + 1, static_cast<std::size_t>(close - to - 1));
    port_text = close[1] == ':' ? close + 2 : nullptr;
  } else if (std::strchr(to, ':') != std::strrchr(to, ':')) {
    if (length >= host.size())  // IPv6 bare: no port
      return false;
    std::memcpy(host.data(), to, length);
  } else {
    const char* colon = std::strchr(to, ':');
    const std::size_t n = colon != nullptr ? static_cast<std::size_t>(colon - to) : length;
    if (n >= host.size())
      return false;
    std::memcpy(host.data(), to, n);
    port_text = colon != nullptr ? colon + 1 : nullptr;
  }
  unsigned port = 9;
  if (port_text != nullptr) {
    // 70000 marks a bad port and sticks: a character that is no digit sets it, and past 65535 no
    // more digits are added, so a long text cannot overflow. "9x" goes 9, then 70000; nothing
    // after the colon starts at 70000.
    port = *port_text == '\0' ? 70000 : 0;
    for (const char* p = port_text; *p != '\0'; ++p)
      port = *p >= '0' && *p <= '9' && port <= 65535 ? port * 10 + static_cast<unsigned>(*p - '0') : 70000;
  }
  if (host[0] == '\0' || port == 0 || port > 65535)
    return false;
  const bool six = to[0] == '[' || (port_text == nullptr && std::strchr(host.data(), ':') != nullptr);
  out = sockaddr_in6{};
  if (!six) {
    in_addr four{};
    if (inet_pton(AF_INET, host.data(), &four) != 1)
      return false;
    out = ipv4_to(four, static_cast<std::uint16_t>(port));
    return true;
  }
  // IPv6, with the interface of a link-local or link-scope group
  // address after a %.
  if (char* zone = std::strchr(host.data(), '%'); zone != nullptr) {
    *zone = '\0';
    // The zone is cut off first because inet_pton takes none. An index of 0 means that no
    // interface has that name.
    out.sin6_scope_id = if_nametoindex(zone + 1);
    if (out.sin6_scope_id == 0)
      return false;
  }
  if (inet_pton(AF_INET6, host.data(), &out.sin6_addr) != 1)
    return false;
  out.sin6_family = AF_INET6;
  out.sin6_port = htons(static_cast<std::uint16_t>(port));
  return true;
}

socklen_t length_of(const sockaddr_in6& a) {
  return a.sin6_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

}  // namespace

bool open_wake_road(wake_road& road, const char* to, const char* interface, std::span<char> why) {
  // Starts from an empty road, so `local_of` has to be set after this call. The descriptors opened
  // below stay in `road` even when false is returned, and are the caller's to close.
  road = wake_road{};
  std::array<char, 4 * 64 + 1> shown{};
  if (to == nullptr) {
    in_addr all{};
    all.s_addr = htonl(INADDR_BROADCAST);
    road.to[0] = ipv4_to(all, 9);
    road.to[1] = ipv4_to(all, 7);
    road.count = 2;
    road.by_default = interface == nullptr;
  } else {
    if (!parse_to(to, road.to[0])) {
      (void)escape_text(to, shown);
      return failed_with(why, "--to %s: an ADDRESS, or ADDRESS:PORT (IPv6: [ADDRESS]:PORT)", shown.data());
    }
    road.count = 1;
  }
  std::array<char, IF_NAMESIZE> zone{};
  if (road.to[0].sin6_family == AF_INET6 && road.to[0].sin6_scope_id != 0 &&
      if_indextoname(road.to[0].sin6_scope_id, zone.data()) == nullptr)
    zone[0] = '\0';
  address_text(road.to[0], zone.data(), road.text);
  road.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // (A host without IPv6 has no such socket: IPv4 alone then.)
  road.fd6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (road.fd < 0 || (road.fd6 < 0 && road.to[0].sin6_family == AF_INET6))
    return failed_with(why, "socket: %s", std::strerror(errno));
  // Without SO_BROADCAST the kernel refuses a broadcast destination with EACCES. IPv6 has no
  // broadcast, so its socket needs no such option.
  const int on = 1;
  (void)setsockopt(road.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  for (const int fd : {road.fd, road.fd6})
    if (interface != nullptr && fd >= 0 &&
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface, static_cast<socklen_t>(std::strlen(interface))) != 0) {
      const int error = errno;
      (void)escape_text(interface, shown);
      return failed_with(why, "-i %s: %s%s", shown.data(), std::strerror(error),
                         error == EPERM ? " (leaving by one interface needs CAP_NET_RAW on this kernel)" : "");
    }
  return true;
}

std::size_t build_wake(std::span<std::uint8_t, kMaxWakePayload> out, const mac_address& mac,
                       std::span<const std::uint8_t> password, const wake_key& key) {
  // The order is packet, password, authenticator. `out` has room for a password of at most 6
  // octets and the copy does not check, so the caller must keep to that. Without a key the length
  // is 102, or 108 with a six-octet password.
  const magic_packet packet = build_magic_packet(mac);
  std::memcpy(out.data(), packet.data(), packet.size());
  std::size_t n = packet.size();
  std::memcpy(out.data() + n, password.data(), password.size());
  n += password.size();
  if (!key.set)
    return n;
  // No keyed request without a fresh random nonce: none at all then.
  nonce_octets nonce{};
  if (getrandom(nonce.data(), nonce.size(), 0) != static_cast<ssize_t>(nonce.size()))
    return 0;
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  return append_authenticator(out, n, key.key, key.id, static_cast<std::uint64_t>(now.tv_sec), nonce);
}

namespace {

// Where target `target`'s wake-ups go instead of the road's own.
local_road local_of(const wake_road& road, std::size_t target) {
  // A target past the span's end, or any target while the span is empty, gets an empty local_road
  // and so keeps the road's own addresses.
  return target < road.local_of.size() ? road.local_of[target] : local_road{};
}

bool own_road(const wake_road& road, std::size_t target) {
  const local_road l = local_of(road, target);
  return l.broadcast.s_addr != 0 || l.all_nodes != 0;
}

// Target `target`'s addresses, one for each of the road's.
std::array<sockaddr_in6, 2> addresses_of(const wake_road& road, std::size_t target) {
  std::array<sockaddr_in6, 2> to = road.to;
  const local_road l = local_of(road, target);
  for (std::size_t i = 0; i < road.count; ++i)
    if (l.broadcast.s_addr != 0)
      to[i] = ipv4_to(l.broadcast, port_of(road.to[i]));
    else if (l.all_nodes != 0)
      to[i] = all_nodes_to(l.all_nodes, port_of(road.to[i]));
  return to;
}

}  // namespace

void road_text(const wake_road& road, std::size_t target, std::span<char> out) {
  if (!own_road(road, target)) {
    (void)std::snprintf(out.data(), out.size(), "%s", road.text.data());
    return;
  }
  // The first address stands for both ports; the interface name shows only when that address is
  // IPv6.
  address_text(addresses_of(road, target)[0], local_of(road, target).interface.data(), out);
}

bool road_stays_here(const wake_road& road, std::size_t target) {
  return road.by_default && !own_road(road, target);
}

bool send_wake(const wake_road& road, std::size_t target, std::span<const std::uint8_t> payload, int& error) {
  const std::array<sockaddr_in6, 2> to = addresses_of(road, target);
  // One address that takes the payload is enough for true. `error` holds the last failure, so it
  // may be set although true is returned, and it is left untouched when every send worked.
  bool any = false;
  for (std::size_t i = 0; i < road.count; ++i) {
    // A target's own address may be IPv6 where the road's is IPv4, so the socket is chosen for
    // each address. With fd6 at -1 the send fails and counts as not sent.
    const int fd = to[i].sin6_family == AF_INET ? road.fd : road.fd6;
    const bool sent = sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to[i]),
                             length_of(to[i])) == static_cast<ssize_t>(payload.size());
    if (!sent)
      error = errno;
    any |= sent;
  }
  return any;
}

bool send_error_is_final(int error) {
  // An error not listed, such as ENOBUFS, gives false: a later try may still work.
  return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EADDRNOTAVAIL;
}
