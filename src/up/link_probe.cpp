// SPDX-License-Identifier: MIT
#include "up/link_probe.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>

#include <cerrno>
#include <cstdio>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "lib/wire/arp.hpp"
#include "lib/wire/bpf.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/ip.hpp"
#include "lib/wire/nd.hpp"
#include "lib/octets.hpp"
#include "up/local_segment.hpp"

namespace {

// Opens packet sockets on the local segments of the probed targets, sends ARP requests or
// neighbour solicitations through them, and judges which incoming frames show that a target is
// awake. open_link_probes must run first: it fills the segments, whose descriptor, interface index
// and own addresses the senders and the reader then use. A frame goes from read_link_frame to
// decode_link_frame, which sorts out ARP replies and advertisements, and link_sign then compares
// the result with one target. The kernel filter only cuts down what arrives; the decoding does not
// depend on it.
const mac_address kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool on_segment(const link_segment& s, const up_target& t, unsigned ifindex6) {
  if (s.family != t.family)
    return false;
  return t.family == AF_INET ? (t.address.s_addr & s.mask.s_addr) == s.network.s_addr
                             : s.ifindex == static_cast<int>(ifindex6);
}

// The interface's hardware address, from its packet-family entry.
bool hardware_address(const ifaddrs* all, const char* name, mac_address& out) {
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    // getifaddrs may list an interface entry with no address, so the null test must come before
    // the family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET || std::strcmp(i->ifa_name, name) != 0)
      continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    // The interface's packet entry settles the matter: one that is not Ethernet with a six-octet
    // address ends the search, since the frames built here carry Ethernet headers.
    if (ll->sll_halen != 6 || ll->sll_hatype != ARPHRD_ETHER)
      return false;
    std::memcpy(out.data(), ll->sll_addr, 6);
    return true;
  }
  return false;
}

// Returns a non-blocking descriptor that the caller owns, or -1. The socket is raw, so frames are
// read and sent with their Ethernet header.
int open_packet_socket(int ifindex) {
  // With a protocol given here, the socket takes frames from every interface until bind narrows it
  // to one. This is part of what attach_filter later drains.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
  if (fd < 0)
    return -1;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = ifindex;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    (void)close(fd);
    return -1;
  }
  return fd;
}

// On failure errno is still setsockopt's, and the caller stores it as the segment's filter_error.
bool attach_filter(int fd, std::span<const mac_address> cards, bool arp) {
  std::array<sock_filter, kMaxLinkFilter> p{};
  const std::size_t n = build_link_filter(cards, arp, p);
  // The kernel copies the program when it is attached, so the local array may go when this
  // returns.
  const sock_fprog program{static_cast<unsigned short>(n), p.data()};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
    return false;
  // What queued before the filter was on goes unread.
  std::array<std::uint8_t, 64> drain{};
  // Ends when recv finds the queue empty and returns -1. Frames that would have passed the filter
  // are dropped as well, and the small buffer is enough because nothing looks at the contents.
  while (recv(fd, drain.data(), drain.size(), MSG_DONTWAIT | MSG_TRUNC) >= 0) {
  }
  return true;
}

}  // namespace

// The size limit follows from the instructions added below: three for the outgoing test, three for
// ARP, one final return, and five a card. With 32 cards that is 7 + 160 = 167. Changing the tests
// means changing kMaxLinkFilter too.
std::size_t build_link_filter(std::span<const mac_address> cards, bool arp, std::span<sock_filter, kMaxLinkFilter> out) {
  // Labels: past the outgoing test, past the ARP test, and past each
  // card's test (the next card's, or the end).
  constexpr bpf_label kIncoming = 1;
  constexpr bpf_label kNotArp = 2;
  constexpr bpf_label kPastCard = 3;
  static_assert(kPastCard + kMaxFilteredCards <= kMaxBpfLabels);
  bpf_program p;
  // The direction is not in the frame's octets, so it is loaded from the kernel's own packet data.
  // It is tested first, so that this machine's ARP requests do not pass the ARP test below.
  bpf_add(p, kBpfLoad32, bpf_ancillary(SKF_AD_PKTTYPE));
  bpf_add(p, kBpfIs, PACKET_OUTGOING, kBpfNext, kIncoming);
  bpf_add(p, kBpfReturn, 0);
  bpf_place(p, kIncoming);
  if (arp) {
    // Offset 12 is the EtherType, after two six-octet addresses.
    bpf_add(p, kBpfLoad16, 12);
    bpf_add(p, kBpfIs, ETH_P_ARP, kBpfNext, kNotArp);
    bpf_add(p, kBpfReturn, kLinkSnap);
    bpf_place(p, kNotArp);
  }
  // Too many cards means no card tests at all, and the last return then accepts every frame
  // instead of dropping it.
  const bool each = cards.size() <= kMaxFilteredCards;
  for (std::size_t i = 0; each && i < cards.size(); ++i) {
    const mac_address& m = cards[i];
    // Each card has its own label, to which either failed comparison jumps, and so on to the next
    // card.
    const auto past = static_cast<bpf_label>(kPastCard + i);
    // The source's last four octets, then its first two.
    bpf_add(p, kBpfLoad32, 8);
    // The source address starts at offset 6, so the load at 8 covers m[2] to m[5]. For
    // 02:00:00:aa:bb:cc this compares 0x00aabbcc, and the next test 0x0200.
    bpf_add(p, kBpfIs,
            static_cast<std::uint32_t>(m[2]) << 24 | static_cast<std::uint32_t>(m[3]) << 16 |
                static_cast<std::uint32_t>(m[4]) << 8 | m[5],
            kBpfNext, past);
    bpf_add(p, kBpfLoad16, 6);
    bpf_add(p, kBpfIs, static_cast<std::uint32_t>(m[0]) << 8 | m[1], kBpfNext, past);
    bpf_add(p, kBpfReturn, kLinkSnap);
    bpf_place(p, past);
  }
  // With no cards at all this returns 0, leaving only ARP, if that was asked for.
  bpf_add(p, kBpfReturn, each ? 0 : kLinkSnap);
  return build_bpf(p, out);
}

// Works in two passes: the first gives targets to segments, and the second attaches the filters,
// which can be built only once a segment's cards are all known. `segment_of` needs an entry for
// every target. The descriptors left in `out` are the caller's to close.
void open_link_probes(std::span<const up_target> targets, std::uint16_t port, const char* interface,
                      link_probes& out, std::span<int> segment_of) {
  // Done before anything can fail, so an early return leaves the targets not yet placed at -1.
  std::fill(segment_of.begin(), segment_of.end(), -1);
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0)
    return;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (targets[t].port != 0 || port != 0)
      continue;  // only its service counts
    link_segment s;
    const char* name = nullptr;
    if (targets[t].family == AF_INET) {
      local_segment found;
      if (!find_local_segment(all, targets[t].address, interface, found))
        continue;
      name = found.name;
      s.own = found.own;
      s.mask = found.mask;
      s.network = found.network;
    } else {
      local_segment6 found;
      if (!find_local_segment6(all, targets[t].address6, targets[t].scope, interface, found))
        continue;
      name = found.name;
      s.family = AF_INET6;
      s.own6 = found.own;
    }
    s.ifindex = static_cast<int>(if_nametoindex(name));
    // A socket already open on its segment for others, with room in
    // its filter?
    for (std::size_t k = 0; k < out.count && segment_of[t] < 0; ++k)
      if (on_segment(out.segments[k], targets[t], static_cast<unsigned>(s.ifindex)) &&
          out.segments[k].cards < kMaxFilteredCards) {
        segment_of[t] = static_cast<int>(k);
        // Keeps a socket within one filter's room: the 33rd target on a network finds the first
        // socket full and opens another.
        ++out.segments[k].cards;
      }
    // Passes on when the target was just placed, the table is full, or the interface has no
    // Ethernet address. In the last two cases it stays at -1.
    if (segment_of[t] >= 0 || out.count == out.segments.size() || !hardware_address(all, name, s.own_mac))
      continue;
    (void)std::snprintf(s.name.data(), s.name.size(), "%s", name);
    s.fd = s.ifindex > 0 ? open_packet_socket(s.ifindex) : -1;
    if (s.fd < 0) {
      // No privilege for one: none for the others either.
      freeifaddrs(all);
      return;
    }
    s.cards = 1;
    segment_of[t] = static_cast<int>(out.count);
    out.segments[out.count++] = s;
  }
  freeifaddrs(all);
  // Each socket hears its own targets' cards.  Without a filter it
  // still works, reading every frame (the caller says so).
  std::array<mac_address, kMaxFilteredCards> cards{};
  for (std::size_t k = 0; k < out.count; ++k) {
    std::size_t n = 0;
    for (std::size_t t = 0; t < targets.size(); ++t)
      if (segment_of[t] == static_cast<int>(k) && n < cards.size())
        cards[n++] = targets[t].mac;
    // errno is read only when attaching failed. ARP is let through for IPv4 segments alone, as
    // IPv6 ones look for advertisements, which pass by their source card.
    out.segments[k].filter_error =
        attach_filter(out.segments[k].fd, {cards.data(), n}, out.segments[k].family == AF_INET) ? 0 : errno;
  }
}

bool send_arp_request(const link_segment& segment, const in_addr& address) {
  arp_fields a;
  a.op = kArpRequest;
  a.to = kBroadcastMac;
  a.from = segment.own_mac;
  a.sender_mac = segment.own_mac;
  // Both addresses are already in network byte order, as ARP carries them, so the octets are
  // copied as they stand.
  std::memcpy(a.sender_ip.data(), &segment.own.s_addr, 4);
  std::memcpy(a.target_ip.data(), &address.s_addr, 4);
  std::array<std::uint8_t, kArpLength> frame{};
  (void)build_arp(frame, a);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = segment.ifindex;
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xFF, 6);
  // A short send counts as a failure, as does -1.
  return sendto(segment.fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(frame.size());
}

bool send_solicitation(const link_segment& segment, const in6_addr& address) {
  nd_fields n;
  n.type = kSolicit;
  std::memcpy(n.target.data(), address.s6_addr, 16);
  // The order matters: the group comes from the target, and the Ethernet destination from the
  // group. For 2001:db8::12:3456 they are ff02::1:ff12:3456 and 33:33:ff:12:34:56.
  n.dest = solicited_node(n.target);
  n.to = group_mac(n.dest);
  n.from = segment.own_mac;
  // Gives the target this card's address, so that it can answer without soliciting in turn.
  n.option = segment.own_mac;
  std::memcpy(n.source.data(), segment.own6.s6_addr, 16);
  std::array<std::uint8_t, kNdFrame> frame{};
  const std::size_t length = build_nd(frame, n);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_IPV6);
  to.sll_ifindex = segment.ifindex;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, n.to.data(), 6);
  return sendto(segment.fd, frame.data(), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(length);
}

namespace {

// A neighbour advertisement, carried straight in IPv6 (no extension
// header: Linux sends none before one) and whole as its lengths say;
// its target's link-layer option as far as its options are whole.
void read_advert(std::span<const std::uint8_t> body, link_frame& out) {
  ipv6_header ip;
  nd_message m;
  // The payload must lie wholly within what was read, which keeps the subspan in bounds and leaves
  // out Ethernet padding. A frame that fails here still counts by its source, as only `advert`
  // stays false.
  if (!decode_ipv6(body, ip) || ip.next != kProtocolIcmp6 || body.size() - 40 < ip.payload ||
      !decode_nd(body.subspan(40, ip.payload), m) || m.type != kAdvert)
    return;
  out.advert = true;
  std::memcpy(out.advert_target.s6_addr, m.target.data(), 16);
  out.advert_has_mac = m.has_mac;
  out.advert_mac = m.mac;
}

// An ARP reply for Ethernet and IPv4, sent to this machine's address.
void read_arp_reply(std::span<const std::uint8_t> body, const link_segment& segment, link_frame& out) {
  arp_fields a;
  if (!decode_arp(body, a) || a.op != kArpReply || std::memcmp(a.target_ip.data(), &segment.own.s_addr, 4) != 0)
    return;
  out.arp_reply_to_us = true;
  out.arp_sender_mac = a.sender_mac;
  std::memcpy(&out.arp_sender.s_addr, a.sender_ip.data(), 4);
}

}  // namespace

bool decode_link_frame(std::span<const std::uint8_t> frame, const link_segment& segment, link_frame& out) {
  ethernet_header e;
  if (!decode_ethernet(frame, e))
    return false;
  // Clears what an earlier frame left, so that an old reply or advertisement is not taken for this
  // one's. When the Ethernet header does not decode, `out` is left alone.
  out = link_frame{};
  out.source = e.from;
  const std::span<const std::uint8_t> body = frame.subspan(kEthernet);
  if (e.type == kEtherIpv6)
    read_advert(body, out);
  else if (e.type == kEtherArp)
    read_arp_reply(body, segment, out);
  return true;
}

const char* link_sign(const link_frame& f, const up_target& target) {
  if (f.source != target.mac)
    return nullptr;
  // A reply that fails this test, say for another of the machine's addresses, still came from its
  // card and so falls through to "link".
  if (target.family == AF_INET && f.arp_reply_to_us && f.arp_sender.s_addr == target.address.s_addr &&
      f.arp_sender_mac == target.mac)
    return "arp";
  // An advertisement without the link-layer option is accepted, because the frame's source has
  // already matched the target's card.
  if (target.family == AF_INET6 && f.advert &&
      std::memcmp(f.advert_target.s6_addr, target.address6.s6_addr, 16) == 0 &&
      (!f.advert_has_mac || f.advert_mac == target.mac))
    return "nd";
  return "link";
}

bool read_link_frame(const link_segment& segment, link_frame& out, bool& more) {
  std::array<std::uint8_t, 128> frame{};  // the headers are all it reads
  sockaddr_ll from{};
  socklen_t length = sizeof from;
  // MSG_TRUNC makes the result the frame's real length, which may exceed the buffer: 1514 is cut
  // to 128 below before the span is made.
  const ssize_t n = recvfrom(segment.fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &length);
  // Set before the outgoing test, so a false result for a passed-over frame still tells the caller
  // to read on.
  more = n >= 0;
  // The filter drops outgoing frames too, but a segment whose filter was refused still delivers
  // them.
  if (n < 0 || from.sll_pkttype == PACKET_OUTGOING)
    return false;
  const auto size = std::min(static_cast<std::size_t>(n), frame.size());
  return decode_link_frame({frame.data(), size}, segment, out);
}
