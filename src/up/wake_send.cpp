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


bool open_wake_road(wake_road& road, const char* to, const char* interface, std::span<char> why) {
  road = wake_road{};
  std::array<char, 4 * 64 + 1> shown{};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (to == nullptr) {
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    a.sin_port = htons(9);
    road.to[0] = a;
    a.sin_port = htons(7);
    road.to[1] = a;
    road.count = 2;
    road.by_default = interface == nullptr;
    (void)std::snprintf(road.text.data(), road.text.size(), "255.255.255.255:9");
  } else {
    std::array<char, 64> host{};
    in6_addr six{};
    if (inet_pton(AF_INET6, to, &six) == 1 || to[0] == '[') {
      (void)escape_text(to, shown);
      return failed_with(why, "--to %s: IPv6 is not supported: give an IPv4 address", shown.data());
    }
    const char* colon = std::strchr(to, ':');
    const std::size_t n = colon != nullptr ? static_cast<std::size_t>(colon - to) : std::strlen(to);
    unsigned port = 9;
    if (colon != nullptr) {
      port = 0;
      for (const char* p = colon + 1; *p != '\0'; ++p)
        port = *p >= '0' && *p <= '9' && port <= 65535 ? port * 10 + static_cast<unsigned>(*p - '0') : 70000;
    }
    if (n == 0 || n >= host.size() || port == 0 || port > 65535) {
      (void)escape_text(to, shown);
      return failed_with(why, "--to %s: an IPv4 ADDRESS, or ADDRESS:PORT", shown.data());
    }
    std::memcpy(host.data(), to, n);
    if (inet_pton(AF_INET, host.data(), &a.sin_addr) != 1) {
      (void)escape_text(to, shown);
      return failed_with(why, "--to %s: an IPv4 ADDRESS, or ADDRESS:PORT", shown.data());
    }
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    road.to[0] = a;
    road.count = 1;
    (void)std::snprintf(road.text.data(), road.text.size(), "%s:%u", host.data(), port);
  }
  road.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (road.fd < 0)
    return failed_with(why, "socket: %s", std::strerror(errno));
  const int on = 1;
  (void)setsockopt(road.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (interface != nullptr &&
      setsockopt(road.fd, SOL_SOCKET, SO_BINDTODEVICE, interface,
                 static_cast<socklen_t>(std::strlen(interface))) != 0) {
    const int error = errno;
    (void)escape_text(interface, shown);
    return failed_with(why, "-i %s: %s%s", shown.data(), std::strerror(error),
                error == EPERM ? " (leaving by one interface needs CAP_NET_RAW on this kernel)" : "");
  }
  return true;
}

std::size_t build_wake(std::span<std::uint8_t, kMaxWakePayload> out, const mac_address& mac,
                       std::span<const std::uint8_t> password, const wake_key& key) {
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

bool own_broadcast(const wake_road& road, std::size_t target) {
  return road.by_default && target < road.broadcast_of.size() && road.broadcast_of[target].s_addr != 0;
}

}  // namespace

void road_text(const wake_road& road, std::size_t target, std::span<char> out) {
  if (!own_broadcast(road, target)) {
    (void)std::snprintf(out.data(), out.size(), "%s", road.text.data());
    return;
  }
  std::array<char, INET_ADDRSTRLEN> a{};
  (void)inet_ntop(AF_INET, &road.broadcast_of[target], a.data(), a.size());
  (void)std::snprintf(out.data(), out.size(), "%s:9", a.data());
}

bool road_stays_here(const wake_road& road, std::size_t target) {
  return road.by_default && !own_broadcast(road, target);
}

bool send_wake(const wake_road& road, std::size_t target, std::span<const std::uint8_t> payload, int& error) {
  std::array<sockaddr_in, 2> to = road.to;
  if (own_broadcast(road, target))
    for (std::size_t i = 0; i < road.count; ++i)
      to[i].sin_addr = road.broadcast_of[target];
  bool any = false;
  for (std::size_t i = 0; i < road.count; ++i) {
    const bool sent = sendto(road.fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to[i]),
                             sizeof to[i]) == static_cast<ssize_t>(payload.size());
    if (!sent)
      error = errno;
    any |= sent;
  }
  return any;
}

bool send_error_is_final(int error) {
  return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EADDRNOTAVAIL;
}
