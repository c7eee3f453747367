// SPDX-License-Identifier: MIT
#include "lib/wire/arp.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "lib/wire/ethernet.hpp"

// Reads and writes the 28 octets of an Ethernet and IPv4 ARP message at the same fixed offsets, so
// a field moved in one function must move in the other; decode_arp checks everything before it
// stores anything.
bool decode_arp(std::span<const std::uint8_t> body, arp_fields& f) {
  // Ethernet (1), IPv4 (0x0800), six- and four-octet addresses.
  if (body.size() < 28 || be16(body.data()) != 1 || be16(body.data() + 2) != kEtherIpv4 || body[4] != 6 ||
      body[5] != 4)
    return false;
  f.op = be16(body.data() + 6);
  copy_out(f.sender_mac, body.data() + 8);
  copy_out(f.sender_ip, body.data() + 14);
  copy_out(f.target_mac, body.data() + 18);
  copy_out(f.target_ip, body.data() + 24);
  return true;
}

std::size_t build_arp(std::span<std::uint8_t> out, const arp_fields& f) {
  if (out.size() < kArpLength)
    return 0;
  std::uint8_t* p = out.data();
  // Clears all of `out`, not just the 42 octets used, so a 60-octet buffer ends in zero padding;
  // 42 is returned either way.
  std::memset(p, 0, out.size());
  build_ethernet(p, f.to, f.from, kEtherArp);
  std::uint8_t* a = p + kEthernet;
  put16(a, 1);
  put16(a + 2, kEtherIpv4);
  a[4] = 6;
  a[5] = 4;
  put16(a + 6, f.op);
  std::memcpy(a + 8, f.sender_mac.data(), 6);
  std::memcpy(a + 14, f.sender_ip.data(), 4);
  std::memcpy(a + 18, f.target_mac.data(), 6);
  std::memcpy(a + 24, f.target_ip.data(), 4);
  return kArpLength;
}
