// SPDX-License-Identifier: MIT
// Ethernet's header (IEEE 802.3): its two addresses and its type, and
// the VLAN tags (802.1Q, and 802.1ad outside it) that may come before
// the type of what it carries.  Read with every length checked first,
// and written.  Pure: no I/O.
#ifndef TAMBRISK_WOL_WIRE_ETHERNET_HPP
#define TAMBRISK_WOL_WIRE_ETHERNET_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/octets.hpp"
#include "lib/wake_payload.hpp"

inline constexpr std::uint16_t kEtherIpv4 = 0x0800;
inline constexpr std::uint16_t kEtherArp = 0x0806;
inline constexpr std::uint16_t kEtherIpv6 = 0x86DD;
inline constexpr std::uint16_t kEtherVlan = 0x8100;
inline constexpr std::uint16_t kEtherQinQ = 0x88A8;

struct ethernet_header {
  mac_address to{};
  mac_address from{};
  std::uint16_t type = 0;  // as the header says: a tag's, where the frame is tagged
};

// The first kEthernet octets of `frame`: false where there are fewer.
bool decode_ethernet(std::span<const std::uint8_t> frame, ethernet_header& out);

// Writes the header into the first kEthernet octets of `out`.
void build_ethernet(std::uint8_t* out, const mac_address& to, const mac_address& from, std::uint16_t type);

// The tags from `at` (where a type is) on, four at most: the type of
// what they carry, where it starts, and the outermost tag's VLAN (-1:
// none).
struct vlan_tags {
  std::uint16_t type = 0;
  std::size_t body = 0;
  int vlan = -1;
};
inline constexpr int kMaxVlanTags = 4;

// False where a tag or the type at `at` runs past the frame.
bool decode_vlan_tags(std::span<const std::uint8_t> frame, std::size_t at, vlan_tags& out);

#endif  // TAMBRISK_WOL_WIRE_ETHERNET_HPP
