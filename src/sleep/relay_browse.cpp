// SPDX-License-Identifier: MIT
#include "sleep/relay_browse.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// _sleep-proxy._udp.local. in wire form (dns_name_of takes host names
// alone, without underscores).
dns_name browse_name() {
  // Each label follows its length octet (12 for _sleep-proxy, 4 for _udp, 5 for local) and the
  // closing zero is the root, 25 octets in all. A label changed here needs its length changed with
  // it.
  static constexpr std::uint8_t kName[] = {12, '_', 's', 'l', 'e', 'e', 'p', '-', 'p', 'r', 'o', 'x', 'y',
                                           4,  '_', 'u', 'd', 'p', 5,   'l', 'o', 'c', 'a', 'l', 0};
  dns_name n;
  std::memcpy(n.octets.data(), kName, sizeof kName);
  n.length = sizeof kName;
  return n;
}

std::int64_t now_ms() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether a should replace b. A ranked offer beats an unranked one, and two ranked ones compare
// number by number from the left, so 10-20-90-90 beats 10-34-10-70 at the second number. Equal
// ranks give false, which keeps the offer seen first.
bool better(const relay_offer& a, const relay_offer& b) {
  if (!b.found)
    return true;
  if (a.ranked != b.ranked)
    return a.ranked;
  return a.ranked && a.rank < b.rank;  // (of the unranked, the first)
}

}  // namespace

bool instance_rank(const dns_name& instance, std::array<std::uint32_t, 4>& rank) {
  if (instance.length == 0 || instance.octets[0] == 0)
    return false;
  const std::size_t end = 1 + static_cast<std::size_t>(instance.octets[0]);
  std::size_t at = 1;
  for (std::size_t k = 0; k < rank.size(); ++k) {
    std::uint32_t v = 0;
    std::size_t digits = 0;
    // Nine digits at most keep v below 1000000000, well inside 32 bits. A tenth digit is left
    // unread and then fails the separator test below.
    while (at < end && at < instance.length && instance.octets[at] >= '0' && instance.octets[at] <= '9' && digits < 9) {
      v = v * 10 + static_cast<std::uint32_t>(instance.octets[at++] - '0');
      ++digits;
    }
    if (digits == 0)
      return false;
    rank[k] = v;
    // Separated by '-', the last by '.' before the rest of the name
    // (or by the label's end, where a responder split the name at its
    // dots).
    const bool last = k + 1 == rank.size();
    // Here the fourth number ran to the label's end. Another label must follow it: a first label
    // with only the root after it is refused by the next test.
    if (last && at == end && end < instance.length && instance.octets[end] != 0)
      return true;
    if (at >= end || static_cast<char>(instance.octets[at]) != (last ? '.' : '-'))
      return false;
    ++at;
  }
  return true;
}

std::size_t build_browse_query(std::span<std::uint8_t> out) {
  dns_question q;
  q.name = browse_name();
  q.type = kTypePtr;
  q.qclass = kClassIn;
  dns_writer w{out, out.size()};
  return build_dns_header(w, 0, &q, 0x00) ? w.length : 0;
}

void take_browse_answer(std::span<const std::uint8_t> message, const ip_address& source, relay_offer& best) {
  dns_message m;
  if (!decode_dns(message, m) || !m.response)
    return;
  const dns_name service = browse_name();
  for (std::size_t i = 0; i < m.record_count; ++i) {
    const dns_record& ptr = m.records[i];
    dns_name instance;
    // A TTL of 0 is a responder's goodbye, withdrawing the record, so it offers nothing. The
    // instance name is decoded against the whole message because it may be compressed, pointing
    // back at earlier names.
    if (ptr.type != kTypePtr || !(ptr.name == service) || ptr.ttl == 0 ||
        !decode_dns_name(message, ptr.data_at, ptr.data_at + ptr.raw_length, instance))
      continue;
    relay_offer offer;
    offer.found = true;
    offer.instance = instance;
    offer.ranked = instance_rank(instance, offer.rank);
    offer.relay.address = source;
    // Its SRV's port, and the address of the SRV's host where the
    // answer carries it.
    for (std::size_t k = 0; k < m.record_count; ++k) {
      dns_srv srv;
      // An SRV counts only under this instance's own name, since one answer may describe several
      // relays. Without one the port stays at 5353 and the address at the datagram's source.
      if (m.records[k].type != kTypeSrv || !(m.records[k].name == instance) || !decode_dns_srv(message, m.records[k], srv))
        continue;
      offer.relay.port = srv.port;
      for (std::size_t a = 0; a < m.record_count; ++a)
        if (m.records[a].type == kTypeA && m.records[a].name == srv.host && m.records[a].data_length == 4) {
          std::array<std::uint8_t, 4> four{};
          std::copy_n(m.records[a].data.begin(), 4, four.begin());
          offer.relay.address = mapped_v4(four);
        }
    }
    std::array<char, 48> text{};
    (void)ip_text(offer.relay.address, text);
    (void)std::snprintf(offer.relay.text.data(), offer.relay.text.size(),
                        is_mapped_v4(offer.relay.address) ? "%s:%u" : "[%s]:%u", text.data(),
                        static_cast<unsigned>(offer.relay.port));
    if (better(offer, best))
      best = offer;
  }
}

bool browse_for_relay(const own_addresses& from, relay_offer& best) {
  const ip_address* source = nullptr;
  for (std::size_t i = 0; i < from.count && source == nullptr; ++i)
    if (is_mapped_v4(from.addresses[i]))
      source = &from.addresses[i];
  // Set before the test, so that the early return already carries its reason: no IPv4 address to
  // browse from.
  errno = EADDRNOTAVAIL;
  if (source == nullptr)
    return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in here{};
  here.sin_family = AF_INET;
  std::memcpy(&here.sin_addr, source->data() + 12, 4);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  group.sin_addr.s_addr = htonl(0xE00000FB);  // 224.0.0.251
  const unsigned char hops = 255;
  std::array<std::uint8_t, 64> query{};
  const std::size_t length = build_browse_query(query);
  // The chain stops at the first failure and leaves that call's errno. IP_MULTICAST_IF ties the
  // query to the interface holding this address; otherwise the routing table would choose where
  // the multicast goes.
  const bool sent = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) == 0 &&
                    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &here.sin_addr, sizeof here.sin_addr) == 0 &&
                    bind(fd, reinterpret_cast<const sockaddr*>(&here), sizeof here) == 0 &&
                    sendto(fd, query.data(), length, 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) ==
                        static_cast<ssize_t>(length);
  if (!sent) {
    // Kept aside because close may overwrite it before the caller reads it.
    const int e = errno;
    (void)close(fd);
    errno = e;
    return false;
  }
  const std::int64_t end = now_ms() + kBrowseMs;
  std::array<std::uint8_t, 9000> answer{};
  // The window runs out in full even after a good answer, as a better relay may answer later. A
  // timeout or an interrupted poll only brings the clock test round again.
  for (std::int64_t now = now_ms(); now < end; now = now_ms()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(end - now)) <= 0)
      continue;
    sockaddr_in from_address{};
    socklen_t from_length = sizeof from_address;
    // poll can report a datagram that the kernel then drops, on a bad checksum for one.
    // MSG_DONTWAIT keeps that from blocking past the window.
    const ssize_t n = recvfrom(fd, answer.data(), answer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from_address), &from_length);
    if (n <= 0 || from_address.sin_family != AF_INET)
      continue;
    std::array<std::uint8_t, 4> four{};
    std::memcpy(four.data(), &from_address.sin_addr, 4);
    take_browse_answer({answer.data(), static_cast<std::size_t>(n)}, mapped_v4(four), best);
  }
  (void)close(fd);
  // Clears what the loop left in errno, so that find_relays can tell silence (0) from a query that
  // failed.
  errno = 0;
  return best.found;
}
