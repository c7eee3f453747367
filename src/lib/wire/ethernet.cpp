// SPDX-License-Identifier: MIT
#include "lib/wire/ethernet.hpp"

#include <cstring>

bool decode_ethernet(std::span<const std::uint8_t> frame, ethernet_header& out) {
  if (frame.size() < kEthernet)
    return false;
  copy_out(out.to, frame.data());
  copy_out(out.from, frame.data() + 6);
  out.type = be16(frame.data() + 12);
  return true;
}

void build_ethernet(std::uint8_t* out, const mac_address& to, const mac_address& from, std::uint16_t type) {
  std::memcpy(out, to.data(), 6);
  std::memcpy(out + 6, from.data(), 6);
  put16(out + 12, type);
}

bool decode_vlan_tags(std::span<const std::uint8_t> frame, std::size_t at, vlan_tags& out) {
  if (frame.size() < at + 2)
    return false;
  std::uint16_t type = be16(frame.data() + at);
  for (int tags = 0; (type == kEtherVlan || type == kEtherQinQ) && tags < kMaxVlanTags; ++tags) {
    if (frame.size() < at + 6)
      return false;
    if (out.vlan < 0)
      out.vlan = be16(frame.data() + at + 2) & 0x0FFF;
    at += 4;
    type = be16(frame.data() + at);
  }
  out.type = type;
  out.body = at + 2;
  return true;
}
