// SPDX-License-Identifier: MIT
#include "up/probes.hpp"

#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "lib/octets.hpp"

namespace {

// The target's socket address, of its family; its length.
socklen_t socket_address(const up_target& to, std::uint16_t port, sockaddr_storage& out) {
  out = sockaddr_storage{};
  if (to.family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(out);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr = to.address;
    return sizeof a;
  }
  auto& a = reinterpret_cast<sockaddr_in6&>(out);
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = to.address6;
  a.sin6_scope_id = to.scope;
  return sizeof a;
}

}  // namespace

bool open_icmp(icmp_prober& prober, int family) {
  const int protocol = family == AF_INET ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
  prober.family = family;
  prober.fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
  if (prober.fd >= 0) {
    prober.raw = false;
    return true;
  }
  const int ping_error = errno;
  prober.fd = socket(family, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
  if (prober.fd >= 0) {
    // A raw IPv6 socket hears every ICMPv6 message (solicitations,
    // router adverts, reports): only echo replies are let in.
    if (family == AF_INET6) {
      // (Linux's filter: a bit set for each type blocked.  Written out:
      // the C libraries' macros do not all build cleanly in C++.)
      icmp6_filter only{};
      std::memset(&only, 0xFF, sizeof only);
      only.icmp6_filt[ICMP6_ECHO_REPLY >> 5] &= ~(std::uint32_t{1} << (ICMP6_ECHO_REPLY & 31));
      (void)setsockopt(prober.fd, IPPROTO_ICMPV6, ICMP6_FILTER, &only, sizeof only);
    }
    prober.raw = family == AF_INET;
    prober.id = static_cast<std::uint16_t>(getpid());
    return true;
  }
  errno = ping_error;
  return false;
}

bool send_echo(const icmp_prober& prober, const up_target& to, std::uint16_t sequence) {
  std::array<std::uint8_t, 16> echo{};
  echo[0] = prober.family == AF_INET ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
  echo[4] = static_cast<std::uint8_t>(prober.id >> 8);
  echo[5] = static_cast<std::uint8_t>(prober.id);
  echo[6] = static_cast<std::uint8_t>(sequence >> 8);
  echo[7] = static_cast<std::uint8_t>(sequence);
  std::memcpy(echo.data() + 8, "tambrisk", 8);
  // A ping socket fills in the identifier and the checksum, and the
  // kernel an ICMPv6 one's always (it covers the addresses); a raw IPv4
  // one sends what it is given.
  if (prober.family == AF_INET) {
    const std::uint16_t sum = folded(sum16(echo.data(), echo.size()));
    echo[2] = static_cast<std::uint8_t>(sum >> 8);
    echo[3] = static_cast<std::uint8_t>(sum);
  }
  sockaddr_storage a{};
  const socklen_t length = socket_address(to, 0, a);
  return sendto(prober.fd, echo.data(), echo.size(), 0, reinterpret_cast<const sockaddr*>(&a), length) ==
         static_cast<ssize_t>(echo.size());
}

bool read_echo_reply(const icmp_prober& prober, up_target& from, bool& more) {
  std::array<std::uint8_t, 1500> packet{};
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  const ssize_t n = recvfrom(prober.fd, packet.data(), packet.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&a), &length);
  more = n >= 0;
  if (n < 0)
    return false;
  std::size_t at = 0;
  const auto size = static_cast<std::size_t>(n);
  if (prober.raw) {
    // The IP header first: its length checked before it is used.
    if (size < 20 || (packet[0] >> 4) != 4)
      return false;
    at = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  }
  const std::uint8_t reply = prober.family == AF_INET ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY;
  if (size < at + 8 || packet[at] != reply || a.ss_family != prober.family)
    return false;
  const auto id = static_cast<std::uint16_t>(packet[at + 4] << 8 | packet[at + 5]);
  if (prober.id != 0 && id != prober.id)
    return false;  // another program's ping
  from.family = prober.family;
  if (prober.family == AF_INET)
    from.address = reinterpret_cast<const sockaddr_in&>(a).sin_addr;
  else
    from.address6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  return true;
}

int start_connect(const up_target& to, std::uint16_t port) {
  const int fd = socket(to.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  sockaddr_storage a{};
  const socklen_t length = socket_address(to, port, a);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0 && errno != EINPROGRESS) {
    const int saved = errno;
    (void)close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int connect_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}
