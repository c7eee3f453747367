// SPDX-License-Identifier: MIT
// Ethernet's header and its VLAN tags read: short, cut, nested, too many.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "lib/wire/ethernet.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

const mac_address kFrom = {0x02, 0, 0, 0, 0, 0x30};
const mac_address kTo = {0x02, 0, 0, 0, 0, 0x20};

bytes ethernet_with(std::initializer_list<std::uint8_t> after_addresses) {
  bytes f(12 + after_addresses.size(), 0);
  std::copy(kTo.begin(), kTo.end(), f.begin());
  std::copy(kFrom.begin(), kFrom.end(), f.begin() + 6);
  std::copy(after_addresses.begin(), after_addresses.end(), f.begin() + 12);
  return f;
}

}  // namespace

TEST(WireEthernet, HeaderAndTags) {
  ethernet_header e;
  EXPECT_FALSE(decode_ethernet(bytes(13, 0), e));
  ASSERT_TRUE(decode_ethernet(ethernet_with({0x08, 0x00}), e));
  EXPECT_EQ(e.to, kTo);
  EXPECT_EQ(e.from, kFrom);
  EXPECT_EQ(e.type, kEtherIpv4);
  const struct {
    const char* name;
    bytes frame;
    bool ok;
    std::uint16_t type;
    std::size_t body;
    int vlan;
  } rows[] = {
      {"untagged", ethernet_with({0x86, 0xDD}), true, kEtherIpv6, 14, -1},
      {"802.1Q", ethernet_with({0x81, 0x00, 0x00, 0x2A, 0x08, 0x00}), true, kEtherIpv4, 18, 42},
      {"802.1ad outside 802.1Q: the outer names the VLAN",
       ethernet_with({0x88, 0xA8, 0x00, 0x07, 0x81, 0x00, 0x00, 0x2A, 0x08, 0x06}), true, kEtherArp, 22, 7},
      {"a tag cut short", ethernet_with({0x81, 0x00, 0x00}), false, 0, 0, -1},
      {"the priority bits are not the VLAN", ethernet_with({0x81, 0x00, 0xE0, 0x05, 0x08, 0x00}), true, kEtherIpv4,
       18, 5},
      {"five tags: the fifth left as the type",
       ethernet_with({0x81, 0, 0, 1, 0x81, 0, 0, 2, 0x81, 0, 0, 3, 0x81, 0, 0, 4, 0x81, 0, 0, 5, 0x08, 0}), true,
       kEtherVlan, 30, 1},
  };
  for (const auto& r : rows) {
    vlan_tags t;
    EXPECT_EQ(decode_vlan_tags(r.frame, 12, t), r.ok) << r.name;
    if (!r.ok)
      continue;
    EXPECT_EQ(t.type, r.type) << r.name;
    EXPECT_EQ(t.body, r.body) << r.name;
    EXPECT_EQ(t.vlan, r.vlan) << r.name;
  }
}
