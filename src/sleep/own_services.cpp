// SPDX-License-Identifier: MIT
#include "sleep/own_services.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// _services._dns-sd._udp.local. in wire form.
dns_name services_name() {
  // Each label follows its length octet, and the closing 0 is the root label. That 0 counts in the
  // length, which is 30 here.
  static constexpr std::uint8_t kName[] = {9, '_', 's', 'e', 'r', 'v', 'i', 'c', 'e', 's', 7, '_', 'd', 'n', 's',
                                           '-', 's', 'd', 4, '_', 'u', 'd', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0};
  dns_name n;
  std::memcpy(n.octets.data(), kName, sizeof kName);
  n.length = sizeof kName;
  return n;
}

// The monotonic clock keeps a change of the system time from stretching or cutting short the wait
// in exchange_query.
std::int64_t now_ms() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The instance's entry, made where it is new (null when full).
own_service* service_of(own_services& out, const dns_name& instance) {
  for (std::size_t i = 0; i < out.count; ++i)
    if (out.services[i].instance == instance)
      return &out.services[i];
  if (out.count == out.services.size())
    return nullptr;
  // The entry lives in the fixed array inside out, so the pointer stays good while later entries
  // are added.
  own_service& s = out.services[out.count++];
  s = own_service{};
  s.instance = instance;
  return &s;
}

// Whether `instance` is of `type`: a label or more, then the type.
// (Some responders split an instance name at its dots, "Relay 2.1"
// into two labels: the type is looked for at each label's end.)
bool is_of_type(const dns_name& instance, const dns_name& type) {
  // Each step skips a length octet and its label, so an instance equal to the type itself does not
  // match. For nas._ssh._tcp.local. (21 octets) and _ssh._tcp.local. (17), the first step reaches
  // 4, and 21 - 4 = 17 brings on the comparison. Only one label end can leave the right length, so
  // that comparison settles it.
  std::size_t at = 0;
  while (at < instance.length && instance.octets[at] != 0) {
    at += 1 + static_cast<std::size_t>(instance.octets[at]);
    if (at < instance.length && instance.length - at == type.length) {
      dns_name rest;
      rest.length = type.length;
      std::memcpy(rest.octets.data(), instance.octets.data() + at, rest.length);
      return rest == type;
    }
  }
  return false;
}

// A type counts as soon as an answer lists it, even before the second query names it.
bool asked(const own_services& out, const dns_name& type) {
  return std::any_of(out.types.begin(), out.types.begin() + static_cast<std::ptrdiff_t>(out.type_count),
                     [&](const dns_name& t) { return t == type; });
}

// Sends `query` to the group from `fd` and takes the answers for `ms`.
void exchange_query(int fd, std::span<const std::uint8_t> query, std::span<const ip_address> own,
                    own_services& out) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  group.sin_addr.s_addr = htonl(0xE00000FB);  // 224.0.0.251
  if (sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) < 0)
    return;
  // The wait runs to this deadline even after an answer, since several datagrams may come. Each
  // poll gets only the time left, and a timeout or an interrupted poll goes back to the clock
  // test.
  const std::int64_t end = now_ms() + kServicesMs;
  std::array<std::uint8_t, 9000> answer{};
  for (std::int64_t now = now_ms(); now < end; now = now_ms()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(end - now)) <= 0)
      continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // poll can report a datagram that recvfrom then finds gone; without MSG_DONTWAIT the blocking
    // socket could hold the loop past its deadline.
    const ssize_t n =
        recvfrom(fd, answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0 || from.sin_family != AF_INET)
      continue;
    std::array<std::uint8_t, 4> four{};
    std::memcpy(four.data(), &from.sin_addr, 4);
    take_service_answer({answer.data(), static_cast<std::size_t>(n)}, mapped_v4(four), own, out);
  }
}

}  // namespace

std::size_t build_ptr_query(std::span<std::uint8_t> out, std::span<const dns_name> names) {
  // The upper limit is what the single count octet written at the end can hold.
  if (names.empty() || names.size() > 255)
    return 0;
  dns_question first;
  first.name = names[0];
  first.type = kTypePtr;
  first.qclass = kClassIn;
  dns_writer w{out, out.size()};
  if (!build_dns_header(w, 0, &first, 0x00))
    return 0;
  for (std::size_t i = 1; i < names.size(); ++i) {
    // The 4 are the type and class, two octets each, that follow every name.
    if (w.length + names[i].length + 4 > out.size())
      return 0;
    std::memcpy(out.data() + w.length, names[i].octets.data(), names[i].length);
    w.length += names[i].length;
    const std::uint8_t tail[] = {0, kTypePtr, 0, kClassIn};
    std::memcpy(out.data() + w.length, tail, sizeof tail);
    w.length += sizeof tail;
  }
  // Octets 4 and 5 of a DNS header hold the question count, high octet first. With at most 255
  // names only the low one needs writing: three names give 3 here.
  out[5] = static_cast<std::uint8_t>(names.size());
  return w.length;
}

void take_service_answer(std::span<const std::uint8_t> message, const ip_address& source,
                         std::span<const ip_address> own, own_services& out) {
  dns_message m;
  // The source is compared before anything is decoded, in the mapped form that `own` uses for
  // IPv4.
  if (std::find(own.begin(), own.end(), source) == own.end() || !decode_dns(message, m) || !m.response)
    return;
  const dns_name meta = services_name();
  for (std::size_t i = 0; i < m.record_count; ++i) {
    const dns_record& r = m.records[i];
    dns_name target;
    // In multicast DNS a TTL of 0 says the record is being withdrawn, so it adds nothing.
    if (r.type != kTypePtr || r.ttl == 0 || !decode_dns_name(message, r.data_at, r.data_at + r.raw_length, target))
      continue;
    if (r.name == meta) {
      if (!asked(out, target) && out.type_count < out.types.size())
        out.types[out.type_count++] = target;
    } else if (asked(out, r.name) && is_of_type(target, r.name)) {
      // A repeated answer finds the entry already made; with the table full the new instance is
      // dropped.
      if (own_service* s = service_of(out, target); s != nullptr)
        s->type = r.name;
    }
  }
  // Their SRV and TXT records, where the answer carries them.
  for (std::size_t i = 0; i < m.record_count; ++i) {
    // A second pass, because an SRV or TXT record may stand before the PTR record that creates its
    // entry. Entries from earlier answers match too, so the records can arrive in separate
    // datagrams.
    const dns_record& r = m.records[i];
    own_service* s = nullptr;
    for (std::size_t k = 0; k < out.count && s == nullptr; ++k)
      if (out.services[k].instance == r.name)
        s = &out.services[k];
    if (s == nullptr || r.ttl == 0)
      continue;
    dns_srv srv;
    if (r.type == kTypeSrv && decode_dns_srv(message, r, srv)) {
      s->port = srv.port;
      s->has_srv = true;
    } else if (r.type == kTypeTxt && r.raw_length <= s->txt.size() && r.data_at + r.raw_length <= message.size()) {
      // Data longer than kMaxTxt does not get here: a TXT record is kept whole or not at all.
      std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(r.data_at), r.raw_length, s->txt.begin());
      s->txt_length = r.raw_length;
      s->has_txt = true;
    }
  }
}

// Needs an IPv4 address among those handed over, and takes the first. Without one, or when the
// socket cannot be set up, `out` is left as it was.
void query_own_services(const own_addresses& from, own_services& out) {
  const ip_address* source = nullptr;
  for (std::size_t i = 0; i < from.count && source == nullptr; ++i)
    if (is_mapped_v4(from.addresses[i]))
      source = &from.addresses[i];
  if (source == nullptr)
    return;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  sockaddr_in here{};
  here.sin_family = AF_INET;
  // The last four octets of the mapped address are the IPv4 address. The port stays 0, so the
  // kernel picks a free one and 5353 is left to the responder.
  std::memcpy(&here.sin_addr, source->data() + 12, 4);
  const unsigned char hops = 255;
  const unsigned char loop = 1;  // this host's own responder hears it
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &here.sin_addr, sizeof here.sin_addr) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0) {
    (void)close(fd);
    return;
  }
  // Answers are matched against the wide list, since the responder may send from an address that
  // is not handed over.
  const std::span<const ip_address> own{from.all.data(), from.all_count};
  std::array<std::uint8_t, 1500> query{};
  const dns_name meta = services_name();
  std::size_t n = build_ptr_query(query, {&meta, 1});
  exchange_query(fd, {query.data(), n}, own, out);
  // The types found by the first query become the questions of the second, so its wait is spent
  // only when there are some and they fit in the buffer.
  if (out.type_count > 0 && (n = build_ptr_query(query, {out.types.data(), out.type_count})) > 0)
    exchange_query(fd, {query.data(), n}, own, out);
  (void)close(fd);
}
