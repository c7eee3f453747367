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

bool membership(int fd, const standin_interface& i, int option) {
  packet_mreq m{};
  m.mr_ifindex = i.index;
  m.mr_type = PACKET_MR_UNICAST;
  m.mr_alen = 6;
  std::memcpy(m.mr_address, i.mac.data(), 6);
  return setsockopt(fd, SOL_PACKET, option, &m, sizeof m) == 0;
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
  // The program, its jumps counting the instructions skipped:
  //   the direction kept in M[0]; a tagged frame is not heard (no
  //   stand-in target is on a VLAN: the kernel takes the tag out of the
  //   frame, and an answer would go untagged to another VLAN)
  //   its interface, one test each
  //   heard from the segment: ARP, a group, anything from a 5a:77
  //   address (the stand-in's own, from another card: a poisoner), or
  //   IPv4 TCP with SYN alone to a 5a:77 address
  //   sent by this host: IPv4 TCP with SYN alone, whatever its
  //   destination (a connection this host forwards, or makes, to a
  //   sleeping target through its neighbour entry), and ARP from its
  //   own card (it asks for a target: its neighbour entry is missing)
  //   routed: on any other interface, IPv4 TCP with SYN alone sent to
  //   this host (one it may forward to a target: where it came in is
  //   where its rules judge it), behind an Ethernet header or alone (a
  //   tunnel)
  //   last two: pass kStandinSnap octets, or none
  std::array<sock_filter, 6 + kMaxStandinInterfaces + 48> p{};
  std::size_t n = 0;
  const std::size_t interfaces = now.size();
  const std::size_t heard = 5 + interfaces + 1;
  const std::size_t sent = heard + 12;
  const std::size_t routed = sent + 5;
  const std::size_t syn = routed + 10;
  const std::size_t bare_syn = syn + 8;
  const std::size_t accept = bare_syn + 8;
  const std::size_t drop = accept + 1;
  auto to = [&](std::size_t target) { return static_cast<std::uint8_t>(target - n - 1); };
  auto add = [&](sock_filter f) { p[n++] = f; };
  // A SYN alone, its IPv4 header at `at`: TCP, not a later fragment,
  // neither ACK nor RST.
  auto syn_block = [&](std::uint32_t at) {
    add(op(BPF_LD | BPF_B | BPF_ABS, at + 9));
    add(op(BPF_JMP | BPF_JEQ | BPF_K, 6, 0, to(drop)));
    add(op(BPF_LD | BPF_H | BPF_ABS, at + 6));
    add(op(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, to(drop), 0));
    add(op(BPF_LDX | BPF_B | BPF_MSH, at));
    add(op(BPF_LD | BPF_B | BPF_IND, at + 13));
    add(op(BPF_ALU | BPF_AND | BPF_K, 0x12));
    add(op(BPF_JMP | BPF_JEQ | BPF_K, 0x02, to(accept), to(drop)));
  };
  add(op(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)));
  add(op(BPF_ST, 0));
  add(op(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT)));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, to(drop)));
  add(op(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_IFINDEX)));
  for (const standin_interface& i : now)
    add(op(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(i.index), to(heard), 0));
  // (No stand-in interface, no target: nothing to hear at all.)
  add(op(BPF_JMP | BPF_JA, static_cast<std::uint32_t>((interfaces == 0 ? drop : routed) - n - 1)));
  // heard:
  add(op(BPF_LD | BPF_MEM, 0));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, kPacketOutgoing, to(sent), 0));
  add(op(BPF_LD | BPF_H | BPF_ABS, 12));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_ARP, to(accept), 0));
  add(op(BPF_LD | BPF_H | BPF_ABS, 6));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, 0x5A77, to(accept), 0));
  add(op(BPF_LD | BPF_B | BPF_ABS, 0));
  add(op(BPF_JMP | BPF_JSET | BPF_K, 1, to(accept), 0));
  add(op(BPF_LD | BPF_H | BPF_ABS, 12));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, to(drop)));
  add(op(BPF_LD | BPF_H | BPF_ABS, 0));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, 0x5A77, to(syn), to(drop)));
  // sent: ARP from this host's own card (not the relay's from a 5a:77
  // address), or a SYN
  add(op(BPF_LD | BPF_H | BPF_ABS, 12));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_ARP, 0, 2));
  add(op(BPF_LD | BPF_H | BPF_ABS, 6));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, 0x5A77, to(drop), to(accept)));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, to(syn), to(drop)));
  // routed: sent to this host, on an Ethernet interface or a tunnel
  add(op(BPF_LD | BPF_MEM, 0));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, PACKET_HOST, 0, to(drop)));
  add(op(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_HATYPE)));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ARPHRD_ETHER, to(routed + 6), 0));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ARPHRD_NONE, to(routed + 8), 0));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ARPHRD_RAWIP, to(routed + 8), to(drop)));
  add(op(BPF_LD | BPF_H | BPF_ABS, 12));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, to(syn), to(drop)));
  add(op(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL)));
  add(op(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, to(bare_syn), to(drop)));
  // syn, bare_syn:
  syn_block(14);
  syn_block(0);
  // accept, drop:
  add(op(BPF_RET | BPF_K, kStandinSnap));
  add(op(BPF_RET | BPF_K, 0));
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
