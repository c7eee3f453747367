// SPDX-License-Identifier: MIT
#include "lib/nd_build.hpp"

#include <cstring>

#include "lib/octets.hpp"

std::size_t build_nd(std::span<std::uint8_t, kNdFrame> out, const nd_fields& f) {
  const std::size_t length = f.nonce ? 40 : 32;
  std::uint8_t* p = out.data();
  std::memset(p, 0, out.size());
  std::memcpy(p, f.to.data(), 6);
  std::memcpy(p + 6, f.from.data(), 6);
  put16(p + 12, 0x86DD);
  std::uint8_t* ip = p + kEthernet;
  ip[0] = 0x60;
  put16(ip + 4, static_cast<std::uint16_t>(length));
  ip[6] = 58;
  ip[7] = 255;
  std::memcpy(ip + 8, f.source.data(), 16);
  std::memcpy(ip + 24, f.dest.data(), 16);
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
  put16(m + 2, folded(sum16(m, length, pseudo6_sum(ip + 8, ip + 24, length, 58))));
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
