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

bool decode_nd(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> message, segment_frame& f) {
  if (ip.size() < 40 || message.size() < 24 || ip[7] != 255 || message[1] != 0)
    return false;
  const std::uint8_t type = message[0];
  if (type != kSolicit && type != kAdvert)
    return false;
  const std::uint8_t* source = ip.data() + 8;
  const std::uint8_t* dest = ip.data() + 24;
  if (folded(sum16(message.data(), message.size(), pseudo6_sum(source, dest, message.size(), 58))) != 0)
    return false;
  const std::uint8_t* target = message.data() + 8;
  if (group(target))
    return false;
  // The options: whole, none of length 0; the link-layer one that
  // counts is the source's in a solicitation, the target's in an
  // advertisement.
  const std::uint8_t wanted = type == kSolicit ? 1 : 2;
  bool has_mac = false;
  bool nonce = false;
  mac_address mac{};
  for (std::size_t at = 24; at < message.size();) {
    if (message.size() - at < 2 || message[at + 1] == 0 || message.size() - at < std::size_t{message[at + 1]} * 8)
      return false;
    if (message[at] == wanted && message[at + 1] == 1) {
      has_mac = true;
      copy_out(mac, message.data() + at + 2);
    }
    nonce = nonce || message[at] == 14;
    at += std::size_t{message[at + 1]} * 8;
  }
  ip_address to{};
  copy_out(to, dest);
  if (type == kSolicit && unspecified(source) && (has_mac || solicited_node(to) != to))
    return false;
  if (type == kAdvert && group(dest) && (message[4] & kSolicitedFlag) != 0)
    return false;
  f.kind = type == kSolicit ? link_kind::solicit : link_kind::advert;
  copy_out(f.nd_target, target);
  f.nd_flags = type == kAdvert ? static_cast<std::uint8_t>(message[4] & 0xE0) : 0;
  f.nd_has_mac = has_mac;
  f.nd_mac = mac;
  f.nd_nonce = nonce;
  return true;
}
