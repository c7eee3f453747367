// SPDX-License-Identifier: MIT
#include "relay/standin/socket.hpp"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_arp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "relay/standin/names.hpp"

namespace {

constexpr std::uint32_t kPacketOutgoing = 4;

constexpr std::size_t aligned(std::size_t n) {
  return (n + sizeof(std::size_t) - 1) & ~(sizeof(std::size_t) - 1);
}
constexpr std::size_t kCmsgData = aligned(sizeof(cmsghdr));

sock_filter op(std::uint16_t code, std::uint32_t k, std::uint8_t jt = 0, std::uint8_t jf = 0) {
  return {code, jt, jf, k};
}

bool contains(std::span<const standin_interface> set, const standin_interface& i) {
  return std::find(set.begin(), set.end(), i) != set.end();
}

// The stand-in's own address on the interface, and the names' groups
// (multicast DNS's and LLMNR's, over IPv4 and IPv6), so that a card
// that filters groups passes their queries.
bool membership(int fd, const standin_interface& i, int option) {
  static constexpr std::array<mac_address, 4> kGroups = {kMdnsMac4, kMdnsMac6, kLlmnrMac4, kLlmnrMac6};
  packet_mreq m{};
  m.mr_ifindex = i.index;
  m.mr_type = PACKET_MR_UNICAST;
  m.mr_alen = 6;
  std::memcpy(m.mr_address, i.mac.data(), 6);
  bool ok = setsockopt(fd, SOL_PACKET, option, &m, sizeof m) == 0;
  for (const auto& g : kGroups) {
    m.mr_type = PACKET_MR_MULTICAST;
    std::memcpy(m.mr_address, g.data(), 6);
    ok = setsockopt(fd, SOL_PACKET, option, &m, sizeof m) == 0 && ok;
  }
  return ok;
}

}  // namespace

int open_standin_socket() {
  // Protocol 0 until a filter that passes nothing is on: nothing
  // queues before standin_listen chooses what to hear.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  sock_filter none = op(BPF_RET | BPF_K, 0);
  sock_fprog program{1, &none};
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_protocol = htons(ETH_P_ALL);
  // (Each frame's whole length, and whether its checksum is still this
  // host's card's to fill in: a SYN cut to the snap length, or sent
  // from here, is not refused for a checksum that cannot be checked.)
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
      setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int saved = errno;
    (void)close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool standin_listen(int fd, std::span<const standin_interface> before, std::span<const standin_interface> now) {
  if (now.size() > kMaxStandinInterfaces) {
    errno = E2BIG;
    return false;
  }
  // The program, in blocks that jump to each other by name (resolved
  // below into the instructions skipped):
  //   the direction kept in M[0]; a tagged frame is not heard (no
  //   stand-in target is on a VLAN: the kernel takes the tag out of the
  //   frame, and an answer would go untagged to another VLAN)
  //   its interface, one test each
  //   heard from the segment: ARP, a group (multicast DNS whole: the
  //   names' queries and claims), anything from a 5a:77
  //   address (the stand-in's own, from another card: a poisoner), TCP
  //   with SYN alone to a 5a:77 address over IPv4, anything over IPv6
  //   to one (its connection attempts, and solicitations sent straight
  //   to the stand-in), and IPv6 neighbour discovery to anyone (the
  //   target's answer to a probe comes to this host's own card)
  //   sent by this host, not from a 5a:77 address (the relay's own):
  //   TCP with SYN alone, whatever its destination (a connection this
  //   host forwards, or makes, to a sleeping target through its
  //   neighbour entry), and ARP or a neighbour solicitation (it asks for
  //   a target: its neighbour entry is missing)
  //   routed: on any other interface, TCP with SYN alone sent to this
  //   host (one it may forward to a target: where it came in is where
  //   its rules judge it), behind an Ethernet header or alone (a
  //   tunnel), over either family
  //   last three (whole, keep, drop): pass kStandinWhole octets,
  //   kStandinSnap, or none
  enum label : std::uint8_t { none, heard, group, group4, group6, heard6, nd, sent, sent6, sent_nd, routed, tunnel,
                              bare, syn, bare_syn, syn6, bare_syn6, whole, keep, drop, labels };
  struct step {
    sock_filter f;
    label yes = none;
    label no = none;
  };
  std::array<step, 6 + kMaxStandinInterfaces + 100> code{};
  std::array<std::size_t, labels> at{};
  std::size_t n = 0;
  auto add = [&](std::uint16_t c, std::uint32_t k, label yes = none, label no = none) {
    code[n++] = {op(c, k), yes, no};
  };
  auto here = [&](label l) { at[l] = n; };
  constexpr std::uint16_t kLoad8 = BPF_LD | BPF_B | BPF_ABS;
  constexpr std::uint16_t kLoad16 = BPF_LD | BPF_H | BPF_ABS;
  constexpr std::uint16_t kIs = BPF_JMP | BPF_JEQ | BPF_K;
  constexpr std::uint16_t kAny = BPF_JMP | BPF_JSET | BPF_K;
  auto ancillary = [](std::int32_t field) { return static_cast<std::uint32_t>(SKF_AD_OFF + field); };
  // A SYN alone, its IPv4 header at `where`: TCP, not a later fragment,
  // neither ACK nor RST.
  auto syn_block = [&](label l, std::uint32_t where) {
    here(l);
    add(kLoad8, where + 9);
    add(kIs, 6, none, drop);
    add(kLoad16, where + 6);
    add(kAny, 0x1FFF, drop, none);
    add(BPF_LDX | BPF_B | BPF_MSH, where);
    add(BPF_LD | BPF_B | BPF_IND, where + 13);
    add(BPF_ALU | BPF_AND | BPF_K, 0x12);
    add(kIs, 0x02, keep, drop);
  };
  // The same over IPv6, its header at `where` and TCP right behind it.
  auto syn6_block = [&](label l, std::uint32_t where) {
    here(l);
    add(kLoad8, where + 6);
    add(kIs, 6, none, drop);
    add(kLoad8, where + 40 + 13);
    add(BPF_ALU | BPF_AND | BPF_K, 0x12);
    add(kIs, 0x02, keep, drop);
  };
  add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_PKTTYPE));
  add(BPF_ST, 0);
  add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_VLAN_TAG_PRESENT));
  add(kIs, 0, none, drop);
  add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_IFINDEX));
  for (const standin_interface& i : now)
    add(kIs, static_cast<std::uint32_t>(i.index), heard, none);
  // (No stand-in interface, no target: nothing to hear at all.)
  add(BPF_JMP | BPF_JA, 0, now.empty() ? drop : routed, none);
  here(heard);
  add(BPF_LD | BPF_MEM, 0);
  add(kIs, kPacketOutgoing, sent, none);
  add(kLoad16, 12);
  add(kIs, ETH_P_ARP, keep, none);
  add(kLoad16, 6);
  add(kIs, 0x5A77, keep, none);
  add(kLoad8, 0);
  add(kAny, 1, group, none);
  add(kLoad16, 12);
  add(kIs, ETH_P_IPV6, heard6, none);
  add(kIs, ETH_P_IP, none, drop);
  add(kLoad16, 0);
  add(kIs, 0x5A77, syn, drop);
  // group: multicast DNS and LLMNR (UDP to 5353, 5355) whole, any
  // other group's snap
  here(group);
  add(kLoad16, 12);
  add(kIs, ETH_P_IP, group4, none);
  add(kIs, ETH_P_IPV6, group6, keep);
  here(group4);
  add(kLoad8, 14 + 9);
  add(kIs, 17, none, keep);
  add(BPF_LDX | BPF_B | BPF_MSH, 14);
  add(BPF_LD | BPF_H | BPF_IND, 14 + 2);
  add(kIs, kMdnsPort, whole, none);
  add(kIs, kLlmnrPort, whole, keep);
  here(group6);
  add(kLoad8, 14 + 6);
  add(kIs, 17, none, keep);
  add(kLoad16, 14 + 40 + 2);
  add(kIs, kMdnsPort, whole, none);
  add(kIs, kLlmnrPort, whole, keep);
  here(heard6);
  add(kLoad16, 0);
  add(kIs, 0x5A77, keep, nd);
  // nd: a solicitation or an advertisement, right behind the IPv6 header
  here(nd);
  add(kLoad8, 14 + 6);
  add(kIs, 58, none, drop);
  add(kLoad8, 14 + 40);
  add(kIs, 135, keep, none);
  add(kIs, 136, keep, drop);
  here(sent);
  add(kLoad16, 6);
  add(kIs, 0x5A77, drop, none);
  add(kLoad16, 12);
  add(kIs, ETH_P_ARP, keep, none);
  add(kIs, ETH_P_IP, syn, none);
  add(kIs, ETH_P_IPV6, sent6, drop);
  here(sent6);
  add(kLoad8, 14 + 6);
  add(kIs, 6, syn6, none);
  add(kIs, 58, sent_nd, drop);
  here(sent_nd);
  add(kLoad8, 14 + 40);
  add(kIs, 135, keep, drop);
  // routed: sent to this host, on an Ethernet interface or a tunnel
  here(routed);
  add(BPF_LD | BPF_MEM, 0);
  add(kIs, PACKET_HOST, none, drop);
  add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_HATYPE));
  add(kIs, ARPHRD_ETHER, none, tunnel);
  add(kLoad16, 12);
  add(kIs, ETH_P_IP, syn, none);
  add(kIs, ETH_P_IPV6, syn6, drop);
  here(tunnel);
  add(kIs, ARPHRD_NONE, bare, none);
  add(kIs, ARPHRD_RAWIP, bare, drop);
  here(bare);
  add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_PROTOCOL));
  add(kIs, ETH_P_IP, bare_syn, none);
  add(kIs, ETH_P_IPV6, bare_syn6, drop);
  syn_block(syn, 14);
  syn_block(bare_syn, 0);
  syn6_block(syn6, 14);
  syn6_block(bare_syn6, 0);
  here(whole);
  add(BPF_RET | BPF_K, kStandinWhole);
  here(keep);
  add(BPF_RET | BPF_K, kStandinSnap);
  here(drop);
  add(BPF_RET | BPF_K, 0);
  // The names into the instructions skipped (always forward).
  std::array<sock_filter, code.size()> p{};
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = code[i].f;
    auto skip = [&](label l) { return l == none ? 0U : static_cast<std::uint32_t>(at[l] - i - 1); };
    if (p[i].code == (BPF_JMP | BPF_JA))
      p[i].k = skip(code[i].yes);
    else if (BPF_CLASS(p[i].code) == BPF_JMP) {
      p[i].jt = static_cast<std::uint8_t>(skip(code[i].yes));
      p[i].jf = static_cast<std::uint8_t>(skip(code[i].no));
    }
  }
  sock_fprog program{static_cast<unsigned short>(n), p.data()};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
    return false;
  for (const standin_interface& i : before)
    if (!contains(now, i))
      (void)membership(fd, i, PACKET_DROP_MEMBERSHIP);
  return std::none_of(now.begin(), now.end(), [&](const standin_interface& i) {
    return !contains(before, i) && !membership(fd, i, PACKET_ADD_MEMBERSHIP);
  });
}

bool receive_frame(int fd, std::span<std::uint8_t> frame, heard_meta& meta) {
  sockaddr_ll from{};
  iovec io{frame.data(), frame.size()};
  alignas(cmsghdr) std::array<std::uint8_t, 128> control{};
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control.data();
  m.msg_controllen = control.size();
  const ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
  if (n < 0)
    return false;
  meta = heard_meta{};
  meta.length = static_cast<std::size_t>(n);
  meta.whole = meta.length;
  meta.interface = from.sll_ifindex;
  meta.outgoing = from.sll_pkttype == PACKET_OUTGOING;
  meta.link_header = from.sll_hatype != ARPHRD_NONE && from.sll_hatype != ARPHRD_RAWIP;
  // The control messages, walked by hand as relay/sockets.cpp walks its
  // own: every length checked against what the kernel wrote (and no C
  // library's macros, whose arithmetic differs from one to the next).
  std::size_t at = 0;
  const std::size_t filled = m.msg_controllen < control.size() ? m.msg_controllen : control.size();
  while (at + sizeof(cmsghdr) <= filled) {
    cmsghdr c{};
    std::memcpy(&c, control.data() + at, sizeof c);
    if (c.cmsg_len < kCmsgData || c.cmsg_len > filled - at)
      break;
    if (c.cmsg_level == SOL_PACKET && c.cmsg_type == PACKET_AUXDATA &&
        c.cmsg_len - kCmsgData >= sizeof(tpacket_auxdata)) {
      tpacket_auxdata aux{};
      std::memcpy(&aux, control.data() + at + kCmsgData, sizeof aux);
      meta.whole = aux.tp_len;
      meta.checksum_partial = (aux.tp_status & TP_STATUS_CSUMNOTREADY) != 0;
    }
    at += aligned(c.cmsg_len);  // past the end: the loop's test ends it
  }
  return true;
}
