// SPDX-License-Identifier: MIT
#include "sleep/listeners.hpp"

#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/netlink.hpp"

namespace {

// Asks the kernel for listening TCP sockets, IPv4 then IPv6, and reduces them to the ports one
// interface serves. read_listeners sends a dump request per family and passes each datagram to
// take_listener_messages, which appends to the caller's table without resetting it.
// ports_for_interface then works on that table alone, with no system calls. IPv4 addresses are
// stored mapped, so one comparison serves both families and the wildcard takes two forms, :: and
// ::ffff:0.0.0.0.
bool is_wildcard(const listener& l) {
  const ip_address none{};
  ip_address mapped_none{};
  mapped_none[10] = mapped_none[11] = 0xFF;
  return l.address == none || l.address == mapped_none;
}

bool is_loopback(const ip_address& a) {
  ip_address one{};
  one[15] = 1;
  return a == one || (is_mapped_v4(a) && a[12] == 127);
}

bool ask_family(int fd, std::uint8_t family) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.header.nlmsg_seq = family;
  ask.body.sdiag_family = family;
  ask.body.sdiag_protocol = IPPROTO_TCP;
  // A bit mask of states: TCP_LISTEN is 10, so only bit 10 (0x400) is set and the kernel leaves
  // other sockets out.
  ask.body.idiag_states = 1U << TCP_LISTEN;
  return send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask);
}

}  // namespace

void take_listener_messages(std::span<const std::uint8_t> messages, listener_table& out) {
  for_messages(messages, [&](const nlmsghdr& header, std::span<const std::uint8_t> body) {
    // A full table ignores the rest, so count never passes entries.size().
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || body.size() < sizeof(inet_diag_msg) || out.count >= out.entries.size())
      return;
    inet_diag_msg m{};
    std::memcpy(&m, body.data(), sizeof m);
    if (m.idiag_state != TCP_LISTEN || (m.idiag_family != AF_INET && m.idiag_family != AF_INET6))
      return;
    listener l;
    l.ipv6 = m.idiag_family == AF_INET6;
    if (l.ipv6) {
      std::memcpy(l.address.data(), m.id.idiag_src, 16);
    } else {
      std::array<std::uint8_t, 4> four{};
      std::memcpy(four.data(), m.id.idiag_src, 4);
      l.address = mapped_v4(four);
    }
    l.port = ntohs(m.id.idiag_sport);
    l.bound_to = static_cast<int>(m.id.idiag_if);
    out.entries[out.count++] = l;
  });
}

std::size_t ports_for_interface(const listener_table& table, int index, std::span<const ip_address> own,
                                std::span<std::uint16_t> ports) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < table.count; ++i) {
    const listener& l = table.entries[i];
    if (l.port == 0 || (l.bound_to != 0 && l.bound_to != index) || is_loopback(l.address))
      continue;
    if (!is_wildcard(l) && std::find(own.begin(), own.end(), l.address) == own.end())
      continue;
    const auto end = ports.begin() + static_cast<std::ptrdiff_t>(n);
    // The first n ports stay sorted and distinct, so a binary search finds both a repeat and the
    // place to insert: with 22 and 443 held, 80 shifts 443 up. The size test also keeps end + 1
    // within ports.
    const auto at = std::lower_bound(ports.begin(), end, l.port);
    if ((at != end && *at == l.port) || n == ports.size())
      continue;
    std::copy_backward(at, end, end + 1);
    *at = l.port;
    ++n;
  }
  return n;
}

bool read_listeners(listener_table& out) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0)
    return false;
  alignas(nlmsghdr) std::array<std::uint8_t, 32768> buffer{};
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    if (!ask_family(fd, family)) {
      // close may change errno, which the caller reads.
      const int e = errno;
      (void)close(fd);
      errno = e;
      return false;
    }
    bool done = false;
    while (!done) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        // A return of 0 sets no errno, so EIO is reported instead.
        const int e = n == 0 ? EIO : errno;
        (void)close(fd);
        errno = e;
        return false;
      }
      const std::span<const std::uint8_t> got{buffer.data(), static_cast<std::size_t>(n)};
      for_messages(got, [&](const nlmsghdr& header, std::span<const std::uint8_t>) {
        done |= header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR;
      });
      take_listener_messages(got, out);
    }
  }
  (void)close(fd);
  return true;
}
