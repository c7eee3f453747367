// SPDX-License-Identifier: MIT
#include "lib/wire/nd.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/ip.hpp"

bool decode_nd(std::span<const std::uint8_t> message, nd_message& out) {
  if (message.size() < 24 || (message[0] != kSolicit && message[0] != kAdvert) || message[1] != 0)
    return false;
  out = nd_message{};
  out.type = message[0];
  out.flags = message[4];
  copy_out(out.target, message.data() + 8);
  const std::uint8_t wanted = out.type == kSolicit ? 1 : 2;
  for (std::size_t at = 24; at < message.size();) {
    if (message.size() - at < 2 || message[at + 1] == 0 || message.size() - at < std::size_t{message[at + 1]} * 8) {
      out.options_whole = false;
      break;
    }
    if (message[at] == wanted && message[at + 1] == 1) {
      out.has_mac = true;
      copy_out(out.mac, message.data() + at + 2);
    }
    out.nonce = out.nonce || message[at] == 14;
    at += std::size_t{message[at + 1]} * 8;
  }
  return true;
}

std::size_t build_nd(std::span<std::uint8_t, kNdFrame> out, const nd_fields& f) {
  const std::size_t length = f.nonce ? 40 : 32;
  std::uint8_t* p = out.data();
  std::memset(p, 0, out.size());
  build_ethernet(p, f.to, f.from, kEtherIpv6);
  std::uint8_t* ip = p + kEthernet;
  build_ipv6(ip, length, kProtocolIcmp6, 255, f.source, f.dest);
  std::uint8_t* m = ip + 40;
  m[0] = f.type;
  m[4] = f.type == kAdvert ? f.flags : 0;
  std::memcpy(m + 8, f.target.data(), 16);
  m[24] = f.type == kSolicit ? 1 : 2;
  m[25] = 1;
  std::memcpy(m + 26, f.option.data(), 6);
  if (f.nonce) {
    m[32] = 14;
    m[33] = 1;
    std::memcpy(m + 34, f.nonce_octets.data(), 6);
  }
  put16(m + 2, folded(sum16(m, length, pseudo6_sum(ip + 8, ip + 24, length, kProtocolIcmp6))));
  return kEthernet + 40 + length;
}

ip_address solicited_node(const ip_address& a) {
  ip_address g{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF};
  std::memcpy(g.data() + 13, a.data() + 13, 3);
  return g;
}

mac_address group_mac(const ip_address& group) {
  return {0x33, 0x33, group[12], group[13], group[14], group[15]};
}
