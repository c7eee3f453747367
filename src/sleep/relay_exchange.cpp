// SPDX-License-Identifier: MIT
#include "sleep/relay_exchange.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace {

// Opens a connected UDP socket for a registration and drives a set of them through one poll loop
// until each is answered or out of waits, or poll itself fails. open_exchange_socket comes first,
// once per interface; run_exchanges then sends with send_one and reads replies with take_answers,
// keeping its state in the caller's exchange records. The caller closes the descriptors and must
// keep each message's octets alive until the loop returns. Deadlines use the monotonic clock, so
// setting the wall clock does not move them.
std::int64_t now_ms() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void send_one(exchange& e, std::int64_t now) {
  if (send(e.fd, e.message.data(), e.message.size(), 0) < 0 && e.error == 0)
    e.error = errno;
  // sends is the index before it grows, so it must be below 3 here, which run_exchanges sees to.
  // From a start at 0 the due times come to 1000, 2500 and 5000 ms. A failed send uses up its turn
  // too.
  e.due_ms = now + kExchangeWaitsMs[static_cast<std::size_t>(e.sends)];
  ++e.sends;
}

void take_answers(exchange& e, answer_judge judge) {
  std::array<std::uint8_t, 1500> answer{};
  for (;;) {
    const ssize_t n = recv(e.fd, answer.data(), answer.size(), MSG_DONTWAIT);
    if (n < 0) {
      // A refused port (ICMP unreachable) is no answer: the relay may
      // be starting.  The bound still holds.
      if (errno == ECONNREFUSED)
        continue;
      return;
    }
    const int code = judge({answer.data(), static_cast<std::size_t>(n)}, e.message);
    if (code >= 0) {
      e.rcode = code;
      e.done = true;
      return;
    }
  }
}

}  // namespace

std::int64_t exchange_bound_ms() {
  return std::accumulate(kExchangeWaitsMs.begin(), kExchangeWaitsMs.end(), std::int64_t{0});
}

int open_exchange_socket(const relay_address& relay, const own_addresses& from) {
  const bool four = is_mapped_v4(relay.address);
  const ip_address* source = nullptr;
  for (std::size_t i = 0; i < from.count && source == nullptr; ++i)
    if (is_mapped_v4(from.addresses[i]) == four)
      source = &from.addresses[i];
  if (source == nullptr) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  const int fd = socket(four ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  const int hops = 255;
  sockaddr_storage here{};
  sockaddr_storage there{};
  socklen_t length = 0;
  if (four) {
    auto& h = reinterpret_cast<sockaddr_in&>(here);
    auto& t = reinterpret_cast<sockaddr_in&>(there);
    h.sin_family = t.sin_family = AF_INET;
    std::memcpy(&h.sin_addr, source->data() + 12, 4);
    std::memcpy(&t.sin_addr, relay.address.data() + 12, 4);
    t.sin_port = htons(relay.port);
    length = sizeof(sockaddr_in);
  } else {
    auto& h = reinterpret_cast<sockaddr_in6&>(here);
    auto& t = reinterpret_cast<sockaddr_in6&>(there);
    h.sin6_family = t.sin6_family = AF_INET6;
    std::memcpy(&h.sin6_addr, source->data(), 16);
    std::memcpy(&t.sin6_addr, relay.address.data(), 16);
    t.sin6_port = htons(relay.port);
    length = sizeof(sockaddr_in6);
  }
  // bind comes before connect so that the source is the interface's own address and not one the
  // kernel picks. connect then limits recv to datagrams from the relay and lets send go without an
  // address.
  const bool ready =
      (four ? setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof hops)
            : setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops)) == 0 &&
      bind(fd, reinterpret_cast<const sockaddr*>(&here), length) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&there), length) == 0;
  if (!ready) {
    const int e = errno;
    (void)close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void run_exchanges(std::span<exchange> all, answer_judge judge) {
  const std::int64_t start = now_ms();
  for (exchange& e : all)
    if (!e.done)
      send_one(e, start);
  std::array<pollfd, 16> waiting{};
  for (;;) {
    const std::int64_t now = now_ms();
    std::size_t n = 0;
    std::int64_t next = now + exchange_bound_ms();
    for (exchange& e : all) {
      if (e.done)
        continue;
      if (now >= e.due_ms) {
        if (e.sends == static_cast<int>(kExchangeWaitsMs.size())) {
          e.done = true;  // unanswered
          continue;
        }
        send_one(e, now);
      }
      next = std::min(next, e.due_ms);
      if (n < waiting.size())
        waiting[n++] = pollfd{e.fd, POLLIN, 0};
    }
    if (n == 0)
      return;
    const int ready = poll(waiting.data(), n, static_cast<int>(std::max<std::int64_t>(0, next - now)));
    // The exchanges still open keep rcode -1, which register_all reads as a failed send or no
    // answer.
    if (ready < 0 && errno != EINTR)
      return;
    // Each open exchange is read whatever poll reported for it, which works because recv does not
    // block.
    for (exchange& e : all)
      if (!e.done)
        take_answers(e, judge);
  }
}
