// SPDX-License-Identifier: MIT
// TCP's header read (not where it is short) and written, its checksum right.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "lib/wire/ip.hpp"
#include "lib/wire/tcp.hpp"

using bytes = std::vector<std::uint8_t>;

// Builds a bare 20-octet reset and decodes the same octets, so each field is checked through the
// round trip; the refusal at the top is for one octet less than the header takes.
TEST(WireTcp, HeaderReadAndWritten) {
  tcp_header t;
  EXPECT_FALSE(decode_tcp(bytes(19, 0), t));
  tcp_header r;
  r.source_port = 22;
  r.dest_port = 40000;
  r.seq = 7;
  r.ack = 0x01020304;
  r.flags = kTcpRst | kTcpAck;
  const std::uint8_t src[4] = {192, 0, 2, 20};
  const std::uint8_t dst[4] = {192, 0, 2, 30};
  std::array<std::uint8_t, 20> seg{};
  build_tcp(seg.data(), r, pseudo4_sum(src, dst, 20, kProtocolTcp));
  // With the checksum already in the segment, a sum over it, started from the same pseudo-header,
  // must fold to 0.
  EXPECT_EQ(folded(sum16(seg.data(), 20, pseudo4_sum(src, dst, 20, kProtocolTcp))), 0);
  ASSERT_TRUE(decode_tcp(seg, t));
  EXPECT_EQ(t.source_port, 22);
  EXPECT_EQ(t.dest_port, 40000);
  EXPECT_EQ(t.seq, 7U);
  EXPECT_EQ(t.ack, 0x01020304U);
  EXPECT_EQ(t.header, 20U);
  EXPECT_EQ(t.flags, kTcpRst | kTcpAck);
}
