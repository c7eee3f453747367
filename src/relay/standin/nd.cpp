// SPDX-License-Identifier: MIT
#include "relay/standin/nd.hpp"

#include <algorithm>
#include <cstring>

#include "lib/octets.hpp"

namespace {

bool group(const std::uint8_t* a) {
  return a[0] == 0xFF;
}

bool unspecified(const std::uint8_t* a) {
  return std::all_of(a, a + 16, [](std::uint8_t o) { return o == 0; });
}

}  // namespace

nd_fields answer_solicitation(const ip_address& target, const ip_address& asker, const mac_address& asker_mac,
                              const mac_address& own) {
  const bool detection = asker == ip_address{};
  nd_fields n;
  n.type = kAdvert;
  n.to = detection ? kAllNodesMac : asker_mac;
  n.from = own;
  n.source = target;
  n.dest = detection ? kAllNodes : asker;
  n.target = target;
  n.flags = static_cast<std::uint8_t>((detection ? 0 : kSolicitedFlag) | kOverrideFlag);
  n.option = own;
  return n;
}

bool take_nd(const ipv6_header& ip, std::span<const std::uint8_t> message, segment_frame& f) {
  nd_message m;
  if (ip.hop_limit != 255 || !decode_nd(message, m))
    return false;
  const std::uint8_t* source = ip.source.data();
  const std::uint8_t* dest = ip.dest.data();
  if (folded(sum16(message.data(), message.size(), pseudo6_sum(source, dest, message.size(), kProtocolIcmp6))) != 0)
    return false;
  // The options: whole, none of length 0; the link-layer one that
  // counts is the source's in a solicitation, the target's in an
  // advertisement.
  if (group(m.target.data()) || !m.options_whole)
    return false;
  if (m.type == kSolicit && unspecified(source) && (m.has_mac || solicited_node(ip.dest) != ip.dest))
    return false;
  if (m.type == kAdvert && group(dest) && (m.flags & kSolicitedFlag) != 0)
    return false;
  f.kind = m.type == kSolicit ? link_kind::solicit : link_kind::advert;
  f.nd_target = m.target;
  f.nd_flags = m.type == kAdvert ? static_cast<std::uint8_t>(m.flags & 0xE0) : 0;
  f.nd_has_mac = m.has_mac;
  f.nd_mac = m.mac;
  f.nd_nonce = m.nonce;
  return true;
}
