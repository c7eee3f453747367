// SPDX-License-Identifier: MIT
#include "listen/frame_decode.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "lib/wake_match.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/ip.hpp"
#include "lib/wire/udp.hpp"

namespace {

using octets = std::span<const std::uint8_t>;

// What the layers below the wake-up say about it.
struct layers {
  std::size_t search_from = 0;  // the end of the link header
  endpoint link_from, link_to;
  int vlan = -1;
  std::uint16_t ethertype = 0;
  std::size_t network = 0;  // where the network header starts, if any
  bool has_network = false;
  // The carrier's payload: a UDP payload or a 0x0842 body.
  carrier via = carrier::other;
  std::size_t payload_begin = 0, payload_end = 0;
  endpoint net_from, net_to;
  // An ICMP error quotes the start of the datagram that caused it: a
  // wake-up in it is that datagram's, already seen when it came (or
  // this machine's own, when it answers one).
  bool icmp_error = false;
};

constexpr std::uint8_t kIcmp = 1;

// ICMP's error types: destination unreachable, source quench, redirect,
// time exceeded, parameter problem.  ICMPv6 errors are the types below 128.
bool icmp4_error(std::uint8_t type) {
  return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

endpoint mac_endpoint(const std::uint8_t* p) {
  endpoint e;
  e.type = endpoint::kind::mac;
  std::memcpy(e.address.data(), p, 6);
  return e;
}

// VLAN tags from `at` (where an ethertype is) until the ethertype of
// what they carry; they nest (802.1ad outside 802.1Q), and the
// outermost names the VLAN.
bool vlan_layer(octets f, std::size_t at, layers& l) {
  vlan_tags t;
  if (!decode_vlan_tags(f, at, t))
    return false;
  l.vlan = t.vlan;
  l.ethertype = t.type;
  l.network = t.body;
  return true;
}

// Ethernet: destination, source, then tags until the ethertype.
bool ethernet_layer(octets f, layers& l) {
  ethernet_header e;
  if (!decode_ethernet(f, e))
    return false;
  l.link_to = mac_endpoint(e.to.data());
  l.link_from = mac_endpoint(e.from.data());
  l.search_from = kEthernet;
  return vlan_layer(f, 12, l);
}

// Linux cooked captures: the sender's link address only.
bool cooked_layer(octets f, link_type link, layers& l) {
  const bool v2 = link == link_type::linux_sll2;
  const std::size_t header = v2 ? 20 : 16;
  if (f.size() < header)
    return false;
  // Version 1: packet type, link type, address length, address (8),
  // protocol.  Version 2: protocol, reserved, interface index, link
  // type, packet type, address length, address (8).
  // A frame this machine sent (packet type 4, "outgoing") did not
  // arrive: leave it out, as the live capture does.
  constexpr unsigned kOutgoing = 4;
  if ((v2 ? f[10] : be16(f.data())) == kOutgoing)
    return false;
  const std::size_t length = v2 ? f[11] : be16(f.data() + 4);
  if (length == 6)
    l.link_from = mac_endpoint(f.data() + (v2 ? 12 : 6));
  l.search_from = header;
  if (v2) {
    // Version 2 keeps its protocol in front; captures on "any" give the
    // frame without its tag.
    l.ethertype = be16(f.data());
    l.network = header;
    return true;
  }
  // Version 1 keeps a tag where the protocol field is, as in Ethernet.
  return vlan_layer(f, 14, l);
}

void udp_layer(octets f, std::size_t at, std::size_t end, carrier via, layers& l) {
  udp_header udp;
  if (end < at + 8 || end > f.size() || !decode_udp(f.subspan(at, end - at), udp))
    return;
  const std::size_t length = udp.length;
  // A length that claims less than the header is not UDP as sent; one
  // that claims more than arrived is cut to what is here.
  if (length < 8)
    return;
  l.via = via;
  l.net_from.port = udp.source_port;
  l.net_to.port = udp.dest_port;
  l.payload_begin = at + 8;
  l.payload_end = at + length < end ? at + length : end;
}

void ipv4_layer(octets f, layers& l) {
  const std::size_t at = l.network;
  ipv4_header ip;
  if (at > f.size() || !decode_ipv4(f.subspan(at), ip))
    return;
  const std::size_t header = ip.header;
  const std::size_t total = ip.total;
  if (total < header)
    return;
  l.net_from.type = l.net_to.type = endpoint::kind::ipv4;
  std::memcpy(l.net_from.address.data(), ip.source.data(), 4);
  std::memcpy(l.net_to.address.data(), ip.dest.data(), 4);
  l.has_network = true;
  // Only a first fragment starts with the UDP header.
  const bool later_fragment = (ip.fragment & 0x1FFF) != 0;
  if (ip.protocol == kIcmp && !later_fragment && f.size() > at + header)
    l.icmp_error = icmp4_error(f[at + header]);
  if (ip.protocol == kProtocolUdp && !later_fragment) {
    const std::size_t end = at + total < f.size() ? at + total : f.size();
    udp_layer(f, at + header, end, carrier::udp4, l);
  }
}

void ipv6_layer(octets f, layers& l) {
  const std::size_t at = l.network;
  ipv6_header ip;
  if (at > f.size() || !decode_ipv6(f.subspan(at), ip))
    return;
  l.net_from.type = l.net_to.type = endpoint::kind::ipv6;
  l.net_from.address = ip.source;
  l.net_to.address = ip.dest;
  l.has_network = true;
  const std::size_t payload = ip.payload;
  const std::size_t end = at + 40 + payload < f.size() ? at + 40 + payload : f.size();
  std::uint8_t next = ip.next;
  std::size_t header = at + 40;
  // Extension headers a UDP datagram may sit behind: hop-by-hop,
  // routing, destination options, and a fragment header (first only).
  for (int hops = 0; hops < 8; ++hops) {
    if (next == 0 || next == 43 || next == 60) {
      if (end < header + 8)
        return;
      next = f[header];
      header += (static_cast<std::size_t>(f[header + 1]) + 1) * 8;
    } else if (next == 44) {
      if (end < header + 8 || (be16(f.data() + header + 2) & 0xFFF8) != 0)
        return;
      next = f[header];
      header += 8;
    } else {
      break;
    }
  }
  if (next == kProtocolIcmp6 && end > header && header < f.size())
    l.icmp_error = f[header] < 128;
  if (next == kProtocolUdp)
    udp_layer(f, header, end, carrier::udp6, l);
}

bool link_layer(const frame& fr, layers& l) {
  const octets f = fr.octets;
  switch (fr.link) {
    case link_type::ethernet:
      if (!ethernet_layer(f, l))
        return false;
      break;
    case link_type::linux_sll:
    case link_type::linux_sll2:
      if (!cooked_layer(f, fr.link, l))
        return false;
      break;
    case link_type::raw_ip:
    case link_type::ipv4:
    case link_type::ipv6:
      if (f.empty())
        return false;
      l.ethertype = f[0] >> 4 == 6 ? kEtherIpv6 : kEtherIpv4;
      l.search_from = 0;
      l.network = 0;
      break;
    default:
      return false;
  }
  if (fr.vlan >= 0)
    l.vlan = fr.vlan & 0x0FFF;
  return true;
}

void fill(const layers& l, const wake_match& m, octets f, wake_event& e) {
  e = wake_event{};
  e.target = m.target;
  e.vlan = l.vlan;
  const std::size_t wake_end = m.at + kWakeLength;
  const bool in_payload = l.payload_end > l.payload_begin && m.at >= l.payload_begin &&
                          wake_end <= l.payload_end;
  if (in_payload) {
    e.via = l.via;
    if (l.via == carrier::ethernet) {
      e.from = l.link_from;
      e.to = l.link_to;
    } else {
      e.from = l.net_from;
      e.to = l.net_to;
    }
    // The "SecureOn" password: four or six octets right behind.
    const std::size_t left = l.payload_end - wake_end;
    if (left == 4 || left == 6) {
      e.password_length = left;
      std::memcpy(e.password.data(), f.data() + wake_end, left);
    }
    return;
  }
  // Anywhere else: the most the frame says of its ends, the network
  // addresses where there are any, else the link's.
  e.via = carrier::other;
  if (l.has_network) {
    e.from = l.net_from;
    e.to = l.net_to;
    e.from.port = e.to.port = -1;
  } else {
    e.from = l.link_from;
    e.to = l.link_to;
  }
}

}  // namespace

std::size_t decode_wakes(const frame& fr, std::span<wake_event> out) {
  // The common case first: no wake-up anywhere in the frame, and nothing
  // more to decode.  (Searched from its first octet: its layers, and so
  // where a wake-up may begin, are read only for a frame that holds one.)
  const octets f = fr.octets;
  if (out.empty() || !find_wake(f, 0))
    return 0;
  layers l;
  if (!link_layer(fr, l))
    return 0;
  std::optional<wake_match> m = find_wake(f, l.search_from);
  if (!m)
    return 0;

  if (l.ethertype == kEtherIpv4) {
    ipv4_layer(f, l);
  } else if (l.ethertype == kEtherIpv6) {
    ipv6_layer(f, l);
  } else if (l.ethertype == kWakeEthertype) {
    l.via = carrier::ethernet;
    l.payload_begin = l.network;
    l.payload_end = f.size();
  }

  if (l.icmp_error)
    return 0;
  std::size_t count = 0;
  while (m && count < out.size()) {
    fill(l, *m, f, out[count++]);
    m = find_wake(f, m->at + kWakeLength);
  }
  return count;
}
