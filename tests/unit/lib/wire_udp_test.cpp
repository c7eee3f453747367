// SPDX-License-Identifier: MIT
// UDP's header read (not where it is short), and a datagram built whole and
// read back, its checksums right.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "lib/wire/ip.hpp"
#include "lib/wire/udp.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

const mac_address kFrom = {0x02, 0, 0, 0, 0, 0x30};
const mac_address kTo = {0x02, 0, 0, 0, 0, 0x20};

}  // namespace

// A refusal of 7 octets, one less than a UDP header, then one datagram built into a frame of
// exactly its size and checked in place.
TEST(WireUdp, HeaderReadAndADatagramBuilt) {
  udp_header u;
  EXPECT_FALSE(decode_udp(bytes(7, 0), u));
  udp_fields f;
  f.to = kTo;
  f.from = kFrom;
  f.source = mapped_v4({192, 0, 2, 30});
  f.dest = mapped_v4({192, 0, 2, 20});
  f.source_port = 5353;
  f.dest_port = 5353;
  const std::array<std::uint8_t, 3> payload = {1, 2, 3};
  // Ethernet, IPv4, UDP and payload: 45 octets, which build_udp must return.
  std::array<std::uint8_t, 14 + 20 + 8 + 3> frame{};
  ASSERT_EQ(build_udp(frame, f, payload), frame.size());
  EXPECT_EQ(build_udp(std::span(frame).first(frame.size() - 1), f, payload), 0U) << "one octet short";
  ASSERT_TRUE(decode_udp(std::span(frame).subspan(34), u));
  EXPECT_EQ(u.length, 11U);
  // The IPv4 header starts at 14, so its source is at 14 + 12 = 26 and its destination at 14 + 16
  // = 30.
  EXPECT_EQ(folded(sum16(frame.data() + 34, 11, pseudo4_sum(frame.data() + 26, frame.data() + 30, 11, 17))), 0);
  EXPECT_TRUE(ipv4_checksum_ok(frame.data() + 14, 20));
}
