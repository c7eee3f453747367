// SPDX-License-Identifier: MIT
#include "sleep/own_addresses.hpp"

#include <linux/if_addr.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/netlink.hpp"

namespace {

// Collects one interface's addresses from a routing netlink dump into two lists: a wide one for
// matching and a narrower one to hand over. read_own_addresses sends the request and feeds each
// datagram to take_address_messages, which settles on one address per message and lets
// hand_over_address6 judge IPv6. Both lists fill through a helper that drops duplicates and
// whatever exceeds the capacity. Nothing here empties them, so a caller wanting a fresh reading
// passes an empty own_addresses.
void keep(std::span<ip_address> into, std::size_t& count, const ip_address& a) {
  if (count < into.size() && std::find(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(count), a) ==
                                 into.begin() + static_cast<std::ptrdiff_t>(count))
    into[count++] = a;
}

}  // namespace

bool hand_over_address6(const ip_address& a, std::uint32_t flags) {
  if ((flags & (IFA_F_TEMPORARY | IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_DADFAILED)) != 0)
    return false;
  // The mask drops the lowest bit, so 0xFC and 0xFD both match (fc00::/7). Link-local fe80:: fails
  // both tests: 0xFE & 0xFE is 0xFE, and 0xFE & 0xE0 is 0xE0.
  const bool unique_local = (a[0] & 0xFE) == 0xFC;
  const bool global = (a[0] & 0xE0) == 0x20;  // 2000::/3, what is routed
  return unique_local || global;
}

void take_address_messages(std::span<const std::uint8_t> messages, int index, own_addresses& out) {
  for_messages(messages, [&](const nlmsghdr& header, std::span<const std::uint8_t> body) {
    if (header.nlmsg_type != RTM_NEWADDR || body.size() < sizeof(ifaddrmsg))
      return;
    ifaddrmsg m{};
    std::memcpy(&m, body.data(), sizeof m);
    if (static_cast<int>(m.ifa_index) != index || (m.ifa_family != AF_INET && m.ifa_family != AF_INET6))
      return;
    // The header holds only eight flag bits; an IFA_FLAGS attribute, where present, replaces them
    // with all 32.
    std::uint32_t flags = m.ifa_flags;
    ip_address address{};
    bool have = false;
    // IFA_LOCAL is the interface's own end of a point-to-point link,
    // IFA_ADDRESS its peer's there; elsewhere both are its own.
    bool have_local = false;
    for_attributes(body.subspan(NLMSG_ALIGN(sizeof m)), [&](std::uint16_t type, std::span<const std::uint8_t> v) {
      if (type == IFA_FLAGS && v.size() >= 4)
        std::memcpy(&flags, v.data(), 4);
      const bool local = type == IFA_LOCAL;
      // The attributes may come in either order: a later IFA_LOCAL replaces an IFA_ADDRESS, but
      // not the other way round.
      if ((type != IFA_ADDRESS && !local) || (have_local && !local))
        return;
      if (m.ifa_family == AF_INET && v.size() >= 4) {
        std::array<std::uint8_t, 4> four{};
        std::copy_n(v.begin(), 4, four.begin());
        address = mapped_v4(four);
        have = true;
        have_local = local;
      } else if (m.ifa_family == AF_INET6 && v.size() >= 16) {
        std::copy_n(v.begin(), 16, address.begin());
        have = true;
        have_local = local;
      }
    });
    if (!have)
      return;
    keep(out.all, out.all_count, address);
    const bool loopback4 = m.ifa_family == AF_INET && address[12] == 127;
    if (m.ifa_family == AF_INET ? !loopback4 : hand_over_address6(address, flags))
      keep(out.addresses, out.count, address);
  });
}

bool read_own_addresses(int index, own_addresses& out) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return false;
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = RTM_GETADDR;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.header.nlmsg_seq = 1;
  // One dump covers both families and all interfaces; take_address_messages picks out the index.
  ask.body.ifa_family = AF_UNSPEC;
  if (send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
    const int e = errno;
    (void)close(fd);
    errno = e;
    return false;
  }
  alignas(nlmsghdr) std::array<std::uint8_t, 32768> buffer{};
  bool done = false;
  while (!done) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      // recv returning 0 leaves errno alone, so EIO is set for the caller.
      const int e = n == 0 ? EIO : errno;
      (void)close(fd);
      errno = e;
      return false;
    }
    const std::span<const std::uint8_t> got{buffer.data(), static_cast<std::size_t>(n)};
    for_messages(got, [&](const nlmsghdr& header, std::span<const std::uint8_t>) {
      done |= header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR;
    });
    // Run even when done is set, as the datagram holding NLMSG_DONE may carry addresses too.
    take_address_messages(got, index, out);
  }
  (void)close(fd);
  return true;
}
