// SPDX-License-Identifier: MIT
// ARP built, padded and read back; what is not ARP for Ethernet and IPv4.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "lib/wire/arp.hpp"

namespace {

// Builds an ARP reply into a padded Ethernet frame, reads it back from past the 14-octet header,
// then cuts and alters it to see it refused.
const mac_address kFrom = {0x02, 0, 0, 0, 0, 0x30};
const mac_address kTo = {0x02, 0, 0, 0, 0, 0x20};

}  // namespace

TEST(WireArp, BuiltAndReadBack) {
  arp_fields a;
  a.op = kArpReply;
  a.to = kTo;
  a.from = kFrom;
  a.sender_mac = kFrom;
  a.sender_ip = {192, 0, 2, 30};
  a.target_mac = kTo;
  a.target_ip = {192, 0, 2, 20};
  std::array<std::uint8_t, kArpFrame> frame{};
  // Filled with non-zero octets, so that a zero in the last one shows build_arp wrote the padding.
  frame.fill(0xAA);
  ASSERT_EQ(build_arp(frame, a), kArpLength);
  EXPECT_EQ(frame[kArpFrame - 1], 0) << "the padding zero";
  std::array<std::uint8_t, kArpLength - 1> small{};
  EXPECT_EQ(build_arp(small, a), 0U);
  arp_fields b;
  ASSERT_TRUE(decode_arp(std::span(frame).subspan(14), b));
  EXPECT_EQ(b.op, kArpReply);
  EXPECT_EQ(b.sender_mac, kFrom);
  EXPECT_EQ(b.sender_ip, a.sender_ip);
  EXPECT_EQ(b.target_mac, kTo);
  EXPECT_EQ(b.target_ip, a.target_ip);
  EXPECT_FALSE(decode_arp(std::span(frame).subspan(14, 27), b)) << "cut";
  // The low octets of the hardware and protocol types, then the two address lengths: flipping 0x10
  // turns 1 into 0x11, 0x0800 into 0x0810, 6 into 0x16 and 4 into 0x14.
  for (const std::size_t at : {1U, 3U, 4U, 5U}) {
    std::array<std::uint8_t, kArpFrame> odd = frame;
    odd[14 + at] ^= 0x10;
    EXPECT_FALSE(decode_arp(std::span(odd).subspan(14), b)) << "octet " << at;
  }
}
