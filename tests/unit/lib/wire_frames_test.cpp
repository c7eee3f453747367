// SPDX-License-Identifier: MIT
// The wire units' decoders over short, cut and odd headers, and their
// builders read back: Ethernet and its tags, IPv4 and IPv6, TCP, UDP,
// ARP and neighbour discovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "lib/wire/arp.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/ip.hpp"
#include "lib/wire/nd.hpp"
#include "lib/wire/tcp.hpp"
#include "lib/wire/udp.hpp"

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

TEST(WireTcpUdp, HeadersAndChecksums) {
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
  EXPECT_EQ(folded(sum16(seg.data(), 20, pseudo4_sum(src, dst, 20, kProtocolTcp))), 0);
  ASSERT_TRUE(decode_tcp(seg, t));
  EXPECT_EQ(t.source_port, 22);
  EXPECT_EQ(t.dest_port, 40000);
  EXPECT_EQ(t.seq, 7U);
  EXPECT_EQ(t.ack, 0x01020304U);
  EXPECT_EQ(t.header, 20U);
  EXPECT_EQ(t.flags, kTcpRst | kTcpAck);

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
  std::array<std::uint8_t, 14 + 20 + 8 + 3> frame{};
  ASSERT_EQ(build_udp(frame, f, payload), frame.size());
  EXPECT_EQ(build_udp(std::span(frame).first(frame.size() - 1), f, payload), 0U) << "one octet short";
  ASSERT_TRUE(decode_udp(std::span(frame).subspan(34), u));
  EXPECT_EQ(u.length, 11U);
  EXPECT_EQ(folded(sum16(frame.data() + 34, 11, pseudo4_sum(frame.data() + 26, frame.data() + 30, 11, 17))), 0);
  EXPECT_TRUE(ipv4_checksum_ok(frame.data() + 14, 20));
}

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
  for (const std::size_t at : {1U, 3U, 4U, 5U}) {
    std::array<std::uint8_t, kArpFrame> odd = frame;
    odd[14 + at] ^= 0x10;
    EXPECT_FALSE(decode_arp(std::span(odd).subspan(14), b)) << "octet " << at;
  }
}

TEST(WireNd, OptionsWalkedUntilOneIsNotWhole) {
  const mac_address m = {0x02, 0, 0, 0, 0, 0x20};
  auto advert = [](const bytes& options) {
    bytes a(24 + options.size(), 0);
    a[0] = kAdvert;
    a[4] = kSolicitedFlag | kOverrideFlag;
    a[8] = 0x20;
    std::copy(options.begin(), options.end(), a.begin() + 24);
    return a;
  };
  const struct {
    const char* name;
    bytes message;
    bool ok;
    bool whole;
    bool has_mac;
    bool nonce;
  } rows[] = {
      {"no options", advert({}), true, true, false, false},
      {"the target's link-layer address", advert({2, 1, 2, 0, 0, 0, 0, 0x20}), true, true, true, false},
      {"the source's is not the one that counts", advert({1, 1, 2, 0, 0, 0, 0, 0x20}), true, true, false, false},
      {"and a nonce", advert({2, 1, 2, 0, 0, 0, 0, 0x20, 14, 1, 1, 2, 3, 4, 5, 6}), true, true, true, true},
      {"one of length 0 after it", advert({2, 1, 2, 0, 0, 0, 0, 0x20, 14, 0}), true, false, true, false},
      {"one that runs past the message", advert({2, 2, 2, 0, 0, 0, 0, 0x20}), true, false, false, false},
      {"a lone octet after the header", advert({2}), true, false, false, false},
      {"code 1", [&] { bytes a = advert({}); a[1] = 1; return a; }(), false, false, false, false},
      {"a redirect", [&] { bytes a = advert({}); a[0] = 137; return a; }(), false, false, false, false},
      {"23 octets", [&] { bytes a = advert({}); a.pop_back(); return a; }(), false, false, false, false},
  };
  for (const auto& r : rows) {
    nd_message n;
    EXPECT_EQ(decode_nd(r.message, n), r.ok) << r.name;
    if (!r.ok)
      continue;
    EXPECT_EQ(n.type, kAdvert) << r.name;
    EXPECT_EQ(n.flags, kSolicitedFlag | kOverrideFlag) << r.name;
    EXPECT_EQ(n.target[0], 0x20) << r.name;
    EXPECT_EQ(n.options_whole, r.whole) << r.name;
    EXPECT_EQ(n.has_mac, r.has_mac) << r.name;
    if (r.has_mac) {
      EXPECT_EQ(n.mac, m) << r.name;
    }
    EXPECT_EQ(n.nonce, r.nonce) << r.name;
  }
}
