// SPDX-License-Identifier: MIT
#include "listen/live_ring.hpp"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// 8 blocks of 1 MiB: a frame of any size fits a block, and a burst
// of several thousand frames waits in the ring while one block is read.
constexpr unsigned kBlockSize = 1U << 20;
constexpr unsigned kBlockCount = 8;
constexpr unsigned kFrameSize = 2048;  // a bookkeeping unit in TPACKET_V3
// A block is handed over when full or after this many milliseconds,
// so that a lone wake-up is reported promptly.
constexpr unsigned kBlockTimeoutMs = 20;
// GRE over IPv6 (linux/if_arp.h has it; glibc's net/if_arp.h does not).
constexpr unsigned short kIp6Gre = 823;

tpacket_block_desc* block_at(const live_ring& r, unsigned i) {
  return reinterpret_cast<tpacket_block_desc*>(r.map + static_cast<std::size_t>(i) * r.block_size);
}

void hand_back(live_ring& r) {
  if (!r.holding)
    return;
  __atomic_store_n(&block_at(r, r.block)->hdr.bh1.block_status, TP_STATUS_KERNEL,
                   __ATOMIC_RELEASE);
  r.holding = false;
  r.left = 0;
  r.block = (r.block + 1) % r.block_count;
}

void name_frame(live_ring& r, const interface_entry* e, int index, frame& out) {
  if (e != nullptr) {
    out.interface = std::string_view(e->name.data());
    out.interface_mac = e->has_mac ? &e->mac : nullptr;
    return;
  }
  out.interface = index_name(r.unknown_name, index);
  out.interface_mac = nullptr;
}

next_status next_live(void* self, frame& out, bool /*readable*/) {
  live_ring& r = *static_cast<live_ring*>(self);
  for (;;) {
    if (r.holding && r.left > 0) {
      const auto* h = reinterpret_cast<const tpacket3_hdr*>(r.packet);
      r.packet += h->tp_next_offset;
      --r.left;
      // The kernel puts the frame's link address after the header,
      // aligned as TPACKET_ALIGN does.
      constexpr std::size_t kAlign = TPACKET_ALIGNMENT;
      constexpr std::size_t kAddressAt = (sizeof(tpacket3_hdr) + kAlign - 1) / kAlign * kAlign;
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(
          reinterpret_cast<const std::uint8_t*>(h) + kAddressAt);
      // Frames this machine sends pass the socket too: they did not
      // arrive.  (The kernel leaves them out already where it can.)
      if (ll->sll_pkttype == PACKET_OUTGOING)
        continue;
      if (r.only_index != 0 && ll->sll_ifindex != r.only_index)
        continue;
      // Listening everywhere, a frame that reached a bridge through its
      // port, or a macvlan or VLAN through its lower device, was seen
      // there first: one report per frame, from where it arrived.
      const interface_entry* e = find_interface(*r.interfaces, ll->sll_ifindex);
      if (r.only_index == 0 && e != nullptr && e->upper)
        continue;
      out.octets = {reinterpret_cast<const std::uint8_t*>(h) + h->tp_mac, h->tp_snaplen};
      out.seconds = h->tp_sec;
      out.nanoseconds = h->tp_nsec;
      // Where the card or the driver took a VLAN tag off, the kernel
      // says so beside the frame.
      out.vlan = (h->tp_status & TP_STATUS_VLAN_VALID) != 0
                     ? static_cast<int>(h->hv1.tp_vlan_tci & 0x0FFFU)
                     : -1;
      // Ethernet and loopback frames start with an Ethernet header;
      // tunnels (tun, IP-in-IP, SIT, GRE, WireGuard) and PPP hand over
      // bare IP packets.
      if (ll->sll_hatype == ARPHRD_ETHER || ll->sll_hatype == ARPHRD_LOOPBACK)
        out.link = link_type::ethernet;
      else if (ll->sll_hatype == ARPHRD_NONE || ll->sll_hatype == ARPHRD_RAWIP ||
               ll->sll_hatype == ARPHRD_TUNNEL || ll->sll_hatype == ARPHRD_TUNNEL6 ||
               ll->sll_hatype == ARPHRD_PPP || ll->sll_hatype == ARPHRD_SIT ||
               ll->sll_hatype == ARPHRD_IPGRE || ll->sll_hatype == kIp6Gre)
        out.link = link_type::raw_ip;
      else
        continue;
      name_frame(r, e, ll->sll_ifindex, out);
      return next_status::frame;
    }
    hand_back(r);
    const tpacket_block_desc* b = block_at(r, r.block);
    if ((__atomic_load_n(&b->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0)
      return next_status::wait;
    r.holding = true;
    r.left = b->hdr.bh1.num_pkts;
    r.packet = reinterpret_cast<const std::uint8_t*>(b) + b->hdr.bh1.offset_to_first_pkt;
  }
}

const char* live_error(const void* self) {
  const live_ring& r = *static_cast<const live_ring*>(self);
  return r.error[0] != '\0' ? r.error.data() : "capture failed";
}

// A socket bound to one interface learns of it going down as a pending
// error (ENETDOWN), which poll reports until it is read: reading it
// here is what keeps the loop from spinning.  The kernel takes the
// socket off the interface while it is down and puts it back when it
// comes up, so a link that goes down is waited for.  An interface that
// is deleted (or moved to another namespace) leaves the socket bound to
// nothing, for good, and says nothing more (it was down first): the
// binding is looked at every second, and a lost one ends the capture,
// so that a supervisor can start it again once the interface is back.
next_status live_check(void* self) {
  live_ring& r = *static_cast<live_ring*>(self);
  // Names and addresses as they are now.
  follow_interfaces(*r.interfaces);
  int pending = 0;
  socklen_t length = sizeof pending;
  (void)getsockopt(r.fd, SOL_SOCKET, SO_ERROR, &pending, &length);
  if (r.only_index == 0)
    return next_status::wait;
  sockaddr_ll bound{};
  socklen_t bound_length = sizeof bound;
  if (getsockname(r.fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0 &&
      bound.sll_ifindex == r.only_index)
    return next_status::wait;
  (void)std::snprintf(r.error.data(), r.error.size(), "%s",
                      "the interface is gone (deleted, or moved to another network namespace)");
  return next_status::failed;
}

std::uint64_t live_dropped(void* self) {
  live_ring& r = *static_cast<live_ring*>(self);
  tpacket_stats_v3 stats{};
  socklen_t length = sizeof stats;
  // The kernel's counters restart at every read.
  if (getsockopt(r.fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0)
    r.dropped += stats.tp_drops;
  return r.dropped;
}

// A wake-up is 102 octets, after the link header: every shorter frame
// (most of a link's traffic: acknowledgements, ARP, the 60-octet
// minimum) is dropped by the kernel before it is copied into the ring.
// Ethernet and loopback frames carry a 14-octet header (a VLAN tag the
// card took off is not in the length); tunnels carry bare IP.
bool attach_length_filter(int fd) {
  constexpr std::uint32_t kWake = 102;
  constexpr std::uint32_t kEthernetHeader = 14;
  static const sock_filter program[] = {
      /* 0 */ {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_HATYPE)},
      /* 1 */ {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, ARPHRD_ETHER},     // to 3
      /* 2 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 2, ARPHRD_LOOPBACK},  // to 3, or 5
      /* 3 */ {BPF_LD | BPF_W | BPF_LEN, 0, 0, 0},
      /* 4 */ {BPF_JMP | BPF_JGE | BPF_K, 2, 3, kEthernetHeader + kWake},  // to 7, or 8
      /* 5 */ {BPF_LD | BPF_W | BPF_LEN, 0, 0, 0},
      /* 6 */ {BPF_JMP | BPF_JGE | BPF_K, 0, 1, kWake},  // to 7, or 8
      /* 7 */ {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFFU},    // the whole frame
      /* 8 */ {BPF_RET | BPF_K, 0, 0, 0},              // nothing
  };
  const sock_fprog prog{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                        const_cast<sock_filter*>(program)};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

}  // namespace

live_open open_live_ring(live_ring& r, int index, interface_table& interfaces) {
  r.interfaces = &interfaces;
  r.only_index = index;
  // Protocol 0 receives nothing until bind() below names the interface,
  // so no frame of another interface slips in meanwhile.
  r.fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (r.fd < 0)
    return errno == EPERM || errno == EACCES ? live_open::no_privilege : live_open::failed;

  // Before bind: no frame reaches the socket unfiltered.
  if (!attach_length_filter(r.fd))
    return live_open::failed;

  const int version = TPACKET_V3;
  if (setsockopt(r.fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0)
    return live_open::failed;
  // Older kernels lack it; next_live() skips outgoing frames anyway.
  const int ignore = 1;
  (void)setsockopt(r.fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);

  tpacket_req3 request{};
  request.tp_block_size = kBlockSize;
  request.tp_block_nr = kBlockCount;
  request.tp_frame_size = kFrameSize;
  request.tp_frame_nr = kBlockSize / kFrameSize * kBlockCount;
  request.tp_retire_blk_tov = kBlockTimeoutMs;
  if (setsockopt(r.fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0)
    return live_open::failed;
  r.block_size = kBlockSize;
  r.block_count = kBlockCount;
  r.map_size = static_cast<std::size_t>(kBlockSize) * kBlockCount;
  void* map = mmap(nullptr, r.map_size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
  if (map == MAP_FAILED) {
    r.map_size = 0;
    return live_open::failed;
  }
  r.map = static_cast<std::uint8_t*>(map);

  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = index;
  if (bind(r.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return live_open::failed;
  return live_open::ok;
}

void close_live_ring(live_ring& r) {
  if (r.map != nullptr)
    (void)munmap(r.map, r.map_size);
  if (r.fd >= 0)
    (void)close(r.fd);
  r.map = nullptr;
  r.fd = -1;
}

frame_source live_source(live_ring& ring) {
  frame_source s;
  s.self = &ring;
  s.next = next_live;
  s.wait_fd = ring.fd;
  s.error = live_error;
  s.dropped = live_dropped;
  s.check = live_check;
  s.check_ms = ring.only_index != 0 ? 1000 : -1;
  s.aux_fd = ring.interfaces->netlink_fd;
  return s;
}
