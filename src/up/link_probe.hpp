// SPDX-License-Identifier: MIT
// The link-level probe, for a target on one of this machine's own
// segments when a packet socket can be had (CAP_NET_RAW): an ARP
// request (IPv4) or a neighbour solicitation (IPv6) for its address
// each probe, and every frame on that segment watched for the first one
// from its hardware address (its gratuitous ARP, DHCP, router or
// neighbour solicitation, a report) — the earliest sign that a card is
// awake, often before it answers anything.
#ifndef TAMBRISK_WOL_UP_LINK_PROBE_HPP
#define TAMBRISK_WOL_UP_LINK_PROBE_HPP

#include <linux/filter.h>
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wake_payload.hpp"
#include "up/targets.hpp"

// One segment of a family, or a share of its targets: a packet socket
// bound to its interface, with a filter for those targets' cards, and
// the interface's own addresses for the ARP requests or solicitations.
struct link_segment {
  int family = AF_INET;
  int fd = -1;
  int ifindex = 0;
  std::size_t cards = 0;  // the targets it hears
  int filter_error = 0;   // why the kernel took no filter for it (errno), or 0
  std::array<char, 16> name{};  // the interface's, for the messages
  mac_address own_mac{};
  in_addr own{};
  in_addr network{};
  in_addr mask{};
  in6_addr own6{};  // an IPv6 segment's: its solicitations' source
};

// A segment with more targets than one filter holds has a socket for
// each kMaxFilteredCards of them: 1,024 targets on one segment take 32.
inline constexpr std::size_t kMaxSegments = 40;

struct link_probes {
  std::array<link_segment, kMaxSegments> segments{};
  std::size_t count = 0;
};

// Finds, for each target probed by its answers (not by a port: its own,
// or `port` for all), the segment its address is on (an IPv4 network or
// an IPv6 prefix of an interface that is up, not loopback, or a
// link-local address's interface; only `interface`'s when one is
// named) and opens a packet socket for each such segment.
// `segment_of[i]` is then the target's segment, or -1.  Without the
// privilege for a packet socket, no segment is opened and the targets
// are probed otherwise: not an error.
void open_link_probes(std::span<const up_target> targets, std::uint16_t port, const char* interface,
                      link_probes& out, std::span<int> segment_of);

// The kernel's filter for a segment's socket: ARP (the replies to its
// requests; an IPv6 segment's takes none: `arp` false) and frames from
// the targets' `cards`, nothing else, so that
// a busy segment's other frames (a broadcast storm, a backup's traffic)
// never wake the loop; this machine's own outgoing frames are passed
// over too.  A socket's filter is charged to its memory
// (net.core.optmem_max: 20480 octets on older kernels, which hold no
// more than 79 cards' program): one holds at most kMaxFilteredCards
// cards, and a segment with more has more sockets.  Past that (a caller
// that gives more) every frame passes, and the loop tells them apart as
// before.  Written into `out`; returns its length.
inline constexpr std::size_t kMaxFilteredCards = 32;
inline constexpr std::size_t kMaxLinkFilter = 7 + 5 * kMaxFilteredCards;
inline constexpr std::uint32_t kLinkSnap = 128;  // the headers are all it reads
std::size_t build_link_filter(std::span<const mac_address> cards, bool arp, std::span<sock_filter, kMaxLinkFilter> out);

// Asks the segment who has `address`; false when the frame did not go.
bool send_arp_request(const link_segment& segment, const in_addr& address);

// Solicits `address`'s neighbour at its solicited-node group, from the
// segment's own card and address; false when the frame did not go.
bool send_solicitation(const link_segment& segment, const in6_addr& address);

// What one frame tells.
struct link_frame {
  mac_address source{};        // the Ethernet source
  bool arp_reply_to_us = false;  // an ARP reply to this machine's request
  in_addr arp_sender{};          // whose address that reply is for
  mac_address arp_sender_mac{};  // and the card it says has it
  bool advert = false;           // a neighbour advertisement
  in6_addr advert_target{};      // for that address
  bool advert_has_mac = false;   // with the target's link-layer option
  mac_address advert_mac{};      // naming that card
};

// What a frame says of a target: "arp" for the target's own reply to
// this machine's request, "nd" for its own advertisement of its IPv6
// address, "link" for any other frame from its card, null for nothing.
// A reply or an advertisement for its address from any other card (a
// relay standing in for it while it sleeps, a forger) is not the
// machine: both the card it names and the frame's source must be the
// target's own.
const char* link_sign(const link_frame& f, const up_target& target);

// Reads one frame that came in on the segment without blocking (this
// machine's own are passed over): true with `out` filled; false when
// the frame is nothing to go by.  `more` is false when there was none.
bool read_link_frame(const link_segment& segment, link_frame& out, bool& more);

// The frame's octets, as read (for the tests): the same decision.
bool decode_link_frame(std::span<const std::uint8_t> frame, const link_segment& segment, link_frame& out);

#endif  // TAMBRISK_WOL_UP_LINK_PROBE_HPP
