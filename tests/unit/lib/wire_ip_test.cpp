// SPDX-License-Identifier: MIT
// IPv4's and IPv6's headers read only where they are all there, written, and
// their checksums and pseudo-headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "lib/wire/ip.hpp"

TEST(WireIp, HeadersReadOnlyWhenTheyAreThere) {
  const ip_address a = mapped_v4({192, 0, 2, 30});
  const ip_address b = mapped_v4({192, 0, 2, 20});
  std::array<std::uint8_t, 24> v4{};
  build_ipv4(v4.data(), 24, 64, kProtocolUdp, a, b);
  EXPECT_TRUE(ipv4_checksum_ok(v4.data(), 20));
  ipv4_header h;
  ASSERT_TRUE(decode_ipv4(v4, h));
  EXPECT_EQ(h.header, 20U);
  EXPECT_EQ(h.total, 24U);
  EXPECT_EQ(h.ttl, 64);
  EXPECT_EQ(h.protocol, kProtocolUdp);
  EXPECT_EQ(h.source, (ipv4_address{192, 0, 2, 30}));
  EXPECT_EQ(h.fragment, 0U);  // (don't fragment is not a fragment)
  std::array<std::uint8_t, 24> options = v4;
  options[0] = 0x46;
  std::array<std::uint8_t, 24> short_header = v4;
  short_header[0] = 0x44;
  std::array<std::uint8_t, 24> wrong_version = v4;
  wrong_version[0] = 0x65;
  EXPECT_TRUE(decode_ipv4(options, h));
  EXPECT_EQ(h.header, 24U);
  options[0] = 0x47;
  EXPECT_FALSE(decode_ipv4(options, h)) << "a header longer than what came";
  EXPECT_FALSE(decode_ipv4(short_header, h)) << "a header below 20 octets";
  EXPECT_FALSE(decode_ipv4(wrong_version, h));
  EXPECT_FALSE(decode_ipv4(std::span(v4).first(19), h));
  v4[15] ^= 1;
  EXPECT_FALSE(ipv4_checksum_ok(v4.data(), 20));

  std::array<std::uint8_t, 40> v6{};
  build_ipv6(v6.data(), 8, kProtocolTcp, 255, a, b);
  ipv6_header s;
  ASSERT_TRUE(decode_ipv6(v6, s));
  EXPECT_EQ(s.payload, 8U);
  EXPECT_EQ(s.next, kProtocolTcp);
  EXPECT_EQ(s.hop_limit, 255);
  EXPECT_EQ(s.dest, b);
  EXPECT_FALSE(decode_ipv6(std::span(v6).first(39), s));
  v6[0] = 0x40;
  EXPECT_FALSE(decode_ipv6(v6, s));
  // The pseudo-headers' sums, against RFC 768's layout written out.
  const std::uint8_t pseudo[12] = {192, 0, 2, 30, 192, 0, 2, 20, 0, 17, 0, 9};
  EXPECT_EQ(pseudo4_sum(a.data() + 12, b.data() + 12, 9, kProtocolUdp), sum16(pseudo, 12));
  EXPECT_TRUE(ipv4_host_source({192, 0, 2, 1}));
  for (const ipv4_address& m : {ipv4_address{0, 1, 2, 3}, ipv4_address{127, 0, 0, 1}, ipv4_address{224, 0, 0, 251},
                                ipv4_address{240, 0, 0, 1}})
    EXPECT_FALSE(ipv4_host_source(m)) << int{m[0]};
}
