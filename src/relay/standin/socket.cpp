// SPDX-License-Identifier: MIT
#include "relay/standin/socket.hpp"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_arp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/wire/bpf.hpp"
#include "relay/standin/names.hpp"

namespace {

constexpr std::uint32_t kPacketOutgoing = 4;

// 16 blocks of 32 KiB (or a page, where pages are larger): about 150
// frames cut to the snap length a block, so that a burst of a couple of
// thousand waits in the ring while the loop does the rest of its round.
constexpr std::size_t kBlockSize = 1U << 15;
constexpr unsigned kBlockCount = 16;
constexpr unsigned kFrameSize = 2048;  // a bookkeeping unit in TPACKET_V3
// The kernel puts a frame's link address after its header, aligned as
// TPACKET_ALIGN does.
constexpr std::size_t kAddressAt =
    (sizeof(tpacket3_hdr) + TPACKET_ALIGNMENT - 1) / TPACKET_ALIGNMENT * TPACKET_ALIGNMENT;

tpacket_block_desc* block_at(const standin_ring& r, unsigned i) {
  return reinterpret_cast<tpacket_block_desc*>(r.map + static_cast<std::size_t>(i) * r.block_size);
}

void hand_back(standin_ring& r) {
  if (!r.holding)
    return;
  __atomic_store_n(&block_at(r, r.block)->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
  r.holding = false;
  r.left = 0;
  r.block = (r.block + 1) % kBlockCount;
}

bool map_ring(standin_ring& r) {
  const int version = TPACKET_V3;
  const long page = sysconf(_SC_PAGESIZE);
  r.block_size = page > 0 && static_cast<std::size_t>(page) > kBlockSize ? static_cast<std::size_t>(page) : kBlockSize;
  tpacket_req3 request{};
  request.tp_block_size = static_cast<unsigned>(r.block_size);
  request.tp_block_nr = kBlockCount;
  request.tp_frame_size = kFrameSize;
  request.tp_frame_nr = static_cast<unsigned>(r.block_size / kFrameSize * kBlockCount);
  request.tp_retire_blk_tov = kStandinBlockMs;
  if (setsockopt(r.fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
      setsockopt(r.fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0)
    return false;
  r.map_size = r.block_size * kBlockCount;
  void* map = mmap(nullptr, r.map_size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
  if (map == MAP_FAILED) {
    r.map_size = 0;
    return false;
  }
  r.map = static_cast<std::uint8_t*>(map);
  // Every page in now: the memory the ring takes is the relay's from
  // the start, not as a flood reaches its last blocks.
  volatile std::uint8_t sum = 0;
  for (std::size_t at = 0; at < r.map_size; at += static_cast<std::size_t>(page > 0 ? page : 4096))
    sum = static_cast<std::uint8_t>(sum + r.map[at]);
  return true;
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

bool open_standin_socket(standin_ring& r) {
  // Protocol 0 until a filter that passes nothing is on: nothing
  // queues before standin_listen chooses what to hear.
  r.fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (r.fd < 0)
    return false;
  sock_filter none = {kBpfReturn, 0, 0, 0};
  sock_fprog program{1, &none};
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_protocol = htons(ETH_P_ALL);
  if (setsockopt(r.fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 || !map_ring(r) ||
      bind(r.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int saved = errno;
    if (r.map != nullptr)
      (void)munmap(r.map, r.map_size);
    (void)close(r.fd);
    r = standin_ring{};
    errno = saved;
    return false;
  }
  return true;
}

namespace {

// The program's blocks, which jump to each other by name (build_bpf
// resolves them into the instructions skipped); the last three (whole,
// keep, drop) pass kStandinWhole octets, kStandinSnap, or none.
enum filter_label : bpf_label { none, heard, group, group4, group6, heard6, nd, sent, sent6, sent_nd, routed, tunnel,
                                bare, syn, bare_syn, syn6, bare_syn6, host, host6, whole, keep, drop, labels };
static_assert(labels <= kMaxBpfLabels);

constexpr std::uint16_t kLoad8 = kBpfLoad8;
constexpr std::uint16_t kLoad16 = kBpfLoad16;
constexpr std::uint16_t kIs = kBpfIs;
constexpr std::uint16_t kAny = kBpfAny;
constexpr auto ancillary = bpf_ancillary;

struct filter_writer {
  bpf_program code;
  void add(std::uint16_t c, std::uint32_t k, filter_label yes = none, filter_label no = none) {
    bpf_add(code, c, k, yes, no);
  }
  void here(filter_label l) { bpf_place(code, l); }
};

// The direction kept in M[0]; a tagged frame is not heard (no stand-in
// target is on a VLAN: the kernel takes the tag out of the frame, and an
// answer would go untagged to another VLAN); its interface, one test
// each.
void by_interface(filter_writer& w, std::span<const standin_interface> now) {
  w.add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_PKTTYPE));
  w.add(BPF_ST, 0);
  w.add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_VLAN_TAG_PRESENT));
  w.add(kIs, 0, none, drop);
  w.add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_IFINDEX));
  for (const standin_interface& i : now)
    w.add(kIs, static_cast<std::uint32_t>(i.index), heard, none);
  // (No stand-in interface, no target: nothing to hear at all.)
  w.add(BPF_JMP | BPF_JA, 0, now.empty() ? drop : routed, none);
}

// Heard from the segment: ARP, a group, anything from a 5a:77 address
// (the stand-in's own, from another card: a poisoner), TCP with SYN
// alone to a 5a:77 address over IPv4 or to this host's card (one it may
// forward to a target on another stand-in interface: routed).
void heard_from_segment(filter_writer& w) {
  w.here(heard);
  w.add(BPF_LD | BPF_MEM, 0);
  w.add(kIs, kPacketOutgoing, sent, none);
  w.add(kLoad16, 12);
  w.add(kIs, ETH_P_ARP, keep, none);
  w.add(kLoad16, 6);
  w.add(kIs, 0x5A77, keep, none);
  w.add(kLoad8, 0);
  w.add(kAny, 1, group, none);
  w.add(kLoad16, 12);
  w.add(kIs, ETH_P_IPV6, heard6, none);
  w.add(kIs, ETH_P_IP, none, drop);
  w.add(kLoad16, 0);
  w.add(kIs, 0x5A77, syn, host);
  w.here(host);
  w.add(BPF_LD | BPF_MEM, 0);
  w.add(kIs, PACKET_HOST, syn, drop);
}

// A group: multicast DNS and LLMNR (UDP to 5353, 5355) whole (the
// names' queries and claims), any other group's snap.
void heard_from_group(filter_writer& w) {
  w.here(group);
  w.add(kLoad16, 12);
  w.add(kIs, ETH_P_IP, group4, none);
  w.add(kIs, ETH_P_IPV6, group6, keep);
  w.here(group4);
  w.add(kLoad8, 14 + 9);
  w.add(kIs, 17, none, keep);
  w.add(BPF_LDX | BPF_B | BPF_MSH, 14);
  w.add(BPF_LD | BPF_H | BPF_IND, 14 + 2);
  w.add(kIs, kMdnsPort, whole, none);
  w.add(kIs, kLlmnrPort, whole, keep);
  w.here(group6);
  w.add(kLoad8, 14 + 6);
  w.add(kIs, 17, none, keep);
  w.add(kLoad16, 14 + 40 + 2);
  w.add(kIs, kMdnsPort, whole, none);
  w.add(kIs, kLlmnrPort, whole, keep);
}

// Over IPv6: anything to a 5a:77 address (its connection attempts, and
// solicitations sent straight to the stand-in), neighbour discovery to
// anyone (the target's answer to a probe comes to this host's own card),
// TCP with SYN alone to this host's card.
void heard_over_ipv6(filter_writer& w) {
  w.here(heard6);
  w.add(kLoad16, 0);
  w.add(kIs, 0x5A77, keep, nd);
  w.here(nd);
  w.add(kLoad8, 14 + 6);
  w.add(kIs, 58, none, host6);
  w.add(kLoad8, 14 + 40);
  w.add(kIs, 135, keep, none);
  w.add(kIs, 136, keep, drop);
  w.here(host6);
  w.add(kIs, 6, none, drop);
  w.add(BPF_LD | BPF_MEM, 0);
  w.add(kIs, PACKET_HOST, syn6, drop);
}

// Sent by this host, not from a 5a:77 address (the relay's own): TCP
// with SYN alone, whatever its destination (a connection this host
// forwards, or makes, to a sleeping target through its neighbour
// entry), and ARP or a neighbour solicitation (it asks for a target: its
// neighbour entry is missing).
void sent_by_host(filter_writer& w) {
  w.here(sent);
  w.add(kLoad16, 6);
  w.add(kIs, 0x5A77, drop, none);
  w.add(kLoad16, 12);
  w.add(kIs, ETH_P_ARP, keep, none);
  w.add(kIs, ETH_P_IP, syn, none);
  w.add(kIs, ETH_P_IPV6, sent6, drop);
  w.here(sent6);
  w.add(kLoad8, 14 + 6);
  w.add(kIs, 6, syn6, none);
  w.add(kIs, 58, sent_nd, drop);
  w.here(sent_nd);
  w.add(kLoad8, 14 + 40);
  w.add(kIs, 135, keep, drop);
}

// Routed: on any other interface, TCP with SYN alone sent to this host
// (one it may forward to a target: where it came in is where its rules
// judge it), behind an Ethernet header or alone (a tunnel), over either
// family.
void routed_to_host(filter_writer& w) {
  w.here(routed);
  w.add(BPF_LD | BPF_MEM, 0);
  w.add(kIs, PACKET_HOST, none, drop);
  w.add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_HATYPE));
  w.add(kIs, ARPHRD_ETHER, none, tunnel);
  w.add(kLoad16, 12);
  w.add(kIs, ETH_P_IP, syn, none);
  w.add(kIs, ETH_P_IPV6, syn6, drop);
  w.here(tunnel);
  w.add(kIs, ARPHRD_NONE, bare, none);
  w.add(kIs, ARPHRD_RAWIP, bare, drop);
  w.here(bare);
  w.add(BPF_LD | BPF_W | BPF_ABS, ancillary(SKF_AD_PROTOCOL));
  w.add(kIs, ETH_P_IP, bare_syn, none);
  w.add(kIs, ETH_P_IPV6, bare_syn6, drop);
}

// A SYN alone, its IPv4 header at `where`: TCP, not a later fragment,
// neither ACK nor RST.
void syn_alone(filter_writer& w, filter_label l, std::uint32_t where) {
  w.here(l);
  w.add(kLoad8, where + 9);
  w.add(kIs, 6, none, drop);
  w.add(kLoad16, where + 6);
  w.add(kAny, 0x1FFF, drop, none);
  w.add(BPF_LDX | BPF_B | BPF_MSH, where);
  w.add(BPF_LD | BPF_B | BPF_IND, where + 13);
  w.add(BPF_ALU | BPF_AND | BPF_K, 0x12);
  w.add(kIs, 0x02, keep, drop);
}

// The same over IPv6, its header at `where` and TCP right behind it.
void syn6_alone(filter_writer& w, filter_label l, std::uint32_t where) {
  w.here(l);
  w.add(kLoad8, where + 6);
  w.add(kIs, 6, none, drop);
  w.add(kLoad8, where + 40 + 13);
  w.add(BPF_ALU | BPF_AND | BPF_K, 0x12);
  w.add(kIs, 0x02, keep, drop);
}

// What each passes: a datagram whole, a frame cut to the snap length, none.
void verdicts(filter_writer& w) {
  w.here(whole);
  w.add(BPF_RET | BPF_K, kStandinWhole);
  w.here(keep);
  w.add(BPF_RET | BPF_K, kStandinSnap);
  w.here(drop);
  w.add(BPF_RET | BPF_K, 0);
}

}  // namespace

std::size_t standin_filter(std::span<const standin_interface> now, std::span<sock_filter, kMaxStandinFilter> out) {
  if (now.size() > kMaxStandinInterfaces)
    return 0;
  filter_writer w;
  by_interface(w, now);
  heard_from_segment(w);
  heard_from_group(w);
  heard_over_ipv6(w);
  sent_by_host(w);
  routed_to_host(w);
  syn_alone(w, syn, 14);
  syn_alone(w, bare_syn, 0);
  syn6_alone(w, syn6, 14);
  syn6_alone(w, bare_syn6, 0);
  verdicts(w);
  return build_bpf(w.code, out);
}

namespace {

bool attach_filter(int fd, std::span<const standin_interface> now) {
  std::array<sock_filter, kMaxStandinFilter> p{};
  const std::size_t n = standin_filter(now, p);
  if (n == 0) {
    errno = E2BIG;
    return false;
  }
  sock_fprog program{static_cast<unsigned short>(n), p.data()};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// The stand-in addresses of those of `before` not in `now` dropped,
// those new to it added.
bool change_memberships(int fd, std::span<const standin_interface> before, std::span<const standin_interface> now) {
  for (const standin_interface& i : before)
    if (!contains(now, i))
      (void)membership(fd, i, PACKET_DROP_MEMBERSHIP);
  return std::none_of(now.begin(), now.end(), [&](const standin_interface& i) {
    return !contains(before, i) && !membership(fd, i, PACKET_ADD_MEMBERSHIP);
  });
}

}  // namespace

bool standin_listen(int fd, std::span<const standin_interface> before, std::span<const standin_interface> now) {
  if (now.size() > kMaxStandinInterfaces) {
    errno = E2BIG;
    return false;
  }
  return attach_filter(fd, now) && change_memberships(fd, before, now);
}

bool next_frame(standin_ring& r, std::span<const std::uint8_t>& frame, heard_meta& meta) {
  for (;;) {
    if (r.holding && r.left > 0) {
      // (What the kernel wrote, checked against the block all the same:
      // a frame that would run past it ends the block.)
      const std::uint8_t* base = r.map + static_cast<std::size_t>(r.block) * r.block_size;
      tpacket3_hdr h{};
      sockaddr_ll ll{};
      if (r.at + kAddressAt + sizeof ll > r.block_size) {
        r.left = 0;
        continue;
      }
      std::memcpy(&h, base + r.at, sizeof h);
      std::memcpy(&ll, base + r.at + kAddressAt, sizeof ll);
      if (h.tp_mac > r.block_size - r.at || h.tp_snaplen > r.block_size - r.at - h.tp_mac) {
        r.left = 0;
        continue;
      }
      frame = {base + r.at + h.tp_mac, h.tp_snaplen};
      r.at += h.tp_next_offset;
      --r.left;
      // The next frame's header and first octets on their way into the
      // cache while this one is handled (the kernel wrote them from
      // another core).
      if (r.left > 0 && r.at + 192 <= r.block_size) {
        __builtin_prefetch(base + r.at);
        __builtin_prefetch(base + r.at + 64);
        __builtin_prefetch(base + r.at + 128);
      }
      meta = heard_meta{};
      meta.whole = h.tp_len;
      // (Each frame's whole length, and whether its checksum is still
      // this host's card's to fill in: a SYN cut to the snap length, or
      // sent from here, is not refused for a checksum that cannot be
      // checked.)
      meta.checksum_partial = (h.tp_status & TP_STATUS_CSUMNOTREADY) != 0;
      meta.interface = ll.sll_ifindex;
      meta.outgoing = ll.sll_pkttype == PACKET_OUTGOING;
      meta.link_header = ll.sll_hatype != ARPHRD_NONE && ll.sll_hatype != ARPHRD_RAWIP;
      meta.losing = (h.tp_status & TP_STATUS_LOSING) != 0;
      return true;
    }
    hand_back(r);
    const tpacket_block_desc* b = block_at(r, r.block);
    if ((__atomic_load_n(&b->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0)
      return false;
    r.holding = true;
    r.left = b->hdr.bh1.num_pkts;
    r.at = b->hdr.bh1.offset_to_first_pkt;
  }
}

std::uint64_t standin_drops(const standin_ring& ring) {
  tpacket_stats_v3 stats{};
  socklen_t length = sizeof stats;
  // (The kernel's counters, and its mark on the frames, restart at
  // every read.)
  return getsockopt(ring.fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0 ? stats.tp_drops : 0;
}
