// SPDX-License-Identifier: MIT
#include "relay/forward/sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/ip_text.hpp"

namespace {

// Control messages are aligned to a size_t, their data after the
// header so aligned.
constexpr std::size_t aligned(std::size_t n) {
  return (n + sizeof(std::size_t) - 1) & ~(sizeof(std::size_t) - 1);
}
constexpr std::size_t kCmsgData = aligned(sizeof(cmsghdr));

}  // namespace

int open_ingress(const listen_address& where) {
  const int fd = socket(where.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  const int on = 1;
  int ok = 0;
  if (where.v6) {
    // An IPv6 socket takes IPv6 only: IPv4 is listened for by its own
    // line, and never twice.
    ok |= setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    ok |= setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    // An IPv4-mapped source is IPv4 only with IPv4's own packet
    // information; asked for here too, so that one rule holds for every
    // socket.
    ok |= setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(where.port);
    std::memcpy(&a.sin6_addr, where.address.data(), 16);
    ok |= bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } else {
    ok |= setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(where.port);
    std::memcpy(&a.sin_addr, where.address.data() + 12, 4);
    ok |= bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  if (ok != 0) {
    const int saved = errno;
    (void)close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int passed_ingress(std::span<int> out) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr)
    return 0;
  char* end = nullptr;
  const long for_pid = std::strtol(pid, &end, 10);
  if (*end != '\0' || for_pid != static_cast<long>(getpid()))
    return 0;  // meant for another process (a parent that exec'd us)
  const long count = std::strtol(fds, &end, 10);
  (void)unsetenv("LISTEN_PID");
  (void)unsetenv("LISTEN_FDS");
  (void)unsetenv("LISTEN_FDNAMES");
  if (*end != '\0' || count < 0) {
    errno = EINVAL;
    return -1;
  }
  if (static_cast<std::size_t>(count) > out.size()) {
    errno = EMFILE;
    return -1;
  }
  constexpr int kFirst = 3;  // SD_LISTEN_FDS_START
  const int on = 1;
  for (int i = 0; i < count; ++i) {
    const int fd = kFirst + i;
    int domain = 0;
    int type = 0;
    socklen_t domain_length = sizeof domain;
    socklen_t type_length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domain_length) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_DGRAM ||
        (domain != AF_INET && domain != AF_INET6)) {
      errno = EPROTOTYPE;
      return -1;
    }
    // A dual-stack socket (systemd's [::]:9) takes IPv4 too: IPv4's own
    // packet information is what tells an IPv4 datagram from an IPv6
    // one forged with a ::ffff:a.b.c.d source.
    int ok = setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    if (domain == AF_INET6)
      ok |= setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    if (ok != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
      return -1;
    out[static_cast<std::size_t>(i)] = fd;
  }
  return static_cast<int>(count);
}

int open_egress() {
  // Protocol 0: the socket receives nothing; it only sends.
  return socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
}

bool receive(int fd, std::span<std::uint8_t> payload, arrival& out) {
  sockaddr_in6 from{};
  iovec io{payload.data(), payload.size()};
  alignas(cmsghdr) std::array<std::uint8_t, 256> control{};
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control.data();
  m.msg_controllen = control.size();
  const ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0)
    return false;
  out = arrival{};
  out.length = static_cast<std::size_t>(n) < payload.size() ? static_cast<std::size_t>(n) : payload.size();
  out.truncated = static_cast<std::size_t>(n) > payload.size() || (m.msg_flags & MSG_TRUNC) != 0;
  if (from.sin6_family == AF_INET6) {
    std::memcpy(out.source.data(), &from.sin6_addr, 16);
    out.port = ntohs(from.sin6_port);
  } else if (from.sin6_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
    out.source[10] = out.source[11] = 0xFF;
    std::memcpy(out.source.data() + 12, &v4->sin_addr, 4);
    out.port = ntohs(v4->sin_port);
  }
  // The control messages, walked by hand: every length checked against
  // what the kernel wrote (and no C library's macros, whose arithmetic
  // differs from one to the next).
  std::size_t at = 0;
  const std::size_t filled = m.msg_controllen < control.size() ? m.msg_controllen : control.size();
  while (at + sizeof(cmsghdr) <= filled) {
    cmsghdr c{};
    std::memcpy(&c, control.data() + at, sizeof c);
    if (c.cmsg_len < kCmsgData || c.cmsg_len > filled - at)
      break;
    const std::uint8_t* data = control.data() + at + kCmsgData;
    const std::size_t length = c.cmsg_len - kCmsgData;
    if (c.cmsg_level == IPPROTO_IP && c.cmsg_type == IP_PKTINFO && length >= sizeof(in_pktinfo)) {
      in_pktinfo info{};
      std::memcpy(&info, data, sizeof info);
      out.to = {};
      out.to[10] = out.to[11] = 0xFF;
      std::memcpy(out.to.data() + 12, &info.ipi_addr, 4);
      out.interface = info.ipi_ifindex;
      out.over_v4 = true;
    } else if (c.cmsg_level == IPPROTO_IPV6 && c.cmsg_type == IPV6_PKTINFO && length >= sizeof(in6_pktinfo)) {
      in6_pktinfo info{};
      std::memcpy(&info, data, sizeof info);
      if (!out.over_v4) {
        std::memcpy(out.to.data(), &info.ipi6_addr, 16);
        out.interface = static_cast<int>(info.ipi6_ifindex);
      }
    }
    at += aligned(c.cmsg_len);  // past the end: the loop's test ends it
  }
  return true;
}

bool emit(int fd, int interface, const mac_address& to, std::span<const std::uint8_t> frame,
          std::uint16_t protocol) {
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_protocol = htons(protocol);
  a.sll_ifindex = interface;
  a.sll_halen = 6;
  std::memcpy(a.sll_addr, to.data(), 6);
  const ssize_t n = sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return n == static_cast<ssize_t>(frame.size());
}

bool broadcast_address(const source_key& a) {
  if (is_mapped_v4(a))
    return a[15] == 0xFF || a[12] >= 224;  // x.x.x.255, multicast, 255.255.255.255
  return a[0] == 0xFF;                     // IPv6 multicast (IPv6 has no broadcast)
}
