// SPDX-License-Identifier: MIT
// Wake on demand's parts that need no network: the policy's stand-in
// words, the frames it reads and writes, and when it stands in, for
// whom, and what it does with each frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <linux/if_ether.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "relay/policy/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/standin/state.hpp"
#include "lib/wire/arp.hpp"
#include "relay/standin/frame.hpp"
#include "lib/wire/ip.hpp"
#include "relay/standin/nd.hpp"
#include "relay/standin/route.hpp"
#include "relay/standin/socket.hpp"
#include "lib/wire/udp.hpp"
#include "unit/lib/bpf_run.hpp"  // (from tests/)
#include "relay/standin/tcp.hpp"
#include "relay/relay_state.hpp"
#include "relay/files/learnt_file.hpp"
#include "relay/files/metrics.hpp"
#include "relay/files/state_files.hpp"
#include "relay/files/state_lock.hpp"
#include "relay/files/status_show.hpp"
#include "relay/files/status.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
const mac_address kTarget = {0x02, 0, 0, 0, 0, 0x20};
const mac_address kClient = {0x02, 0, 0, 0, 0, 0x30};
const mac_address kOther = {0x02, 0, 0, 0, 0, 0x66};
const mac_address kOwn = {0x5A, 0x77, 0, 0, 0, 0x01};
const mac_address kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const ipv4_address kAddress = {192, 0, 2, 20};
const ipv4_address kClientIp = {192, 0, 2, 30};

ip_address v6(const char* text) {
  ip_address a{};
  EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
  return a;
}

relay_policy read(const std::string& text) {
  relay_policy p;
  config_error e;
  EXPECT_TRUE(parse_policy(text, "", "/etc/ethers", p, e)) << e.line << ": " << e.cause.data();
  return p;
}

std::string written(const relay_policy& p) {
  std::array<char, 4096> out{};
  (void)format_policy(p, out.data(), out.size());
  return out.data();
}

TEST(StandinPolicy, ReadsAndWritesBack) {
  const relay_policy p = read(
      "listen 0.0.0.0:9\nallow 192.0.2.0/24\n"
      "target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22,445 wake-from 192.0.2.0/25 "
      "wake-from 198.51.100.0/24 on wg0 names NAS.local,nas-2.Local\n"
      "target 02:00:00:00:00:21 interface br0\n"
      "asleep-after 90\nlimit answer 7 70\n");
  ASSERT_EQ(p.target_count, 2U);
  const standin_rule& r = p.targets[0].standin;
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.address, kAddress);
  ASSERT_EQ(r.port_count, 2U);
  EXPECT_EQ(r.ports[0], 22);
  EXPECT_EQ(r.ports[1], 445);
  EXPECT_EQ(r.from_count, 2U);
  EXPECT_STREQ(r.from[1].on.data(), "wg0");
  ASSERT_EQ(r.name_count, 2U);
  EXPECT_STREQ(r.names[0].data(), "nas.local");
  EXPECT_STREQ(r.names[1].data(), "nas-2.local");
  // 63 octets are a name's most.
  const std::string longest = std::string(57, 'n') + ".local";
  EXPECT_STREQ(read("target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22 names " + longest + "\n")
                   .targets[0]
                   .standin.names[0]
                   .data(),
               longest.c_str());
  EXPECT_FALSE(p.targets[1].standin.on);
  const std::string out = written(p);
  EXPECT_EQ(out,
            "listen 0.0.0.0:9\nallow 192.0.2.0/24\n"
            "target 02:00:00:00:00:20 interface br0 form udp stand-in 192.0.2.20 ports 22,445 wake-from "
            "192.0.2.0/25 wake-from 198.51.100.0/24 on wg0 names nas.local,nas-2.local\n"
            "target 02:00:00:00:00:21 interface br0 form udp\n"
            "limit source 10 30\nlimit target 10 30\nlimit global 50 600\n"
            "limit key 10 30\nlimit password 5 6\nsource-prefix6 64\nwindow 30\n"
            "limit answer 7 70\nasleep-after 90\n");
  EXPECT_EQ(written(read(out)), out);
  // Without a stand-in target its settings are not written: a policy
  // without wake on demand reads back as it always has.
  EXPECT_EQ(written(read("listen 0.0.0.0:9\ntarget 02:00:00:00:00:21 interface br0\nasleep-after 5\n"))
                .find("asleep-after"),
            std::string::npos);
}

TEST(StandinPolicy, BadWords) {
  const std::string kAddr =
      ": the target's own IPv4 address (not 0.0.0.0, a broadcast, multicast or loopback one), then at most 4 of "
      "its IPv6 addresses, separated by commas (192.0.2.20,2001:db8::20)";
  const std::string kPorts = ": TCP ports from 1 to 65535 separated by commas (22,445), at most 16";
  const std::string kNames =
      ": host names in .local (nas.local), separated by commas, each once and of at most 63 octets, at most 4";
  const std::string t = "listen 0.0.0.0:9\ntarget 02:00:00:00:00:20 interface br0 ";
  const struct {
    std::string text;
    std::size_t line;
    std::string cause;
  } cases[] = {
      {t + "stand-in 192.0.2.20\n", 2, "stand-in needs ports (the TCP ports whose connections wake the target)"},
      {t + "ports 22\n", 2, "ports, wake-from and names need stand-in ADDRESS (the target's IPv4 address)"},
      {t + "wake-from 192.0.2.0/24\n", 2,
       "ports, wake-from and names need stand-in ADDRESS (the target's IPv4 address)"},
      {t + "names nas.local\n", 2, "ports, wake-from and names need stand-in ADDRESS (the target's IPv4 address)"},
      {t + "stand-in 192.0.2.20 ports 22 names nas\n", 2, "names nas" + kNames},
      {t + "stand-in 192.0.2.20 ports 22 names nas.example.org\n", 2, "names nas.example.org" + kNames},
      {t + "stand-in 192.0.2.20 ports 22 names .local\n", 2, "names .local" + kNames},
      {t + "stand-in 192.0.2.20 ports 22 names nas..local\n", 2, "names nas..local" + kNames},
      {t + "stand-in 192.0.2.20 ports 22 names nas_1.local\n", 2, "names nas_1.local" + kNames},
      {t + "stand-in 192.0.2.20 ports 22 names nas.local,\n", 2, "names nas.local," + kNames},
      {t + "stand-in 192.0.2.20 ports 22 names nas.local,NAS.local\n", 2, "names nas.local,NAS.local" + kNames},
      {t + "stand-in 192.0.2.20 ports 22 names a.local,b.local,c.local,d.local,e.local\n", 2,
       "names a.local,b.local,c.local,d.local,e.local" + kNames},
      // (64 octets: shown as the first 63, as any word is.)
      {t + "stand-in 192.0.2.20 ports 22 names " + std::string(58, 'n') + ".local\n", 2,
       "names " + std::string(58, 'n') + ".loca" + kNames},
      {t + "stand-in 2001:db8::20 ports 22\n", 2, "stand-in 2001:db8::20" + kAddr},
      {t + "stand-in 0.0.0.0 ports 22\n", 2, "stand-in 0.0.0.0" + kAddr},
      {t + "stand-in 127.0.0.1 ports 22\n", 2, "stand-in 127.0.0.1" + kAddr},
      {t + "stand-in 224.0.0.1 ports 22\n", 2, "stand-in 224.0.0.1" + kAddr},
      {t + "stand-in 255.255.255.255 ports 22\n", 2, "stand-in 255.255.255.255" + kAddr},
      {t + "stand-in 192.0.2.20/24 ports 22\n", 2, "stand-in 192.0.2.20/24" + kAddr},
      {t + "stand-in 192.0.2.20 ports 0\n", 2, "ports 0" + kPorts},
      {t + "stand-in 192.0.2.20 ports 65536\n", 2, "ports 65536" + kPorts},
      {t + "stand-in 192.0.2.20 ports 22,\n", 2, "ports 22," + kPorts},
      {t + "stand-in 192.0.2.20 ports 22,,445\n", 2, "ports 22,,445" + kPorts},
      {t + "stand-in 192.0.2.20 ports 22,22\n", 2, "ports 22,22" + kPorts},
      {t + "stand-in 192.0.2.20 ports ssh\n", 2, "ports ssh" + kPorts},
      {t + "stand-in 192.0.2.20 ports 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n", 2,
       "ports 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17" + kPorts},
      {t + "stand-in 192.0.2.20 ports 22 stand-in 192.0.2.21\n", 2, "stand-in given twice in one target"},
      {t + "stand-in 192.0.2.20 ports 22 wake-from 2001:db8::1/32\n", 2,
       "wake-from 2001:db8::1/32: an IPv4 or IPv6 network (ADDRESS/PREFIX, host bits zero)"},
      {t + "stand-in 192.0.2.20 ports 22 wake-from 192.0.2.1/24\n", 2,
       "wake-from 192.0.2.1/24: an IPv4 or IPv6 network (ADDRESS/PREFIX, host bits zero)"},
      {t + "stand-in 192.0.2.20,192.0.2.21 ports 22\n", 2, "stand-in 192.0.2.20,192.0.2.21" + kAddr},
      {t + "stand-in 192.0.2.20,::ffff:192.0.2.21 ports 22\n", 2, "stand-in 192.0.2.20,::ffff:192.0.2.21" + kAddr},
      {t + "stand-in 192.0.2.20,ff02::1 ports 22\n", 2, "stand-in 192.0.2.20,ff02::1" + kAddr},
      {t + "stand-in 192.0.2.20,:: ports 22\n", 2, "stand-in 192.0.2.20,::" + kAddr},
      {t + "stand-in 192.0.2.20,::1 ports 22\n", 2, "stand-in 192.0.2.20,::1" + kAddr},
      {t + "stand-in 192.0.2.20,2001:db8::20/64 ports 22\n", 2, "stand-in 192.0.2.20,2001:db8::20/64" + kAddr},
      {t + "stand-in 192.0.2.20,2001:db8::20,2001:db8::20 ports 22\n", 2,
       "stand-in 192.0.2.20,2001:db8::20,2001:db8::20" + kAddr},
      {t + "stand-in 192.0.2.20,2001:db8::20, ports 22\n", 2, "stand-in 192.0.2.20,2001:db8::20," + kAddr},
      {t + "stand-in 192.0.2.20,fe80::1,fe80::2,fe80::3,fe80::4,fe80::5 ports 22\n", 2,
       "stand-in 192.0.2.20,fe80::1,fe80::2,fe80::3,fe80::4,fe80::5" + kAddr},
      {t + "stand-in 192.0.2.20,2001:db8::20 ports 22\ntarget 02:00:00:00:00:21 interface br1 stand-in "
           "192.0.2.21,fe80::1,2001:db8::20 ports 80\n",
       3, "stand-in 2001:db8::20: already the address of the target on line 2"},
      {t + "stand-in 192.0.2.20 ports 22 vlan 12\n", 2,
       "stand-in: not for a target on a VLAN of a trunk (the relay hears no tagged frame)"},
      {t + "stand-in 192.0.2.20 ports 22\ntarget 02:00:00:00:00:21 interface br1 stand-in 192.0.2.20 ports 80\n",
       3, "stand-in 192.0.2.20: already the address of the target on line 2"},
      {"asleep-after 0\n", 1, "asleep-after SECONDS (1 to 86400)"},
      {"asleep-after 86401\n", 1, "asleep-after SECONDS (1 to 86400)"},
      {"limit answer 0 10\n", 1,
       "limit source|target|global|key|password|answer BURST PER-MINUTE (whole numbers, 1 or more)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    relay_policy p;
    config_error e;
    EXPECT_FALSE(parse_policy(c.text, "", "/etc/ethers", p, e));
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(std::string(e.cause.data()), c.cause);
  }
}

// --- Frames -------------------------------------------------------------

bytes arp_frame(std::uint16_t op, const mac_address& from, const mac_address& sender, const ipv4_address& sip,
                const ipv4_address& tip) {
  std::array<std::uint8_t, kArpFrame> f{};
  arp_fields a;
  a.op = op;
  a.to = kBroadcast;
  a.from = from;
  a.sender_mac = sender;
  a.sender_ip = sip;
  a.target_ip = tip;
  build_arp(f, a);
  return {f.begin(), f.end()};
}

// Ethernet to the stand-in, IPv4 (header of `ihl` words, options zero),
// TCP from 192.0.2.30:40000 to 192.0.2.20:`port`.
// The IPv4 header's checksum, and the TCP segment's where all of it is
// in the frame, made right after the octets were set.
bytes& checksummed(bytes& f) {
  auto sum = [](const std::uint8_t* p, std::size_t n, std::uint32_t s) {
    for (std::size_t i = 0; i + 1 < n; i += 2)
      s += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    if (n % 2 != 0)
      s += static_cast<std::uint32_t>(p[n - 1]) << 8;
    while (s >> 16 != 0)
      s = (s & 0xFFFF) + (s >> 16);
    return static_cast<std::uint16_t>(~s);
  };
  std::uint8_t* ip = f.data() + 14;
  const std::size_t header = (ip[0] & 0x0FU) * 4U;
  const std::size_t total = static_cast<std::size_t>(ip[2] << 8 | ip[3]);
  ip[10] = ip[11] = 0;
  const std::uint16_t c = sum(ip, header, 0);
  ip[10] = static_cast<std::uint8_t>(c >> 8);
  ip[11] = static_cast<std::uint8_t>(c);
  if (f.size() >= 14 + total && total >= header + 20) {
    std::uint8_t* tcp = ip + header;
    const std::size_t n = total - header;
    tcp[16] = tcp[17] = 0;
    const std::uint8_t pseudo[12] = {ip[12], ip[13], ip[14], ip[15], ip[16], ip[17], ip[18], ip[19],
                                     0, 6, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    const std::uint16_t t = sum(tcp, n, static_cast<std::uint16_t>(~sum(pseudo, 12, 0)));
    tcp[16] = static_cast<std::uint8_t>(t >> 8);
    tcp[17] = static_cast<std::uint8_t>(t);
  }
  return f;
}

bytes syn_frame(std::uint16_t port, std::uint8_t flags = 0x02, std::uint8_t ihl = 5, std::uint16_t fragment = 0) {
  const std::size_t header = ihl * 4U;
  const std::size_t total = header + 20;
  bytes f(14 + total, 0);
  for (std::size_t i = 0; i < 6; ++i) {
    f[i] = kOwn[i];
    f[6 + i] = kClient[i];
  }
  f[12] = 0x08;
  std::uint8_t* ip = f.data() + 14;
  ip[0] = static_cast<std::uint8_t>(0x40 | ihl);
  ip[2] = static_cast<std::uint8_t>(total >> 8);
  ip[3] = static_cast<std::uint8_t>(total);
  ip[6] = static_cast<std::uint8_t>(fragment >> 8);
  ip[7] = static_cast<std::uint8_t>(fragment);
  ip[8] = 64;
  ip[9] = 6;
  for (std::size_t i = 0; i < 4; ++i) {
    ip[12 + i] = kClientIp[i];
    ip[16 + i] = kAddress[i];
  }
  std::uint8_t* tcp = ip + header;
  tcp[0] = 40000 >> 8;
  tcp[1] = 40000 & 0xFF;
  tcp[2] = static_cast<std::uint8_t>(port >> 8);
  tcp[3] = static_cast<std::uint8_t>(port);
  tcp[12] = 5 << 4;
  tcp[13] = flags;
  return checksummed(f);
}

TEST(StandinFrame, Decodes) {
  const bytes arp = arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress);
  segment_frame f = decode_segment_frame(arp);
  EXPECT_EQ(f.kind, link_kind::arp);
  EXPECT_EQ(f.op, kArpRequest);
  EXPECT_EQ(f.from, kClient);
  EXPECT_EQ(f.to, kBroadcast);
  EXPECT_EQ(f.sender_mac, kClient);
  EXPECT_EQ(f.sender_ip, kClientIp);
  EXPECT_EQ(f.target_ip, kAddress);

  f = decode_segment_frame(syn_frame(445));
  EXPECT_EQ(f.kind, link_kind::tcp_syn);
  EXPECT_EQ(f.source_ip, mapped_v4(kClientIp));
  EXPECT_EQ(f.dest_ip, mapped_v4(kAddress));
  EXPECT_EQ(f.source_port, 40000);
  EXPECT_EQ(f.dest_port, 445);
  // Options in the IPv4 header: the TCP header starts after them.
  f = decode_segment_frame(syn_frame(22, 0x02, 7));
  EXPECT_EQ(f.kind, link_kind::tcp_syn);
  EXPECT_EQ(f.dest_port, 22);
  // A long SYN (options, Fast Open data) as the socket's snap length
  // cuts it: 200 octets said, 128 read.  Its header is all it takes.
  bytes long_syn = syn_frame(22);
  long_syn[14 + 2] = 0;
  long_syn[14 + 3] = 200 - 14;
  long_syn.resize(128);
  f = decode_segment_frame(checksummed(long_syn), 200);
  EXPECT_EQ(f.kind, link_kind::tcp_syn);
  EXPECT_EQ(f.dest_port, 22);
  // SYN and FIN: one more in sequence space.
  EXPECT_TRUE(decode_segment_frame(syn_frame(22, 0x03)).fin);
  // Sent by this host, its checksum still the card's to fill in: taken.
  bytes partial = syn_frame(22);
  partial[14 + 20 + 16] ^= 0x55;
  EXPECT_EQ(decode_segment_frame(partial, 0, true).kind, link_kind::tcp_syn);

  const struct {
    const char* name;
    bytes frame;
  } others[] = {
      {"ARP one octet short", bytes(arp.begin(), arp.begin() + 14 + 27)},
      {"SYN with ACK", syn_frame(22, 0x12)},
      {"ACK alone", syn_frame(22, 0x10)},
      {"a later fragment", syn_frame(22, 0x02, 5, 3)},
      {"a header shorter than 20", syn_frame(22, 0x02, 4)},
      {"the TCP header one octet short", [] {
         bytes cut = syn_frame(22);
         cut.pop_back();
         return cut;
       }()},
      {"Ethernet alone", bytes(arp.begin(), arp.begin() + 14)},
      {"nothing", bytes{}},
      // What Linux itself would drop before TCP answers it.
      {"SYN with RST", syn_frame(22, 0x06)},
      {"a first fragment (more to come)", syn_frame(22, 0x02, 5, 0x2000)},
      {"a bad TCP checksum", [] {
         bytes bad = syn_frame(22);
         bad[14 + 20 + 16] ^= 0x55;
         return bad;
       }()},
      {"a bad IPv4 header checksum", [] {
         bytes bad = syn_frame(22);
         bad[14 + 10] ^= 0x55;
         return bad;
       }()},
      {"a total length past the frame", [] {
         bytes longer = syn_frame(22);
         longer[14 + 3] = 40 + 100;
         return checksummed(longer);
       }()},
      {"from 0.0.0.0", [] {
         bytes g = syn_frame(22);
         g[14 + 12] = g[14 + 13] = g[14 + 14] = g[14 + 15] = 0;
         return checksummed(g);
       }()},
      {"from 127.0.0.1", [] {
         bytes g = syn_frame(22);
         g[14 + 12] = 127, g[14 + 13] = 0, g[14 + 14] = 0, g[14 + 15] = 1;
         return checksummed(g);
       }()},
      {"from 224.0.0.1", [] {
         bytes g = syn_frame(22);
         g[14 + 12] = 224, g[14 + 13] = 0, g[14 + 14] = 0, g[14 + 15] = 1;
         return checksummed(g);
       }()},
      {"from 255.255.255.255", [] {
         bytes g = syn_frame(22);
         g[14 + 12] = g[14 + 13] = g[14 + 14] = g[14 + 15] = 255;
         return checksummed(g);
       }()},
  };
  for (const auto& o : others)
    EXPECT_EQ(decode_segment_frame(o.frame).kind, link_kind::other) << o.name;
  // The IPv4 total length says where TCP ends, not the frame's padding.
  bytes short_total = syn_frame(22);
  short_total[14 + 3] = 20 + 19;
  short_total.resize(short_total.size() + 10);
  EXPECT_EQ(decode_segment_frame(short_total).kind, link_kind::other);
  // ARP for another hardware or protocol type.
  bytes token_ring = arp;
  token_ring[14 + 1] = 6;
  EXPECT_EQ(decode_segment_frame(token_ring).kind, link_kind::other);
  bytes ipv6_arp = arp;
  ipv6_arp[14 + 2] = 0x86;
  EXPECT_EQ(decode_segment_frame(ipv6_arp).kind, link_kind::other);
  bytes long_addresses = arp;
  long_addresses[14 + 4] = 8;
  EXPECT_EQ(decode_segment_frame(long_addresses).kind, link_kind::other);
  bytes long_ips = arp;
  long_ips[14 + 5] = 16;
  EXPECT_EQ(decode_segment_frame(long_ips).kind, link_kind::other);
}

// IPv4 options as the kernel takes them: a SYN that carries a source
// route or a list it refuses is no connection attempt; one with options
// it takes is read as if it had none.  (Each list padded with EOL to a
// whole word.)
TEST(StandinFrame, IpOptionsAsLinuxTakesThem) {
  using v = ipv4_options_verdict;
  const auto syn_with = [](const bytes& options) {
    const std::uint8_t words = static_cast<std::uint8_t>(5 + (options.size() + 3) / 4);
    bytes f = syn_frame(22, 0x02, words);
    std::copy(options.begin(), options.end(), f.begin() + 14 + 20);
    return checksummed(f);
  };
  const struct {
    const char* name;
    bytes options;
    v want;
  } rows[] = {
      {"none", {}, v::taken},
      {"NOPs, then EOL", {1, 1, 1, 0}, v::taken},
      {"EOL, then anything (padding, never read)", {0, 131, 0xFF, 0xFF}, v::taken},
      {"a timestamp (ping -T tsonly)", {68, 12, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, v::taken},
      {"a timestamp, full, counting its overflow", {68, 8, 9, 0x10, 0, 0, 0, 0}, v::taken},
      {"a timestamp with addresses", {68, 12, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0}, v::taken},
      {"a timestamp of another flag (the kernel passes it over)", {68, 8, 5, 2, 0, 0, 0, 0}, v::taken},
      {"a record route", {7, 7, 4, 0, 0, 0, 0, 1}, v::taken},
      {"a record route, full", {7, 7, 8, 198, 51, 100, 1, 1}, v::taken},
      {"a router alert", {148, 4, 0, 0}, v::taken},
      {"a kind the kernel does not know (security, RFC 1108)", {130, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, v::taken},
      {"NOP before a router alert", {1, 148, 4, 0, 0}, v::taken},
      {"a loose source route", {131, 7, 4, 198, 51, 100, 1, 0}, v::source_routed},
      {"a strict source route", {137, 7, 4, 198, 51, 100, 1, 0}, v::source_routed},
      {"a loose source route, all of it used", {131, 7, 8, 198, 51, 100, 1, 0}, v::source_routed},
      {"a source route behind a timestamp", {68, 8, 5, 0, 0, 0, 0, 0, 131, 7, 4, 198, 51, 100, 1, 0},
       v::source_routed},
      {"a source route whose pointer is below 4", {131, 7, 3, 198, 51, 100, 1, 0}, v::malformed},
      {"two source routes", {131, 7, 4, 198, 51, 100, 1, 137, 7, 4, 198, 51, 100, 1}, v::malformed},
      {"two record routes", {7, 3, 4, 7, 3, 4, 0, 0}, v::malformed},
      {"two timestamps", {68, 4, 5, 0, 68, 4, 5, 0}, v::malformed},
      {"a timestamp of 3 octets", {68, 3, 5, 0}, v::malformed},
      {"a timestamp whose pointer is below 5", {68, 8, 4, 0, 0, 0, 0, 0}, v::malformed},
      {"a timestamp with no room for its stamp", {68, 7, 5, 0, 0, 0, 0, 0}, v::malformed},
      {"a timestamp with no room for its address", {68, 8, 5, 1, 0, 0, 0, 0}, v::malformed},
      {"a timestamp full, its overflow at 15", {68, 8, 9, 0xF0, 0, 0, 0, 0}, v::malformed},
      {"a record route with no room for an address", {7, 6, 4, 0, 0, 0, 0, 0}, v::malformed},
      {"a router alert of 3 octets", {148, 3, 0, 0}, v::malformed},
      {"a security label (CIPSO: none set up)", {134, 8, 0, 0, 0, 1, 0, 0}, v::malformed},
      {"an option of length 1", {7, 1, 0, 0}, v::malformed},
      {"an option of length 0", {130, 0, 0, 0}, v::malformed},
      {"an option that runs past the header", {130, 40, 0, 0}, v::malformed},
      {"a kind alone at the header's end", {1, 1, 1, 130}, v::malformed},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(read_ipv4_options(r.options), r.want) << r.name;
    const bytes f = syn_with(r.options);
    EXPECT_EQ(decode_segment_frame(f).kind, r.want == v::taken ? link_kind::tcp_syn : link_kind::other) << r.name;
    // (A tunnel's packet, IP alone, under the same rules.)
    EXPECT_EQ(decode_routed_packet(bytes(f.begin() + 14, f.end())).kind,
              r.want == v::taken ? link_kind::tcp_syn : link_kind::other)
        << r.name;
  }
}

// The busy link's shortcut: a frame taken for a plain datagram (read no
// further than its card) is one the whole decoding takes for `other`;
// anything it may take for more is not one.
TEST(StandinFrame, PlainDatagramsAreOnlyThoseThatComeToNothing) {
  const auto udp = [](std::uint16_t port, std::uint8_t ihl = 5) {
    bytes f = syn_frame(0, 0x02, ihl);
    f[14 + 9] = 17;
    f[14 + ihl * 4U + 2] = static_cast<std::uint8_t>(port >> 8);
    f[14 + ihl * 4U + 3] = static_cast<std::uint8_t>(port);
    return f;
  };
  const auto with = [](bytes f, std::size_t at, std::uint8_t octet) {
    f[at] = octet;
    return f;
  };
  const struct {
    const char* name;
    bytes frame;
    bool plain;
  } rows[] = {
      {"UDP to a port of no names", udp(5000), true},
      {"UDP to multicast DNS", udp(5353), false},
      {"UDP to LLMNR", udp(5355), false},
      // (Options in the header: the port read after them, where the
      // header's first 20 octets would give port 0.)
      {"UDP to multicast DNS behind options", udp(5353, 7), false},
      {"UDP to a port of no names behind options", udp(5000, 7), true},
      {"ICMP", with(syn_frame(0), 14 + 9, 1), true},
      {"TCP", syn_frame(22), false},
      {"UDP, its port cut off", [&] {
         bytes cut = udp(5000);
         cut.resize(14 + 20 + 3);
         return cut;
       }(), false},
      {"a header shorter than 20", with(udp(5000), 14, 0x44), false},
      {"version 6 behind IPv4's type", with(udp(5000), 14, 0x65), false},
      {"another Ethernet type", with(udp(5000), 12, 0x86), false},
      {"ARP", arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress), false},
      {"Ethernet alone", bytes(14, 0), false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(plain_datagram4(r.frame), r.plain) << r.name;
    if (r.plain) {
      EXPECT_EQ(decode_segment_frame(r.frame).kind, link_kind::other) << r.name;
    }
  }
}

TEST(StandinFrame, BuildsArpAndItsAddress) {
  std::array<std::uint8_t, kArpFrame> f{};
  arp_fields a;
  a.op = kArpReply;
  a.to = kClient;
  a.from = kOwn;
  a.sender_mac = kOwn;
  a.sender_ip = kAddress;
  a.target_mac = kClient;
  a.target_ip = kClientIp;
  f.fill(0xEE);
  build_arp(f, a);
  const bytes want = {0x02, 0, 0, 0, 0, 0x30, 0x5A, 0x77, 0, 0, 0, 0x01, 0x08, 0x06,  // Ethernet
                      0, 1, 0x08, 0, 6, 4, 0, 2,                                    // Ethernet/IPv4, reply
                      0x5A, 0x77, 0, 0, 0, 0x01, 192, 0, 2, 20,                      // sender
                      0x02, 0, 0, 0, 0, 0x30, 192, 0, 2, 30};                        // target
  EXPECT_EQ(bytes(f.begin(), f.begin() + 42), want);
  EXPECT_EQ(bytes(f.begin() + 42, f.end()), bytes(18, 0));  // padded with zeros
  // Locally administered, unicast, the interface's last four octets.
  EXPECT_EQ(standin_mac({0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}),
            (mac_address{0x5A, 0x77, 0x21, 0x3C, 0x4D, 0x5E}));
}

// --- When it stands in, and what it does with a frame -------------------

struct bench {
  relay_policy policy = read(
      "listen 0.0.0.0:9\nallow 192.0.2.0/25\n"
      "target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22,445\n"
      "target 02:00:00:00:00:21 interface br0 stand-in 192.0.2.21 ports 80 wake-from 198.51.100.0/24\n"
      "target 02:00:00:00:00:22 interface br0\n"
      "asleep-after 60\nlimit answer 3 60\nlimit target 2 1\n");
  standin_table table;
  rate_limiter limits;
  std::int64_t now = 1000000;

  bench() {
    limits.per_source = policy.per_source;
    limits.per_target = policy.per_target;
    limits.global = policy.global;
    standin_adopt(table, policy, now);
  }
  standin_verdict frame(const bytes& f, const char* in = "br0") {
    return frame_verdict(table, policy, limits, decode_segment_frame(f), in, kOwn, now);
  }
  std::vector<std::pair<standin_step, std::size_t>> tick() {
    std::array<standin_timer, 256> out{};
    const std::size_t n = steps_due(table, policy, now, out);
    std::vector<std::pair<standin_step, std::size_t>> steps;
    for (std::size_t i = 0; i < n; ++i)
      steps.emplace_back(out[i].step, out[i].target);
    return steps;
  }
  // The same, without the announcements that follow a change.
  std::vector<std::pair<standin_step, std::size_t>> tick_unannounced() {
    auto all = tick();
    std::erase_if(all, [](const auto& s) {
      return s.first == standin_step::announce || s.first == standin_step::hand_back;
    });
    return all;
  }
  // A probe of target 0 out now (its regular one, every asleep-after):
  // a request meanwhile waits for its end.
  void probe_out() {
    now = table.slots[0].regular_probe_ms;
    const auto sent = tick();
    ASSERT_EQ(std::count(sent.begin(), sent.end(), std::make_pair(standin_step::probe, std::size_t{0})), 1);
  }
  // Target 0 (and 1) taken for asleep: three probes unanswered.
  void fall_asleep() {
    for (int i = 0; i < 4; ++i) {
      (void)tick();
      now += kProbeGapMs;
    }
    ASSERT_TRUE(standing_in(table.slots[0]));
  }
};

using steps = std::vector<std::pair<standin_step, std::size_t>>;

TEST(Standin, LearnsAsleepFromSilenceAndUnansweredProbes) {
  bench b;
  // At the start every stand-in target is probed at once: three probes
  // half a second apart, then asleep.  Target 2 stands in for nothing.
  EXPECT_EQ(b.tick(), (steps{{standin_step::probe, 0}, {standin_step::probe, 1}}));
  b.now += kProbeGapMs - 1;
  EXPECT_EQ(b.tick(), steps{});
  EXPECT_EQ(standin_next_ms(b.table), b.now + 1);
  b.now += 1;
  EXPECT_EQ(b.tick().size(), 2U);
  b.now += kProbeGapMs;
  EXPECT_EQ(b.tick().size(), 2U);
  // Target 1's card answers the third probe: awake.
  EXPECT_EQ(b.frame(arp_frame(kArpReply, {2, 0, 0, 0, 0, 0x21}, {2, 0, 0, 0, 0, 0x21}, {192, 0, 2, 21}, {})).act,
            standin_act::none);
  EXPECT_FALSE(standing_in(b.table.slots[0]));
  b.now += kProbeGapMs;
  EXPECT_EQ(b.tick(), (steps{{standin_step::asleep, 0}}));
  EXPECT_TRUE(standing_in(b.table.slots[0]));
  EXPECT_FALSE(standing_in(b.table.slots[1]));
  // Target 1 is probed again after exactly asleep-after seconds of silence.
  const std::int64_t heard = b.now - kProbeGapMs;
  // Target 0's stand-in announced with the conclusion, then twice more,
  // two seconds apart, and no more.
  const std::int64_t asleep = b.now;
  b.now = asleep + kAnnounceGapMs - 1;
  EXPECT_EQ(b.tick(), steps{});
  for (unsigned i = 1; i < kAnnouncements; ++i) {
    b.now = asleep + i * kAnnounceGapMs;
    EXPECT_EQ(b.tick(), (steps{{standin_step::announce, 0}})) << i;
  }
  b.now = asleep + kAnnouncements * kAnnounceGapMs;
  EXPECT_EQ(b.tick(), steps{});
  b.now = heard + 60000 - 1;
  EXPECT_EQ(b.tick(), steps{});
  b.now = heard + 60000;
  EXPECT_EQ(b.tick(), (steps{{standin_step::probe, 1}}));
  // Any frame from the card in between puts the next probe off.
  b.now += 100;
  (void)b.frame(arp_frame(kArpRequest, {2, 0, 0, 0, 0, 0x21}, {2, 0, 0, 0, 0, 0x21}, {192, 0, 2, 21},
                          {192, 0, 2, 1}));
  b.now += 59999;
  // (Target 0's address is asked for again now: every asleep-after
  // seconds while it sleeps, and it stays asleep.)
  EXPECT_EQ(b.tick(), (steps{{standin_step::probe, 0}}));
  EXPECT_TRUE(standing_in(b.table.slots[0]));
  b.now += 1;
  EXPECT_EQ(b.tick(), (steps{{standin_step::probe, 1}}));
}

// What the target's announcements teach is learnt only while a probe's
// answer says it is awake: a frame from its card says nothing of who
// sent it (while it sleeps above all), but draws a probe; its card's
// answer to that probe, within kProbeAnsweredMs, says so for
// kAwakeConfirmedMs.
TEST(Standin, AwakeByAProbesAnswerAlone) {
  bench b;
  b.fall_asleep();
  const standin_slot& slot = b.table.slots[0];
  const bytes request = arp_frame(kArpRequest, kTarget, kTarget, kAddress, {192, 0, 2, 1});
  const bytes reply = arp_frame(kArpReply, kTarget, kTarget, kAddress, {});
  // Asleep: its card's frame (an announcement, say) is no word, and draws
  // a probe (the frame hands back, as any from its card does).
  EXPECT_FALSE(awake_confirmed(slot, b.now));
  EXPECT_EQ(awake_since(slot), INT64_MAX);
  awake_unconfirmed(b.table, 0, b.now);
  const std::int64_t woke = b.now;
  EXPECT_EQ(b.frame(request).act, standin_act::hand_back);
  EXPECT_FALSE(awake_confirmed(slot, b.now));
  EXPECT_EQ(b.tick_unannounced(), (steps{{standin_step::probe, 0}}));
  const std::int64_t probed = b.now;
  // No second probe while that one is out (its answer still in time).
  b.now += kProbeAnsweredMs - 1;
  awake_unconfirmed(b.table, 0, b.now);
  EXPECT_EQ(b.tick_unannounced(), steps{});
  const struct {
    const char* name;
    bytes frame;
    std::int64_t after;  // the probe
  } unconfirmed[] = {
      {"its card's request, no answer", request, 10},
      {"its card's reply for another address", arp_frame(kArpReply, kTarget, kTarget, {192, 0, 2, 21}, {}), 20},
      {"its card's reply, too late for the probe", reply, kProbeAnsweredMs + 1},
  };
  for (const auto& r : unconfirmed) {
    SCOPED_TRACE(r.name);
    b.now = probed + r.after;
    (void)b.frame(r.frame);
    EXPECT_FALSE(awake_confirmed(slot, b.now));
  }
  // Probed again when asked, and answered: awake by the probe's word,
  // for kAwakeConfirmedMs.
  awake_unconfirmed(b.table, 0, b.now);
  EXPECT_EQ(b.tick_unannounced(), (steps{{standin_step::probe, 0}}));
  b.now += 100;
  (void)b.frame(reply);
  const std::int64_t answered = b.now;
  EXPECT_TRUE(awake_confirmed(slot, answered));
  EXPECT_TRUE(awake_confirmed(slot, answered + kAwakeConfirmedMs));
  EXPECT_FALSE(awake_confirmed(slot, answered + kAwakeConfirmedMs + 1));
  // Found awake since its first frame (what it announced since then no
  // new record pushes out); not while it sleeps.
  EXPECT_EQ(awake_since(slot), woke);
  EXPECT_EQ(awake_since(b.table.slots[1]), INT64_MAX);
}

// A goodbye, or a client's request for a target silent a while, starts
// a round of probes at once: stood in for within kProbes probes when
// none is answered; an answer (an awake machine's, whoever sent the
// goodbye) ends it, and nothing is stood in for.  One round a target in
// kEarlyGapMs, whatever the flood.
TEST(Standin, AGoodbyeOrARequestProbesAtOnceAndTheAnswerDecides) {
  const bytes reply = arp_frame(kArpReply, kTarget, kTarget, kAddress, {});
  const bytes ask = arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress);
  const bytes own_request = arp_frame(kArpRequest, kTarget, kTarget, kAddress, {192, 0, 2, 1});
  enum class then { silent, answers, speaks };
  const struct {
    const char* name;
    early_reason why;
    std::int64_t silent_ms;  // since its card was last heard
    then after;
    bool round;        // a round starts at once
    bool stands_in;    // stood in for within 2 s of the round's start
  } rows[] = {
      {"a goodbye, then silence", early_reason::goodbye, 0, then::silent, true, true},
      {"a goodbye from a forger, the machine awake", early_reason::goodbye, 0, then::answers, true, false},
      {"a goodbye, then its last words", early_reason::goodbye, 0, then::speaks, true, true},
      {"a request after a silence", early_reason::request, kRequestSilentMs + 1, then::silent, true, true},
      {"a request, the machine awake", early_reason::request, kRequestSilentMs + 1, then::answers, true, false},
      {"a request, heard from it just now", early_reason::request, kRequestSilentMs, then::silent, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    bench b;
    const standin_slot& slot = b.table.slots[0];
    // Awake by its answer to the first round, then silent.
    (void)b.tick();
    b.now += 100;
    (void)b.frame(reply);
    for (int i = 0; i < 4; ++i, b.now += kProbeGapMs)
      (void)b.tick();
    ASSERT_EQ(slot.phase, standin_phase::awake);
    b.now = std::max(b.now, slot.last_seen_ms + r.silent_ms);
    (void)b.tick();
    if (r.why == early_reason::goodbye) {
      // (The goodbye is a frame from its card too: awake, heard now.)
      EXPECT_TRUE(probe_early(b.table, 0, r.why, b.now));
      (void)b.frame(own_request);
    } else {
      (void)b.frame(ask);
    }
    const std::int64_t start = b.now;
    const auto probes0 = [&b] {
      const auto t = b.tick_unannounced();
      return std::count(t.begin(), t.end(), std::make_pair(standin_step::probe, std::size_t{0}));
    };
    EXPECT_EQ(probes0(), r.round ? 1 : 0);
    if (!r.round) {
      EXPECT_EQ(slot.phase, standin_phase::awake);
      continue;
    }
    if (r.after == then::answers) {
      b.now += 100;
      (void)b.frame(reply);
    }
    bool stood = false;
    for (; b.now <= start + 2000 && !stood; b.now += 50) {
      // (Its last words, no answer to a probe: a frame from its card
      // now and then through the round.)
      if (r.after == then::speaks && (b.now - start) % 300 == 0)
        (void)b.frame(own_request);
      (void)b.tick();
      stood = standing_in(slot);
    }
    EXPECT_EQ(stood, r.stands_in);
    if (r.stands_in)
      EXPECT_GE(b.now, start + static_cast<std::int64_t>(kProbes) * kProbeGapMs) << "each probe given its time";
    else
      EXPECT_EQ(slot.phase, standin_phase::awake);
  }
}

TEST(Standin, AFloodOfRequestsOrGoodbyesDrawsOneRoundATargetInItsGap) {
  bench b;
  const bytes reply = arp_frame(kArpReply, kTarget, kTarget, kAddress, {});
  (void)b.tick();
  b.now += 100;
  (void)b.frame(reply);
  for (int i = 0; i < 4; ++i, b.now += kProbeGapMs)
    (void)b.tick();
  ASSERT_EQ(b.table.slots[0].phase, standin_phase::awake);
  b.now += 10000;
  // For 20 s, a request from a new card every millisecond, a goodbye
  // every 10 ms, and the machine answering each probe (awake, silent
  // otherwise).
  std::size_t probes = 0;
  const std::int64_t end = b.now + 20000;
  for (; b.now < end; ++b.now) {
    const mac_address card = {2, 1, 0, static_cast<std::uint8_t>(b.now >> 16), static_cast<std::uint8_t>(b.now >> 8),
                              static_cast<std::uint8_t>(b.now)};
    (void)b.frame(arp_frame(kArpRequest, card, card, {192, 0, 2, 77}, kAddress));
    if (b.now % 10 == 0)
      (void)probe_early(b.table, 0, early_reason::goodbye, b.now);
    for (const auto& step : b.tick_unannounced()) {
      if (step != std::make_pair(standin_step::probe, std::size_t{0}))
        continue;
      ++probes;
      (void)b.frame(reply);
    }
  }
  // One round (answered at its first probe) each kEarlyGapMs.
  EXPECT_LE(probes, static_cast<std::size_t>(20000 / kEarlyGapMs) + 1);
  EXPECT_GE(probes, static_cast<std::size_t>(20000 / kEarlyGapMs) - 1);
  EXPECT_FALSE(standing_in(b.table.slots[0]));
}

// --- What is learnt, kept across restarts ----------------------------

// A name in the wire's form from its labels (instances' may hold any
// octet: "Home NAS").
dns_name wire_of(std::initializer_list<const char*> labels) {
  dns_name n;
  for (const char* l : labels) {
    const std::size_t k = std::strlen(l);
    n.octets[n.length++] = static_cast<std::uint8_t>(k);
    std::memcpy(n.octets.data() + n.length, l, k);
    n.length += k;
  }
  n.octets[n.length++] = 0;
  return n;
}

// Target 0 with a name, two services (one with no TXT kept), an IPv6
// address learnt and named, and two wake-ups, at the bench's `now`.
void learn_some(bench& b) {
  standin_slot& slot = b.table.slots[0];
  (void)std::snprintf(slot.learnt_names[0].name.data(), slot.learnt_names[0].name.size(), "nas.local");
  slot.learnt_names[0].ttl = 120;
  slot.learnt_names_ms[0] = b.now - 5000;
  dns_service& s = slot.learnt_services[0];
  s.instance = wire_of({"Home NAS", "_smb", "_tcp", "local"});
  s.host = wire_of({"nas", "local"});
  s.port = 445;
  s.ttl = 4500;
  s.srv_ttl = 120;
  s.txt_kept = true;
  s.txt_length = 13;
  std::memcpy(s.txt.data(), "\x0cmodel=Xserve", 13);
  slot.learnt_services_ms[0] = b.now - 5000;
  dns_service& ssh = slot.learnt_services[1];
  ssh.instance = wire_of({"nas", "_ssh", "_tcp", "local"});
  ssh.host = wire_of({"nas", "local"});
  ssh.port = 22;
  ssh.ttl = 4500;
  ssh.srv_ttl = 120;
  slot.learnt_services_ms[1] = b.now - 7200000;
  address6_entry& e = slot.v6[0];
  e.used = e.learnt = true;
  e.address = v6("2001:db8::20");
  e.seen_ms = b.now - 1000;
  e.named_ms = b.now - 5000;
  slot.wakes = 2;
  slot.woken_ms = b.now - 60000;
  slot.woken_by = mapped_v4(kClientIp);
  slot.woken_by_port = 40000;
  slot.woken_port = 22;
}

const char kLearnt[] =
    "tambrisk-wol-relay learnt 1\n"
    "written 1800000000\n"
    "target 02:00:00:00:00:20 192.0.2.20 br0\n"
    "name 5 120 nas.local\n"
    "service 5 4500 120 0 0 445 08486f6d65204e4153045f736d62045f746370056c6f63616c00 036e6173056c6f63616c00 "
    "0c6d6f64656c3d58736572766500\n"
    "service 7200 4500 120 0 0 22 036e6173045f737368045f746370056c6f63616c00 036e6173056c6f63616c00 -\n"
    "address6 1 5 2001:db8::20\n"
    "woken 2 60 192.0.2.30 40000 22\n"
    "end\n";

TEST(StandinLearnt, WrittenAndReadBackAcrossARestartWithTheirAges) {
  const auto b_owned = std::make_unique<bench>();
  bench& b = *b_owned;
  learn_some(b);
  b.table.slots[0].learnt_services[0].txt_length = 14;  // (its TXT ends in a zero octet here)
  std::array<char, 4096> out{};
  const std::size_t n = learnt_text(b.table, b.policy, b.now, 1800000000, out);
  EXPECT_EQ(std::string(out.data(), n), kLearnt);
  // Read by a relay started an hour later (its monotonic clock anew).
  const auto after_owned = std::make_unique<bench>();
  bench& after = *after_owned;
  after.now = 777000;
  standin_adopt(after.table, after.policy, after.now);
  const learnt_read r = read_learnt({out.data(), n}, after.table, after.policy, after.now, 1800003600);
  ASSERT_TRUE(r.ok) << r.line << ": " << r.why;
  EXPECT_EQ(r.targets, 1U);
  const standin_slot& slot = after.table.slots[0];
  EXPECT_STREQ(slot.learnt_names[0].name.data(), "nas.local");
  EXPECT_EQ(slot.learnt_names[0].ttl, 120U);
  EXPECT_EQ(slot.learnt_names_ms[0], after.now - (5 + 3600) * 1000);
  EXPECT_EQ(slot.learnt_services[0].instance, b.table.slots[0].learnt_services[0].instance);
  EXPECT_EQ(slot.learnt_services[0].port, 445);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot.learnt_services[0].txt.data()),
                        slot.learnt_services[0].txt_length),
            std::string("\x0cmodel=Xserve\0", 14));
  EXPECT_FALSE(slot.learnt_services[1].txt_kept);
  EXPECT_EQ(slot.learnt_services_ms[1], after.now - (7200 + 3600) * 1000);
  const address6_entry* e = find_address6(after.table.slots[0].v6, v6("2001:db8::20"), after.now);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->learnt);
  EXPECT_TRUE(named6(*e, after.now));
  EXPECT_TRUE(standin_marked(after.table.addresses, v6("2001:db8::20")));
  EXPECT_EQ(slot.wakes, 2U);
  EXPECT_EQ(slot.woken_ms, after.now - (60 + 3600) * 1000);
  EXPECT_EQ(slot.woken_by, mapped_v4(kClientIp));
  EXPECT_EQ(slot.woken_port, 22);
  // Written again by it, the same records with their ages counted on.
  const std::size_t again = learnt_text(after.table, after.policy, after.now, 1800003600, out);
  EXPECT_EQ(std::string(out.data(), again),
            "tambrisk-wol-relay learnt 1\nwritten 1800003600\ntarget 02:00:00:00:00:20 192.0.2.20 br0\n"
            "name 3605 120 nas.local\n"
            "service 3605 4500 120 0 0 445 08486f6d65204e4153045f736d62045f746370056c6f63616c00 "
            "036e6173056c6f63616c00 0c6d6f64656c3d58736572766500\n"
            "service 10800 4500 120 0 0 22 036e6173045f737368045f746370056c6f63616c00 036e6173056c6f63616c00 -\n"
            "address6 3601 3605 2001:db8::20\nwoken 2 3660 192.0.2.30 40000 22\nend\n");
  // The two-day forgetting goes on: two days after the ssh service was
  // last announced it is left out, the rest with it a little later.
  const auto later_owned = std::make_unique<bench>();
  bench& later = *later_owned;
  standin_adopt(later.table, later.policy, later.now);
  ASSERT_TRUE(read_learnt({kLearnt, sizeof kLearnt - 1}, later.table, later.policy, later.now,
                          1800000000 + kLearntMs / 1000 - 7200 + 1)
                  .ok);
  EXPECT_EQ(later.table.slots[0].learnt_services[1].instance.length, 0U);
  EXPECT_NE(later.table.slots[0].learnt_services[0].instance.length, 0U);
  // A clock set back: no age counted on (none made younger either).
  const auto back_owned = std::make_unique<bench>();
  bench& back = *back_owned;
  standin_adopt(back.table, back.policy, back.now);
  ASSERT_TRUE(read_learnt({kLearnt, sizeof kLearnt - 1}, back.table, back.policy, back.now, 1700000000).ok);
  EXPECT_EQ(back.table.slots[0].learnt_names_ms[0], back.now - 5000);
  // A target the policy has on another address, or no longer: passed over.
  const auto moved_owned = std::make_unique<bench>();
  bench& moved = *moved_owned;
  moved.policy = read(
      "listen 0.0.0.0:9\nallow 192.0.2.0/25\n"
      "target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.40 ports 22\n");
  standin_adopt(moved.table, moved.policy, moved.now);
  const learnt_read m = read_learnt({kLearnt, sizeof kLearnt - 1}, moved.table, moved.policy, moved.now, 1800000000);
  EXPECT_TRUE(m.ok);
  EXPECT_EQ(m.targets, 0U);
  EXPECT_EQ(moved.table.slots[0].learnt_names[0].name[0], '\0');
}

// A damaged or hostile file: said by its line, and nothing of it taken.
TEST(StandinLearnt, ADamagedFileGivesNothing) {
  const std::string good = kLearnt;
  const auto with = [&good](const std::string& from, const std::string& to) {
    std::string t = good;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const std::string many_names = with("name 5 120 nas.local\n", std::string("name 5 120 nas.local\n") +
                                                                   "name 5 120 a.local\nname 5 120 b.local\n"
                                                                   "name 5 120 c.local\nname 5 120 d.local\n");
  std::string nine = "";
  for (int i = 0; i < 9; ++i)
    nine += "address6 1 - 2001:db8::" + std::to_string(i + 1) + "\n";
  const struct {
    const char* name;
    std::string text;
    std::size_t line;
  } rows[] = {
      {"empty", "", 1},
      {"another version", with("learnt 1", "learnt 2"), 1},
      {"another program's", "something else\n", 1},
      {"cut short mid-line", good.substr(0, good.size() - 20), 8},
      {"cut short at a line's end", good.substr(0, good.find("woken")), 8},
      {"no written line", with("written 1800000000\n", ""), 2},
      {"a time of letters", with("written 1800000000", "written 18e8"), 2},
      {"a time past any clock's", with("written 1800000000", "written 99999999999999999999"), 2},
      {"a record before any target", with("target 02:00:00:00:00:20 192.0.2.20 br0\n", ""), 3},
      {"a card that does not read", with("02:00:00:00:00:20", "02:00:00:00:00:2g"), 3},
      {"a card cut short", with("02:00:00:00:00:20", "02:00:00:00:00"), 3},
      {"an IPv6 address for a target's", with("192.0.2.20 br0", "2001:db8::20 br0"), 3},
      {"an interface name too long", with(" br0\n", " abcdefghijklmnopq\n"), 3},
      {"two spaces", with("name 5 120", "name 5  120"), 4},
      {"a trailing space", with("nas.local\n", "nas.local \n"), 4},
      {"a tab", with("name 5 120", "name\t5 120"), 4},
      {"a control octet in a name", with("nas.local", "n\x01s.local"), 4},
      {"a byte that is not ASCII", with("nas.local", "n\xc3\xa5s.local"), 4},
      {"a name not in .local", with("nas.local", "nas.example"), 4},
      {"a name of two labels and .local", with("nas.local", "a.nas.local"), 4},
      {"a name in capitals", with("nas.local", "NAS.local"), 4},
      {"a name of 64 octets", with("nas.local", std::string(58, 'n') + ".local"), 4},
      {"a negative age", with("name 5 120", "name -5 120"), 4},
      {"a leading zero", with("name 5 120", "name 05 120"), 4},
      {"a TTL past 32 bits", with("name 5 120", "name 5 4294967296"), 4},
      {"a word too few", with("name 5 120 nas.local", "name 5 nas.local"), 4},
      {"more names than a target holds", many_names, 8},
      {"a port past 65535", with(" 445 ", " 65536 "), 5},
      {"an instance of odd length", with("08486f6d65", "8486f6d65"), 5},
      {"an instance that is not hex", with("08486f6d65", "08486f6dzz"), 5},
      {"an instance whose label runs past its end", with("08486f6d65", "40486f6d65"), 5},
      {"an instance with no root label", with("056c6f63616c00 036e", "056c6f63616c 036e"), 5},
      {"an instance of no service type", with("045f736d62045f746370", "04736d6273045f746370"), 5},
      {"a host with no root label", with("036e6173056c6f63616c00 0c", "036e6173056c6f63616c 0c"), 5},
      {"a host with octets after its root", with("036e6173056c6f63616c00 0c", "036e617300056c6f63616c00 0c"), 5},
      {"a host of the root alone", with("036e6173056c6f63616c00 0c", "00 0c"), 5},
      {"a label past 63 octets", with("036e6173056c6f63616c00 0c", "4e6173056c6f63616c00 0c"), 5},
      {"a TXT longer than is kept", with("0c6d6f64656c3d58736572766500", std::string(2 * (kMaxTxt + 1), 'a')), 5},
      {"a TXT of odd length", with("0c6d6f64656c3d58736572766500", "0c6d6f64656c3d5873657276650"), 5},
      {"an IPv4 address as an IPv6 one", with("address6 1 5 2001:db8::20", "address6 1 5 192.0.2.20"), 7},
      {"a group as an IPv6 address", with("2001:db8::20", "ff02::1"), 7},
      {"an unspecified IPv6 address", with("2001:db8::20", "::"), 7},
      {"more IPv6 addresses than a target holds", with("address6 1 5 2001:db8::20\n", nine), 15},
      {"no wake-ups on a woken line", with("woken 2 ", "woken 0 "), 8},
      {"a client that does not read", with("192.0.2.30 40000", "192.0.2.300 40000"), 8},
      {"two woken lines", with("woken 2 60 192.0.2.30 40000 22\n",
                               "woken 2 60 192.0.2.30 40000 22\nwoken 2 60 192.0.2.30 40000 22\n"), 9},
      {"a target twice", with("end\n", "target 02:00:00:00:00:20 192.0.2.20 br0\nend\n"), 9},
      {"a line of another kind", with("end\n", "registration 1\nend\n"), 9},
      {"no end line", with("end\n", ""), 9},
      {"a line after its end", good + "name 5 120 evil.local\n", 10},
      {"a NUL", with("nas.local", std::string("nas\0local", 9)), 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto b_owned = std::make_unique<bench>();
  bench& b = *b_owned;
    const learnt_read got = read_learnt({r.text.data(), r.text.size()}, b.table, b.policy, b.now, 1800000000);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.line, r.line) << got.why;
    EXPECT_NE(std::string(got.why), "");
    const standin_slot& slot = b.table.slots[0];
    EXPECT_EQ(slot.learnt_names[0].name[0], '\0');
    EXPECT_EQ(slot.learnt_services[0].instance.length, 0U);
    EXPECT_EQ(slot.wakes, 0U);
    EXPECT_FALSE(slot.v6[0].used);
  }
  // (The good one reads: the rows above are each that one fault.)
  const auto b_owned = std::make_unique<bench>();
  bench& b = *b_owned;
  EXPECT_TRUE(read_learnt({good.data(), good.size()}, b.table, b.policy, b.now, 1800000000).ok);
}

// A table larger than the file's room: the targets that fit, whole, and
// an end, which reads back.
TEST(StandinLearnt, AFileCutForRoomStillReads) {
  const auto b_owned = std::make_unique<bench>();
  bench& b = *b_owned;
  learn_some(b);
  b.table.slots[1].wakes = 1;
  std::array<char, 400> out{};
  const std::size_t n = learnt_text(b.table, b.policy, b.now, 1800000000, out);
  const std::string text(out.data(), n);
  EXPECT_TRUE(text.ends_with("\nend\n")) << text;
  EXPECT_NE(text.find("target 02:00:00:00:00:20 192.0.2.20 br0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("192.0.2.21"), std::string::npos) << "a target cut in two";
  const auto after_owned = std::make_unique<bench>();
  bench& after = *after_owned;
  EXPECT_TRUE(read_learnt({out.data(), n}, after.table, after.policy, after.now, 1800000000).ok);
}

TEST(Standin, AnswersOnlyForASleepingTarget) {
  bench b;
  const bytes ask = arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress);
  EXPECT_EQ(b.frame(ask).act, standin_act::none);  // probing: not yet
  b.fall_asleep();
  const struct {
    const char* name;
    bytes frame;
    const char* in;
    standin_act want;
  } cases[] = {
      {"a request on another interface", ask, "br1", standin_act::none},
      {"a reply, not a request", arp_frame(kArpReply, kClient, kClient, kClientIp, kAddress), "br0",
       standin_act::none},
      {"for another address", arp_frame(kArpRequest, kClient, kClient, kClientIp, {192, 0, 2, 99}), "br0",
       standin_act::none},
      {"a sender address that is not the frame's source", arp_frame(kArpRequest, kClient, kOther, kClientIp, kAddress),
       "br0", standin_act::none},
      {"a group as the sender", arp_frame(kArpRequest, kBroadcast, kBroadcast, kClientIp, kAddress), "br0",
       standin_act::none},
      // (The relay never hears its own frames: one from its address is
      // another card's, a poisoner's, said and never answered.)
      {"from the stand-in's address", arp_frame(kArpRequest, kOwn, kOwn, {0, 0, 0, 0}, kAddress), "br0",
       standin_act::spoofed},
      {"a client's request", ask, "br0", standin_act::answer},
      {"a probe with no sender address", arp_frame(kArpRequest, kClient, kClient, {0, 0, 0, 0}, kAddress), "br0",
       standin_act::answer},
  };
  for (const auto& c : cases)
    EXPECT_EQ(b.frame(c.frame, c.in).act, c.want) << c.name;
  // The answers' bucket held three: two are gone above, one is left,
  // then one a second.
  EXPECT_EQ(b.frame(ask).act, standin_act::answer);
  EXPECT_EQ(b.frame(ask).act, standin_act::unanswered);
  b.now += 999;
  EXPECT_EQ(b.frame(ask).act, standin_act::unanswered);
  b.now += 1;
  // (A second on, its last probe still unanswered and nothing heard
  // since: answered at once, the second's token taken.)
  EXPECT_EQ(b.frame(ask).act, standin_act::answer);
  EXPECT_EQ(b.frame(ask).act, standin_act::unanswered);
}

TEST(Standin, ConnectionAttemptsWakeOnce) {
  bench b;
  EXPECT_EQ(b.frame(syn_frame(22)).act, standin_act::none);  // not asleep yet
  b.fall_asleep();
  EXPECT_EQ(b.frame(syn_frame(80)).act, standin_act::unlisted_port);
  EXPECT_EQ(b.frame(syn_frame(22), "br1").act, standin_act::none);
  // Heard from the wire, only a SYN sent to the stand-in's own card, and
  // not from the target's own address: a card takes no other.
  const struct {
    const char* name;
    mac_address to;
  } cards[] = {{"to everyone", kBroadcast},
               {"to a group", {0x01, 0x00, 0x5E, 0, 0, 1}},
               {"to another stand-in's card", {0x5A, 0x77, 0, 0, 0, 0x02}}};
  for (const auto& c : cards) {
    bytes f = syn_frame(80);
    std::copy(c.to.begin(), c.to.end(), f.begin());
    EXPECT_EQ(b.frame(f).act, standin_act::none) << c.name;
  }
  bytes own_source = syn_frame(80);
  std::copy(kAddress.begin(), kAddress.end(), own_source.begin() + 14 + 12);
  EXPECT_EQ(b.frame(checksummed(own_source)).act, standin_act::none) << "from the target's own address";
  const standin_verdict v = b.frame(syn_frame(445));
  EXPECT_EQ(v.act, standin_act::wake);
  EXPECT_EQ(v.target, 0U);
  // Its retransmissions while it wakes send nothing more, until kRewakeMs.
  b.now += kRewakeMs - 1;
  EXPECT_EQ(b.frame(syn_frame(22)).act, standin_act::waking);
  b.now += 1;
  EXPECT_EQ(b.frame(syn_frame(22)).act, standin_act::wake);
  // Past the relay's own limits (here the target's: two at once, one a
  // minute): refused as any request is.
  b.now += kRewakeMs;
  EXPECT_EQ(b.frame(syn_frame(22)).act, standin_act::rate_limited);
}

TEST(Standin, WhoMayWake) {
  bench b;
  b.fall_asleep();
  auto from = [](std::uint8_t a, std::uint8_t b2, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    bytes f = syn_frame(port);
    f[14 + 12] = a, f[14 + 13] = b2, f[14 + 14] = c, f[14 + 15] = d;
    return checksummed(f);
  };
  auto to21 = [](bytes f) {
    f[14 + 19] = 21;
    return checksummed(f);
  };
  // Target 0: the policy's allow (192.0.2.0/25); target 1: its wake-from.
  EXPECT_EQ(b.frame(from(192, 0, 2, 128, 22)).act, standin_act::denied_source);
  EXPECT_EQ(b.frame(from(192, 0, 2, 127, 22)).act, standin_act::wake);
  EXPECT_EQ(b.frame(to21(from(192, 0, 2, 30, 80))).act, standin_act::denied_source);
  EXPECT_EQ(b.frame(to21(from(198, 51, 100, 7, 80))).act, standin_act::wake);
  // A keyed target's `allow any` admits keyed requests, which carry a
  // key; a connection attempt carries none.
  b.policy = read(
      "listen 0.0.0.0:9\nkey k /k\n"
      "target 02:00:00:00:00:20 interface br0 key k allow any stand-in 192.0.2.20 ports 22\n");
  standin_adopt(b.table, b.policy, b.now);
  b.fall_asleep();
  EXPECT_EQ(b.frame(from(192, 0, 2, 30, 22)).act, standin_act::denied_source);
}

TEST(Standin, ARoutedSynIsJudgedWhereItCameIn) {
  bench b;
  b.policy = read(
      "listen 0.0.0.0:9\n"
      "target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22 wake-from 198.51.100.0/24 on wg0 "
      "wake-from 0.0.0.0/0 on br0\n");
  standin_adopt(b.table, b.policy, b.now);
  b.fall_asleep();
  auto forwarded = [&b](std::uint8_t a, std::uint8_t b2, std::uint8_t c, std::uint8_t d, const char* arrived) {
    bytes f = syn_frame(22);
    f[14 + 12] = a, f[14 + 13] = b2, f[14 + 14] = c, f[14 + 15] = d;
    f[14 + 20 + 1] = d;  // another attempt each
    segment_frame s = decode_segment_frame(checksummed(f));
    s.outgoing = true;
    s.routed = arrived != nullptr;
    b.now += kRewakeMs;  // (each may wake it again)
    const attempt_place place{arrived != nullptr ? arrived : "br0", {}};
    return frame_verdict(b.table, b.policy, b.limits, s, "br0", kOwn, b.now, &place).act;
  };
  // The rules' `on` is where the SYN reached this host, not br0, where
  // it leaves for the target: a segment's source written by a host
  // beyond wg0 is judged on wg0.
  EXPECT_EQ(forwarded(198, 51, 100, 7, "wg0"), standin_act::wake);
  EXPECT_EQ(forwarded(198, 51, 100, 8, "eth9"), standin_act::denied_source);
  EXPECT_EQ(forwarded(192, 0, 2, 77, "wg0"), standin_act::denied_source);
  EXPECT_EQ(forwarded(203, 0, 113, 9, "eth9"), standin_act::denied_source);
  // One this host makes itself (no arrival): on the segment's interface.
  EXPECT_EQ(forwarded(192, 0, 2, 1, nullptr), standin_act::wake);
}

TEST(StandinRoute, ASynLeavingIsMatchedToItsArrival) {
  routed_arrivals table;
  segment_frame syn = decode_segment_frame(syn_frame(22));
  ASSERT_EQ(syn.kind, link_kind::tcp_syn);
  remember_arrival(table, syn, 7, true, 1000);
  segment_frame other = syn;
  other.source_port = 40001;
  remember_arrival(table, other, 8, false, 1100);
  struct {
    const char* name;
    std::uint16_t source_port;
    std::uint32_t seq;
    std::uint8_t dest_last;
    std::int64_t now;
    int want;  // its interface, 0: none
  } rows[] = {
      {"as it came in", 40000, syn.seq, 20, 1000, 7},
      {"a port NAT forwards: another destination", 40000, syn.seq, 99, 1200, 7},
      {"the other attempt", 40001, syn.seq, 20, 1200, 8},
      {"another sequence number", 40000, syn.seq + 1, 20, 1200, 0},
      {"another source port", 40002, syn.seq, 20, 1200, 0},
      {"after its second", 40000, syn.seq, 20, 1000 + kArrivalMs + 1, 0},
  };
  for (const auto& row : rows) {
    segment_frame leaving = syn;
    leaving.source_port = row.source_port;
    leaving.seq = row.seq;
    leaving.dest_ip[15] = row.dest_last;
    const routed_arrival* a = find_arrival(table, leaving, row.now);
    EXPECT_EQ(a != nullptr ? a->interface : 0, row.want) << row.name;
  }
  // A retransmission is matched to its own arrival, the newest.
  remember_arrival(table, syn, 9, true, 2000);
  ASSERT_NE(find_arrival(table, syn, 2000), nullptr);
  EXPECT_EQ(find_arrival(table, syn, 2000)->interface, 9);
  // Other SYNs coming in later (256 kept) push the oldest out, never
  // the newest.
  for (std::uint16_t i = 0; i < 255; ++i) {
    other.source_port = static_cast<std::uint16_t>(50000 + i);
    remember_arrival(table, other, 3, true, 2000);
  }
  ASSERT_NE(find_arrival(table, syn, 2000), nullptr);
  other.source_port = 60000;
  remember_arrival(table, other, 3, true, 2000);
  EXPECT_EQ(find_arrival(table, syn, 2000), nullptr);
  // Pushed out within its second: its arrival is not known, for a second
  // after (not taken for one this host makes itself).
  EXPECT_TRUE(where_from(table, syn, 2000).unknown);
  EXPECT_TRUE(where_from(table, syn, 2000 + kArrivalMs).unknown);
  EXPECT_FALSE(where_from(table, syn, 2000 + kArrivalMs + 1).unknown);
  // Nothing pushed out but what was a second old: one unmatched is this
  // host's own.
  routed_arrivals quiet;
  for (std::uint16_t i = 0; i < 300; ++i) {
    other.source_port = static_cast<std::uint16_t>(50000 + i);
    remember_arrival(quiet, other, 3, true, 5000 + i * (kArrivalMs + 1) / 256);
  }
  const leaving_syn own = where_from(quiet, syn, 5000 + 300 * (kArrivalMs + 1) / 256);
  EXPECT_EQ(own.arrival, nullptr);
  EXPECT_FALSE(own.unknown);
  // Frames gone unheard (the socket's ring full): not known either, for
  // a second.
  arrivals_unheard(quiet, 9000);
  EXPECT_TRUE(where_from(quiet, syn, 9000 + kArrivalMs).unknown);
  EXPECT_FALSE(where_from(quiet, syn, 9000 + kArrivalMs + 1).unknown);
}

// A flood sent to this host ahead of a client's SYN, queued with it
// behind a slow way out, pushes its arrival out of the table before it
// leaves: judged as arrival unknown, not on the target's interface,
// where `wake-from 0.0.0.0/0 on br0` would take anyone.  (The table and
// the decision as the stand-in's I/O joins them: the interface of the
// arrival, or none.)
TEST(Standin, ASynWhoseArrivalWasPushedOutIsNotJudgedOnTheTargetsInterface) {
  bench b;
  b.policy = read(
      "listen 0.0.0.0:9\n"
      "target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22 wake-from 0.0.0.0/0 on br0\n"
      "target 02:00:00:00:00:21 interface br0 stand-in 192.0.2.21 ports 22 wake-from 0.0.0.0/0 on br0 "
      "wake-from 203.0.113.0/24\n");
  standin_adopt(b.table, b.policy, b.now);
  b.fall_asleep();
  const char* names[] = {"", "br0", "br1"};  // by index
  auto judged = [&](std::uint8_t to, std::size_t flood, bool arrived) {
    routed_arrivals table;
    bytes f = syn_frame(22);
    f[14 + 12] = 203, f[14 + 13] = 0, f[14 + 14] = 113, f[14 + 15] = 2;
    f[14 + 19] = to;
    segment_frame s = decode_segment_frame(checksummed(f));
    // In on br1 (another stand-in segment), then the flood.
    if (arrived)
      remember_arrival(table, s, 2, true, b.now);
    segment_frame other = s;
    for (std::size_t i = 0; i < flood; ++i) {
      other.source_port = static_cast<std::uint16_t>(1024 + i);
      remember_arrival(table, other, 2, true, b.now);
    }
    b.now += kRewakeMs;  // (each may wake it again; the flood within the second)
    const leaving_syn from = where_from(table, s, b.now - kRewakeMs + 20);
    s.outgoing = true;
    s.routed = from.arrival != nullptr;
    const attempt_place place = from.unknown   ? attempt_place{}
                                : s.routed     ? attempt_place{names[from.arrival->interface], {}}
                                               : attempt_place{"br0", {}};
    return frame_verdict(b.table, b.policy, b.limits, s, "br0", kOwn, b.now, &place).act;
  };
  EXPECT_EQ(judged(20, 0, true), standin_act::denied_source) << "in on br1";
  EXPECT_EQ(judged(20, 600, true), standin_act::denied_source) << "its arrival pushed out";
  EXPECT_EQ(judged(20, 0, false), standin_act::wake) << "this host's own";
  // A rule that names no interface holds wherever it came in.
  EXPECT_EQ(judged(21, 600, true), standin_act::wake) << "its arrival pushed out, a rule for anywhere";
}

TEST(StandinFrame, APacketFromATunnelIsReadWithoutALinkHeader) {
  const bytes f = syn_frame(22);
  const bytes packet(f.begin() + 14, f.end());
  const segment_frame s = decode_routed_packet(packet);
  EXPECT_EQ(s.kind, link_kind::tcp_syn);
  EXPECT_EQ(s.dest_port, 22);
  EXPECT_EQ(s.source_ip, mapped_v4(kClientIp));
  EXPECT_EQ(s.from, mac_address{});
  // Cut short of its own length: not a connection attempt.
  EXPECT_EQ(decode_routed_packet({packet.data(), packet.size() - 1}).kind, link_kind::other);
}

TEST(Standin, HandsBackAtTheTargetsFirstFrame) {
  bench b;
  b.fall_asleep();
  // Its gratuitous ARP, or any frame from its card: hand back, once.
  const bytes garp = arp_frame(kArpRequest, kTarget, kTarget, kAddress, kAddress);
  EXPECT_EQ(b.frame(garp).act, standin_act::hand_back);
  EXPECT_FALSE(standing_in(b.table.slots[0]));
  EXPECT_EQ(b.frame(garp).act, standin_act::none);
  EXPECT_EQ(b.frame(arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress)).act, standin_act::none);
  // Heard on another interface, it says nothing of this target.
  b.now += 60000;
  b.fall_asleep();
  EXPECT_EQ(b.frame(garp, "br1").act, standin_act::none);
  EXPECT_TRUE(standing_in(b.table.slots[0]));
  bytes ip_frame = syn_frame(22, 0x12);  // a TCP answer from the card
  for (std::size_t i = 0; i < 6; ++i)
    ip_frame[6 + i] = kTarget[i];
  EXPECT_EQ(b.frame(ip_frame).act, standin_act::hand_back);
}

// The hand-back says who woke the machine since it fell asleep (a
// connection's client, or a relayed wake-up's requester), or that it
// woke by itself; a wake-up before the last sleep counts for nothing.
TEST(Standin, TheHandBackSaysWhoWokeTheTarget) {
  const source_key requester = mapped_v4(ipv4_address{198, 51, 100, 7});
  enum class woke { itself, connection, relayed, before_last_sleep };
  for (const woke how : {woke::itself, woke::connection, woke::relayed, woke::before_last_sleep}) {
    SCOPED_TRACE(static_cast<int>(how));
    bench b;
    if (how == woke::before_last_sleep)
      standin_relayed(b.table, 0, requester);
    b.fall_asleep();
    if (how == woke::connection) {
      EXPECT_EQ(b.frame(syn_frame(22)).act, standin_act::wake);
    }
    if (how == woke::relayed)
      standin_relayed(b.table, 0, requester);
    b.now += 500;
    const standin_verdict v = b.frame(arp_frame(kArpRequest, kTarget, kTarget, kAddress, kAddress));
    ASSERT_EQ(v.act, standin_act::hand_back);
    const source_key* expected = how == woke::connection ? &b.table.slots[0].woken_by
                                 : how == woke::relayed  ? &requester
                                                         : nullptr;
    if (expected == nullptr) {
      EXPECT_EQ(v.woken_for, nullptr);
    } else {
      ASSERT_NE(v.woken_for, nullptr);
      EXPECT_EQ(*v.woken_for, *expected);
    }
    if (how == woke::connection) {
      EXPECT_EQ(*v.woken_for, mapped_v4(kClientIp));
    }
  }
}

// The hand-back is sent three times, two seconds apart, while the woken
// machine speaks, and while it is asked whether it still is awake (a
// second's silence, with asleep-after 1) and answers (before 1.10.0 its
// next frame, or the probe, cancelled the repeats: a client that missed
// the one kept the stand-in's card).
TEST(Standin, TheHandBackIsRepeatedWhileTheTargetSpeaks) {
  for (const unsigned quiet : {60U, 1U}) {
    SCOPED_TRACE(quiet);
    bench b;
    b.policy.asleep_after = quiet;
    b.fall_asleep();
    const bytes garp = arp_frame(kArpRequest, kTarget, kTarget, kAddress, kAddress);
    EXPECT_EQ(b.frame(garp).act, standin_act::hand_back);
    // (Target 0's hand-backs: the bench's other target sleeps on, and
    // target 0 may be probed.)
    const auto hand_backs = [&b] {
      const steps all = b.tick();
      return std::count(all.begin(), all.end(), std::make_pair(standin_step::hand_back, std::size_t{0}));
    };
    const std::int64_t back = b.now;
    for (unsigned i = 1; i < kAnnouncements; ++i) {
      b.now = back + i * kAnnounceGapMs - 500;
      EXPECT_EQ(hand_backs(), 0) << i;
      EXPECT_EQ(b.frame(garp).act, standin_act::none);
      b.now = back + i * kAnnounceGapMs;
      EXPECT_EQ(hand_backs(), 1) << i;
    }
    b.now = back + kAnnouncements * kAnnounceGapMs;
    EXPECT_EQ(hand_backs(), 0);
  }
}

// What --status shows moves with a conclusion: frames from an awake
// target keep it awake without moving "since", and write no new state.
TEST(Standin, AwakeSinceStaysPutWhileItSpeaks) {
  bench b;
  b.fall_asleep();
  const bytes garp = arp_frame(kArpRequest, kTarget, kTarget, kAddress, kAddress);
  EXPECT_EQ(b.frame(garp).act, standin_act::hand_back);
  const std::int64_t since = b.table.slots[0].since_ms;
  const std::uint64_t changes = b.table.changes;
  for (int i = 0; i < 5; ++i) {
    b.now += 1000;
    EXPECT_EQ(b.frame(garp).act, standin_act::none);
  }
  EXPECT_EQ(b.table.slots[0].shown, standin_phase::awake);
  EXPECT_EQ(b.table.slots[0].since_ms, since);
  EXPECT_EQ(b.table.changes, changes);
}

// A frame from the stand-in's own address is another card's whatever it
// carries: a SYN or a UDP datagram from it is said as the ARP one is,
// and wakes nothing.
TEST(Standin, AnyFrameFromTheStandInsAddressIsAPoisoners) {
  for (const bool udp : {false, true}) {
    bench b;
    b.fall_asleep();
    bytes f = syn_frame(22);
    std::copy(kOwn.begin(), kOwn.end(), f.begin() + 6);
    if (udp)
      f[14 + 9] = 17;
    EXPECT_EQ(b.frame(udp ? f : checksummed(f)).act, standin_act::spoofed) << (udp ? "UDP" : "a SYN");
    EXPECT_FALSE(b.table.slots[0].woken);
  }
}

// A conflict is the segment's, not the interface index's: the name
// standing for another interface does not end it.
TEST(Standin, AConflictOutlivesAnInterfaceChange) {
  bench b;
  standin_follow(b.table, 0, 5, b.now);
  b.fall_asleep();
  EXPECT_EQ(b.frame(arp_frame(kArpRequest, kOther, kOther, kAddress, kAddress)).act, standin_act::conflict);
  standin_follow(b.table, 0, 6, b.now);
  EXPECT_EQ(b.table.slots[0].phase, standin_phase::conflict);
  EXPECT_EQ(b.table.slots[0].shown, standin_phase::conflict);
}

TEST(Standin, AnotherCardClaimingTheAddressEndsIt) {
  bench b;
  b.fall_asleep();
  const struct {
    const char* name;
    bytes frame;
    standin_act want;
  } cases[] = {
      // Not claims: the target's own hardware address in the ARP, a
      // probe (no sender address), a frame from the stand-in's address.
      {"the target's address as sender, from another card",
       arp_frame(kArpRequest, kOther, kTarget, kAddress, kAddress), standin_act::none},
      {"a probe for the address", arp_frame(kArpRequest, kOther, kOther, {0, 0, 0, 0}, kAddress),
       standin_act::answer},
      {"an announcement from the stand-in's address (a poisoner)", arp_frame(kArpRequest, kOwn, kOwn, kAddress, kAddress),
       standin_act::spoofed},
      {"the stand-in's address in a frame from another card (a relay's copy)",
       arp_frame(kArpRequest, kOther, kOwn, kAddress, kAddress), standin_act::none},
      {"another card's reply for the address", arp_frame(kArpReply, kOther, kOther, kAddress, kClientIp),
       standin_act::conflict},
      {"and again: one line", arp_frame(kArpRequest, kOther, kOther, kAddress, kAddress), standin_act::none},
      {"a request for it now", arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress), standin_act::none},
      {"a connection attempt", syn_frame(22), standin_act::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(b.frame(c.frame).act, c.want) << c.name;
  EXPECT_EQ(b.table.slots[0].claimed_by, kOther);
  // Not probed while the claimant speaks; once it has been quiet for
  // kConflictQuietMs, asked again: three probes unanswered, stood in for
  // again, without a reload.
  std::int64_t claimed = b.now;
  b.now = claimed + kConflictQuietMs - 1;
  for (const auto& [step, target] : b.tick())
    EXPECT_NE(target, 0U);
  // A claimant that holds the address answers the probe: the conflict
  // goes on, not said again.
  b.now = claimed + kConflictQuietMs;
  EXPECT_EQ(b.tick(), (steps{{standin_step::probe, 0}}));
  EXPECT_EQ(b.frame(arp_frame(kArpReply, kOther, kOther, kAddress, {0, 0, 0, 0})).act, standin_act::none);
  EXPECT_EQ(b.table.slots[0].phase, standin_phase::conflict);
  claimed = b.now;
  b.now = claimed + kConflictQuietMs;
  for (unsigned i = 0; i <= kProbes; ++i) {
    EXPECT_EQ(b.table.slots[0].shown, standin_phase::conflict) << "shown until concluded, round " << i;
    (void)b.tick();
    b.now += kProbeGapMs;
  }
  EXPECT_TRUE(standing_in(b.table.slots[0]));
  // A claim once it is stood in for again is a conflict of its own,
  // said; the target's own card voids it at once.
  EXPECT_EQ(b.frame(arp_frame(kArpReply, kOther, kOther, kAddress, {0, 0, 0, 0})).act, standin_act::conflict);
  EXPECT_EQ(b.frame(arp_frame(kArpRequest, kTarget, kTarget, kAddress, kAddress)).act, standin_act::none);
  EXPECT_EQ(b.table.slots[0].phase, standin_phase::awake);
  // A reload forgets a conflict too.
  EXPECT_EQ(b.frame(arp_frame(kArpRequest, kOther, kOther, kAddress, kAddress)).act, standin_act::conflict);
  standin_adopt(b.table, b.policy, b.now);
  EXPECT_EQ(b.table.slots[0].phase, standin_phase::probing);
}

// A poisoner sends from the stand-in's address, to draw its answers:
// said once a while, and while it lasts no target is concluded asleep
// (the probes go on instead).
TEST(Standin, APoisonerIsSaidOnceAndNothingIsConcluded) {
  bench b;
  const bytes poison = arp_frame(kArpRequest, kOwn, kOwn, {192, 0, 2, 66}, {192, 0, 2, 99});
  EXPECT_EQ(b.frame(poison).act, standin_act::spoofed);
  EXPECT_EQ(b.frame(poison).act, standin_act::none);
  // Three probes and more, none answered: still not asleep while it
  // lasts (kSpoofHoldMs after the last frame from that address, whatever
  // asleep-after is).
  for (int i = 0; i < 8; ++i) {
    for (const auto& [step, target] : b.tick())
      EXPECT_EQ(step, standin_step::probe) << "round " << i;
    b.now += kProbeGapMs;
  }
  EXPECT_FALSE(standing_in(b.table.slots[0]));
  (void)b.frame(poison);  // still heard: the hold again from now
  const std::int64_t last = b.now;
  while (b.now < last + kSpoofHoldMs - kProbeGapMs) {
    (void)b.tick();
    b.now += kProbeGapMs;
  }
  EXPECT_FALSE(standing_in(b.table.slots[0]));
  b.now = last + kSpoofHoldMs;
  for (int i = 0; i < 5; ++i) {  // the round it was in, then asleep
    (void)b.tick();
    b.now += kProbeGapMs;
  }
  EXPECT_TRUE(standing_in(b.table.slots[0]));
  const std::int64_t again = b.now;
  EXPECT_EQ(b.frame(poison).act, standin_act::spoofed);  // said again after the quiet spell
  // Only the targets on the interface it was heard on are held.
  b.now += kSpoofHoldMs;
  EXPECT_EQ(b.frame(poison, "eth9").act, standin_act::none);
  EXPECT_EQ(b.table.slots[0].spoofed_until_ms, again + kSpoofHoldMs);
}

// A request for a sleeping target is answered at once when a probe of
// it went unanswered and nothing was heard from its card since, however
// long ago, and while its next probe is out (before 1.11.0 it probed
// first unless a probe was within the second, and answered 300 ms
// later: a client waited, a whole SYN retry at times).  The answer
// draws a probe within the second: a machine that woke without a word
// answers it and is handed back.  Where nothing is known since it was
// last heard (an IPv6 address a claimant spoke for meanwhile), it is
// probed first and answered only if that goes unanswered.
TEST(Standin, AnswersAtOnceOnceAProbeWentUnanswered) {
  const bytes ask = arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress);
  for (const std::int64_t later : {std::int64_t{0}, kConfirmWaitMs, std::int64_t{59000}, std::int64_t{-1}}) {
    SCOPED_TRACE(later);
    bench b;
    b.fall_asleep();
    if (later < 0) {
      b.probe_out();
      b.now += kConfirmWaitMs / 2;
    } else {
      b.now += later;
    }
    EXPECT_EQ(b.frame(ask).act, standin_act::answer);
  }
  for (const bool woke : {true, false}) {
    SCOPED_TRACE(woke ? "it woke" : "still asleep");
    bench b;
    b.fall_asleep();
    b.now += 5000;
    EXPECT_EQ(b.frame(ask).act, standin_act::answer);
    b.now += kWatchProbeMs;
    const steps sent = b.tick_unannounced();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::make_pair(standin_step::probe, std::size_t{0})), 1);
    if (woke) {
      EXPECT_EQ(b.frame(arp_frame(kArpReply, kTarget, kTarget, kAddress, {0, 0, 0, 0})).act,
                standin_act::hand_back);
      EXPECT_EQ(b.frame(ask).act, standin_act::none);
    } else {
      b.now += kConfirmWaitMs;
      EXPECT_EQ(b.frame(ask).act, standin_act::answer);
    }
  }
}

// This host's own ARP request for a sleeping target (its neighbour entry
// gone): said once; the relay's own probes from the host's card (no
// sender address) are not that, and nothing this host sends is answered.
TEST(Standin, ThisHostAskingForASleepingTargetIsSaidOnce) {
  bench b;
  b.fall_asleep();
  const mac_address host = {0x02, 0, 0, 0, 0, 0x01};
  auto sent = [&b](const bytes& f, bool from_host) {
    segment_frame s = decode_segment_frame(f);
    s.outgoing = true;
    s.from_host = from_host;
    return frame_verdict(b.table, b.policy, b.limits, s, "br0", kOwn, b.now).act;
  };
  const bytes asks = arp_frame(kArpRequest, host, host, {192, 0, 2, 1}, kAddress);
  EXPECT_EQ(sent(arp_frame(kArpRequest, host, host, {0, 0, 0, 0}, kAddress), true), standin_act::none) << "a probe";
  EXPECT_EQ(sent(asks, false), standin_act::none) << "not from the host's card";
  EXPECT_EQ(sent(asks, true), standin_act::host_asks);
  EXPECT_EQ(sent(asks, true), standin_act::none) << "said once";
  EXPECT_EQ(b.frame(arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress)).act, standin_act::answer)
      << "a client's request still answered";
}

// Others' frames cannot make the relay probe more than kExtraProbes:
// a hundred sleeping targets each answered for once (each then watched,
// probed each second for a minute) draw at most its burst and rate of
// probes beyond the regular ones, not a hundred a second.
TEST(Standin, ProbesBeyondTheRegularOnesAreBoundedForAllTargets) {
  std::string text = "listen 0.0.0.0:9\nallow 192.0.2.0/24\nasleep-after 3600\nlimit answer 1000 60000\n";
  for (int i = 0; i < 100; ++i) {
    std::array<char, 3> octet{};
    (void)std::snprintf(octet.data(), octet.size(), "%02x", i);
    text += std::string("target 02:00:00:00:01:") + octet.data() + " interface br0 stand-in 192.0.2." +
            std::to_string(100 + i) + " ports 22\n";
  }
  relay_policy policy = read(text);
  standin_table table;
  rate_limiter limits;
  std::int64_t now = 1000000;
  standin_adopt(table, policy, now);
  std::array<standin_timer, 2048> out{};
  auto probes = [&] {
    std::size_t k = 0;
    const std::size_t n = steps_due(table, policy, now, out);
    for (std::size_t i = 0; i < n; ++i)
      k += out[i].step == standin_step::probe;
    return k;
  };
  for (int i = 0; i < 4; ++i, now += kProbeGapMs)
    (void)probes();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(standing_in(table.slots[static_cast<std::size_t>(i)])) << i;
    const mac_address asker = {2, 0, 0, 0, 2, static_cast<std::uint8_t>(i)};
    const standin_verdict v = frame_verdict(
        table, policy, limits,
        decode_segment_frame(arp_frame(kArpRequest, asker, asker, {192, 0, 2, 1},
                                       {192, 0, 2, static_cast<std::uint8_t>(100 + i)})),
        "br0", kOwn, now);
    ASSERT_EQ(v.act, standin_act::answer) << i;
  }
  std::size_t sent = 0;
  for (int ms = 0; ms <= 60000; ms += 100, now += 100)
    sent += probes();
  EXPECT_LE(sent, kExtraProbes.burst + 60 * kExtraProbes.per_minute / 60);
  EXPECT_GE(sent, 60 * kExtraProbes.per_minute / 60) << "the budget spent, not withheld";
}

// ARP answers and resets have budgets apart, each `limit answer` (three
// here) for each who asks: one asker's flood, of either, leaves the
// others their answers.
TEST(Standin, OneAskersFloodLeavesTheOthersTheirAnswers) {
  bench b;
  b.fall_asleep();
  auto answered = [&b](const mac_address& card, const ipv4_address& ip, int n) {
    int k = 0;
    for (int i = 0; i < n; ++i)
      k += b.frame(arp_frame(kArpRequest, card, card, ip, kAddress)).act == standin_act::answer;
    return k;
  };
  auto resets = [&b](std::uint8_t source, int n) {
    int k = 0;
    for (int i = 0; i < n; ++i) {
      bytes syn = syn_frame(80);
      syn[14 + 15] = source;                          // the source address's last octet
      syn[14 + 20 + 1] = static_cast<std::uint8_t>(i);  // a new attempt each (its source port)
      k += b.frame(checksummed(syn)).reset;
    }
    return k;
  };
  EXPECT_EQ(resets(77, 1000), 3) << "a SYN flood from one source: its own budget";
  EXPECT_EQ(answered(kOther, {192, 0, 2, 66}, 1000), 3) << "an ARP flood from one card: its own budget";
  EXPECT_EQ(answered(kClient, kClientIp, 1), 1) << "another card, after both floods";
  EXPECT_EQ(resets(78, 1), 1) << "another source, after both floods";
  // Answers from ever new cards are each their card's own, whatever
  // their number (each no larger than its request): a flood of them
  // cannot spend a genuine client's.  Resets to ever new sources are
  // held to kAnswerShare times the one's, all together.
  int others = 0;
  int reset_others = 0;
  for (std::uint8_t i = 1; i <= 50; ++i) {
    others += answered({2, 0, 0, 0, 1, i}, {192, 0, 2, static_cast<std::uint8_t>(100 + i)}, 1);
    reset_others += resets(static_cast<std::uint8_t>(100 + i), 1);
  }
  EXPECT_EQ(others, 50);
  EXPECT_EQ(answered(kClient, kClientIp, 1), 1) << "the genuine card, after them";
  EXPECT_EQ(reset_others, static_cast<int>(3 * kAnswerShare) - 4);  // (four taken above)
}

// More askers than can wait for the probe's end (a flood from ever new
// cards, a genuine client among them): those that wait are answered,
// and the address is announced to all once, which answers the rest; not
// when the probe is answered (the machine woke by itself).
TEST(Standin, MoreAskersThanCanWaitHaveTheAddressAnnounced) {
  for (const bool woke : {false, true}) {
    SCOPED_TRACE(woke);
    bench b;
    b.fall_asleep();
    // Nothing known of it since it was last heard (as for an IPv6
    // address a claimant spoke for since the last probe): each asks
    // first, and waits for the probe's end.
    b.table.slots[0].last_seen_ms = b.now;
    b.probe_out();
    for (std::uint8_t i = 1; i <= kPendingAnswers + 3; ++i) {
      const mac_address card{2, 0, 0, 0, 1, i};
      EXPECT_EQ(b.frame(arp_frame(kArpRequest, card, card, {192, 0, 2, static_cast<std::uint8_t>(100 + i)}, kAddress)).act,
                standin_act::none);
    }
    const steps asked = b.tick();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), std::make_pair(standin_step::probe, std::size_t{0})), 0);
    if (woke) {
      EXPECT_EQ(b.frame(arp_frame(kArpReply, kTarget, kTarget, kAddress, {0, 0, 0, 0})).act, standin_act::hand_back);
    }
    b.now += kConfirmWaitMs;
    const steps then = b.tick();
    const auto of = [&then](standin_step s) {
      return std::count(then.begin(), then.end(), std::make_pair(s, std::size_t{0}));
    };
    EXPECT_EQ(of(standin_step::answer), woke ? 0 : static_cast<long>(kPendingAnswers));
    EXPECT_EQ(of(standin_step::reannounce), woke ? 0 : 1);
    // (Said once: the next round announces nothing more.)
    b.now += 100;
    const steps after = b.tick();
    EXPECT_EQ(std::count(after.begin(), after.end(), std::make_pair(standin_step::reannounce, std::size_t{0})), 0);
  }
}

// After a wake-up, or an answer given for it, a sleeping target is
// probed each second for a minute (a server that wakes silently answers
// that), then every asleep-after seconds again.
TEST(Standin, ProbedEachSecondAfterAWakeUp) {
  bench b;
  b.fall_asleep();
  (void)b.tick();
  // Next asked for a minute on, as the policy says...
  EXPECT_EQ(b.table.slots[0].next_probe_ms - b.now, 60000 - kProbeGapMs);
  EXPECT_EQ(b.frame(syn_frame(22)).act, standin_act::wake);
  // ...but within the second after the wake-up, then each second.
  EXPECT_EQ(standin_next_ms(b.table) - b.now, kWatchProbeMs);
  for (int i = 0; i < 59; ++i) {
    b.now += kWatchProbeMs;
    EXPECT_EQ(b.tick_unannounced(), (steps{{standin_step::probe, 0}})) << "second " << i;
  }
  b.now += kWatchProbeMs;
  (void)b.tick();  // the last of the minute
  b.now += kWatchProbeMs;
  EXPECT_EQ(b.tick(), steps{});  // a minute on: every asleep-after again
  // An answer given for it watches it again: each second for the minute.
  EXPECT_EQ(b.frame(arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress)).act, standin_act::answer);
  EXPECT_EQ(standin_next_ms(b.table) - b.now, kWatchProbeMs);
  for (int i = 0; i < 59; ++i) {
    b.now += kWatchProbeMs;
    const steps all = b.tick_unannounced();
    // (Target 1's own regular probe may fall in the minute.)
    EXPECT_EQ(std::count(all.begin(), all.end(), std::make_pair(standin_step::probe, std::size_t{0})), 1)
        << "after the answer, second " << i;
  }
  // Its answer to a probe ends standing in at once.
  b.now += kWatchProbeMs;
  EXPECT_EQ(b.tick(), (steps{{standin_step::probe, 0}}));
  EXPECT_EQ(b.frame(arp_frame(kArpReply, kTarget, kTarget, kAddress, {0, 0, 0, 0})).act, standin_act::hand_back);
  // The hand-back sent with it, then twice more, two seconds apart.
  const std::int64_t back = b.now;
  for (unsigned i = 1; i < kAnnouncements; ++i) {
    b.now = back + i * kAnnounceGapMs;
    EXPECT_EQ(b.tick(), (steps{{standin_step::hand_back, 0}})) << i;
  }
  b.now = back + kAnnouncements * kAnnounceGapMs;
  EXPECT_EQ(b.tick(), steps{});
}

// What a change announces stops when the phase changes again: a conflict
// during the stand-in's announcements ends them.
TEST(Standin, AConflictEndsTheAnnouncements) {
  bench b;
  b.fall_asleep();
  EXPECT_EQ(b.frame(arp_frame(kArpRequest, kOther, kOther, kAddress, kAddress)).act, standin_act::conflict);
  for (unsigned i = 1; i <= kAnnouncements; ++i) {
    b.now += kAnnounceGapMs;
    for (const auto& step : b.tick())
      EXPECT_FALSE(step.second == 0 && step.first == standin_step::announce) << i;
  }
}

// The Internet checksum over `n` octets from `p`, folded: 0 when the
// sum it covers holds its own checksum.
std::uint16_t check(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2)
    sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16 != 0)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

TEST(StandinFrame, ResetAnswersTheSynAsAClosedPort) {
  // A SYN with sequence number 0xFFFFFFF0 and 100 octets of Fast Open
  // data, heard cut to 128 octets.
  bytes syn = syn_frame(80);
  syn[14 + 20 + 4] = syn[14 + 20 + 5] = syn[14 + 20 + 6] = 0xFF;
  syn[14 + 20 + 7] = 0xF0;
  syn[14 + 3] = 40 + 100;
  syn.resize(128);
  checksummed(syn);
  const segment_frame f = decode_segment_frame(syn, 14 + 140);
  ASSERT_EQ(f.kind, link_kind::tcp_syn);
  EXPECT_EQ(f.seq, 0xFFFFFFF0U);
  EXPECT_EQ(f.data_length, 100U);
  std::array<std::uint8_t, kResetFrame> r{};
  r.fill(0xEE);
  EXPECT_EQ(build_reset(r, f, kOwn), kResetFrame4);
  const bytes want = {0x02, 0, 0, 0, 0, 0x30, 0x5A, 0x77, 0, 0, 0, 0x01, 0x08, 0x00,  // to the SYN's source
                      0x45, 0, 0, 40, 0, 0, 0x40, 0, 64, 6,                         // IPv4, DF, TCP
                      192, 0, 2, 20, 192, 0, 2, 30,                                 // from the target
                      0, 80, 0x9C, 0x40, 0, 0, 0, 0,                                // its port, seq 0
                      0, 0, 0, 0x55,                   // ack: 0xFFFFFFF0 + SYN + 100, wrapped
                      0x50, 0x14, 0, 0};               // RST, ACK, window 0
  EXPECT_EQ(bytes(r.begin(), r.begin() + 24), bytes(want.begin(), want.begin() + 24));
  EXPECT_EQ(bytes(r.begin() + 26, r.begin() + 50), bytes(want.begin() + 24, want.end()));
  EXPECT_EQ(check(r.data() + 14, 20), 0) << "IPv4 header checksum";
  const std::uint8_t pseudo[12] = {192, 0, 2, 20, 192, 0, 2, 30, 0, 6, 0, 20};
  EXPECT_EQ(check(r.data() + 34, 20, 0xFFFFU - check(pseudo, 12)), 0) << "TCP checksum";
  EXPECT_EQ(bytes(r.begin() + 54, r.begin() + 60), bytes(6, 0));
}

TEST(Standin, RefusedAttemptsAreResetAndToldOnce) {
  bench b;
  b.fall_asleep();
  auto attempt = [&b](std::uint16_t port, std::uint8_t source_port_low, bool outgoing = false, bool routed = false) {
    bytes f = syn_frame(port);
    f[14 + 20 + 1] = source_port_low;
    segment_frame s = decode_segment_frame(checksummed(f));
    s.outgoing = outgoing;
    s.routed = routed;
    const standin_verdict v = frame_verdict(b.table, b.policy, b.limits, s, "br0", kOwn, b.now);
    return std::string(v.reset ? "reset" : "-") + (v.told ? " told" : " -");
  };
  // The answers' bucket holds three (limit answer 3 60): a reset each
  // while it lasts, then none; a line for the attempt, not for the
  // retransmissions of the same one (same client, port and source port)
  // within ten seconds; another attempt has a line of its own.
  const struct {
    std::int64_t after_ms;
    std::uint16_t port;
    std::uint8_t source_port;
    bool outgoing;
    bool routed;
    const char* want;
  } rows[] = {
      {0, 80, 1, false, false, "reset told"},
      {1000, 80, 1, false, false, "reset -"},  // its retransmission (a token back: a second passed)
      {0, 81, 1, false, false, "reset told"},  // another port: another attempt
      {0, 80, 2, false, false, "reset told"},  // another source port: another attempt
      {0, 80, 3, false, false, "- told"},      // the bucket empty: no reset
      {0, 80, 3, false, false, "- -"},
      {kRewakeMs - 1, 80, 3, false, false, "reset -"},
      {1, 80, 3, false, false, "reset told"},  // ten seconds on: told again
      // A SYN this host makes itself: no one on the segment would hear a
      // reset; one it forwards, its arrival heard: the reset goes back.
      {1000, 80, 4, true, false, "- told"},
      {1000, 80, 5, true, true, "reset told"},
  };
  for (const auto& row : rows) {
    b.now += row.after_ms;
    EXPECT_EQ(attempt(row.port, row.source_port, row.outgoing, row.routed), row.want)
        << "port " << row.port << " source port " << int(row.source_port) << " at +" << row.after_ms;
  }
  // A source not allowed to wake it is refused the same way.
  b.now += 10000;
  bytes denied = syn_frame(22);
  denied[14 + 15] = 200;
  const standin_verdict v = b.frame(checksummed(denied));
  EXPECT_EQ(v.act, standin_act::denied_source);
  EXPECT_TRUE(v.reset);
  EXPECT_TRUE(v.told);
}

TEST(Standin, AnotherInterfaceUnderItsNameIsLearntAgain) {
  bench b;
  standin_follow(b.table, 0, 5, b.now);  // as the start finds it: nothing to learn again
  b.fall_asleep();
  standin_follow(b.table, 0, 5, b.now);  // the same interface: still asleep
  ASSERT_TRUE(standing_in(b.table.slots[0]));
  const bytes ask = arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress);
  // The name now stands for another interface (a swap, a rename): no
  // answer there before it has been asked, three probes, then asleep.
  b.now += 10;
  standin_follow(b.table, 0, 6, b.now);
  EXPECT_EQ(b.frame(ask).act, standin_act::none);
  EXPECT_EQ(b.tick(), (steps{{standin_step::probe, 0}}));
  for (unsigned i = 1; i < kProbes; ++i) {
    b.now += kProbeGapMs;
    EXPECT_EQ(b.tick(), (steps{{standin_step::probe, 0}}));
  }
  b.now += kProbeGapMs;
  EXPECT_EQ(b.tick_unannounced(), (steps{{standin_step::asleep, 0}}));
  EXPECT_EQ(b.frame(ask).act, standin_act::answer);
  // Gone: not answered for.
  standin_follow(b.table, 0, 0, b.now);
  EXPECT_EQ(b.frame(ask).act, standin_act::none);
}

// --- What --status shows, and the state file that carries it ----------

std::string status_text(const standin_status& st, bool json) {
  std::array<char, 512> out{};
  text_writer w{out.data(), out.data() + out.size() - 1};
  format_status(w, st, json);
  return out.data();
}

TEST(StandinStatus, FromTheTableToTheFileToTheScreen) {
  bench b;
  b.fall_asleep();  // target 0 asleep since b.now - kProbeGapMs
  const std::int64_t asleep_ms = b.now - kProbeGapMs;
  (void)b.frame(arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress));
  b.now += 2000;
  (void)b.frame(syn_frame(22));
  // The relay's clock at 1,000,000 ms + … is the wall clock's
  // 1,800,000,000 s now (2027-01-15T08:00:00Z).
  const std::int64_t wall = 1800000000000;
  const standin_status st = status_of(b.table.slots[0], b.policy.targets[0], b.now, wall);
  EXPECT_EQ(st.state, standin_phase::asleep);
  EXPECT_EQ(st.since, (wall - (b.now - asleep_ms)) / 1000);
  // Asked again later (the state file, SIGUSR1's line, --status), at any
  // fraction of a second: the same second each time, the one it fell in.
  for (const std::int64_t later : {1, 250, 999, 1000, 4321, 60000}) {
    const standin_status again = status_of(b.table.slots[0], b.policy.targets[0], b.now + later, wall + later);
    EXPECT_EQ(again.since, st.since) << later << " ms later";
    EXPECT_EQ(again.woken_at, st.woken_at) << later << " ms later";
  }
  std::array<char, 256> line{};
  text_writer w{line.data(), line.data() + line.size() - 1};
  format_state_line(w, st);
  EXPECT_STREQ(line.data(), "02:00:00:00:00:20 192.0.2.20 br0 asleep 1799999997 1 1 192.0.2.30 40000 22 1800000000");
  standin_status back;
  ASSERT_TRUE(parse_state_line(line.data(), back));
  EXPECT_EQ(status_text(back, false),
            "192.0.2.20 02:00:00:00:00:20 br0 asleep since 2027-01-15T07:59:57Z, 1 answer, 1 wake-up, the last by "
            "192.0.2.30:40000 port 22 at 2027-01-15T08:00:00Z");
  EXPECT_EQ(status_text(back, true),
            "{\"address\":\"192.0.2.20\",\"target\":\"02:00:00:00:00:20\",\"interface\":\"br0\",\"state\":"
            "\"asleep\",\"since\":\"2027-01-15T07:59:57Z\",\"answers\":1,\"wake-ups\":1,\"last-wake\":{\"from\":"
            "\"192.0.2.30:40000\",\"port\":22,\"time\":\"2027-01-15T08:00:00Z\"}}");
  // Target 1, never woken; its card answers: awake.
  (void)b.frame(arp_frame(kArpReply, {2, 0, 0, 0, 0, 0x21}, {2, 0, 0, 0, 0, 0x21}, {192, 0, 2, 21}, {}));
  EXPECT_EQ(status_text(status_of(b.table.slots[1], b.policy.targets[1], b.now, wall), false),
            "192.0.2.21 02:00:00:00:00:21 br0 awake since 2027-01-15T08:00:00Z, 0 answers, not woken");
  // What is shown moves with a conclusion, not with the probing that
  // leads to one: an awake target probed after its silence is still
  // awake since it was found so.
  const std::uint64_t changes = b.table.changes;
  b.now += 60000;
  (void)b.tick();
  EXPECT_EQ(b.table.slots[1].phase, standin_phase::probing);
  EXPECT_EQ(b.table.slots[1].shown, standin_phase::awake);
  EXPECT_EQ(b.table.changes, changes);
}

// Every field at its longest fits the room any line of --status is
// given, text and JSON; and a long line (eight IPv6 addresses, three
// names, four services: 668 octets and more) reads back from the file
// whole, one line each, JSON an object of its own (before 1.10.0 it was
// cut at 510 octets, and its JSON ran into the next).
TEST(StandinStatus, TheLongestLinesReadBackWhole) {
  standin_status most;
  most.state = standin_phase::asleep;
  std::memcpy(most.interface.data(), "abcdefghijklmno", 15);
  most.since = most.woken_at = 4102444800;
  most.answers = most.wakes = UINT64_MAX;
  most.woken_by.fill(0xFF);
  most.woken_by_port = most.woken_port = 65535;
  for (std::size_t k = 0; k < kAddresses6; ++k) {
    most.v6[k].fill(0xFF);
    most.learnt[k] = true;
  }
  most.v6_count = kAddresses6;
  for (std::size_t k = 0; k < kMaxHeldNames; ++k) {
    most.names[k].fill('n');
    most.names[k].back() = '\0';
    most.name_learnt[k] = most.name_claimed[k] = true;
  }
  most.name_count = kMaxHeldNames;
  for (std::size_t k = 0; k < kMaxServices; ++k) {
    most.services[k].fill('\\');  // (each doubled in JSON)
    most.services[k].back() = '\0';
    most.service_port[k] = 65535;
    most.service_claimed[k] = true;
  }
  most.service_count = kMaxServices;
  for (const bool json : {false, true}) {
    std::array<char, kStatusText> out{};
    text_writer w{out.data(), out.data() + out.size() - 1};
    format_status(w, most, json);
    EXPECT_LT(static_cast<std::size_t>(w.at - out.data()), out.size() - 1) << json;
  }
  // A long line through the file and --status.
  standin_status st;
  st.target = {2, 0, 0, 0, 0, 0x20};
  st.address = {192, 0, 2, 20};
  std::memcpy(st.interface.data(), "br0", 3);
  st.state = standin_phase::asleep;
  st.since = 1800000000;
  for (std::size_t k = 0; k < kAddresses6; ++k) {
    st.v6[k] = v6("2001:db8:1234:5678:9abc:def0:1234:5670");
    st.v6[k][15] = static_cast<std::uint8_t>(0x70 + k);
  }
  st.v6_count = kAddresses6;
  for (const char* n : {"nas.local", "files.local", "backup-server.local"})
    std::memcpy(st.names[st.name_count++].data(), n, std::strlen(n));
  for (const char* n : {"Home\\032NAS._smb._tcp.local", "Home\\032NAS._afpovertcp._tcp.local",
                        "Home\\032NAS._sftp-ssh._tcp.local", "Home\\032NAS._http._tcp.local"}) {
    std::memcpy(st.services[st.service_count].data(), n, std::strlen(n));
    st.service_port[st.service_count++] = 445;
  }
  char dir[] = "/tmp/standin-status-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/relay.state";
  {
    std::array<char, kStatusText> line{};
    text_writer w{line.data(), line.data() + line.size() - 1};
    format_state_line(w, st);
    std::ofstream file(path);
    file << kStateHeader << "\n" << line.data() << "\n" << line.data() << "\n";
  }
  // (The lock a live relay holds.)
  const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    const std::string shown = path + ".shown";
    const int caught = open(shown.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(caught, 0);
    (void)fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(caught, STDOUT_FILENO), STDOUT_FILENO);
    const int status = show_status(path.c_str(), json);
    (void)fflush(stdout);
    (void)dup2(saved, STDOUT_FILENO);
    (void)close(saved);
    (void)close(caught);
    EXPECT_EQ(status, 0);
    std::ifstream in(shown);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
      lines.push_back(l);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_GT(lines[0].size(), 668U);
    EXPECT_EQ(lines[0].back(), json ? '}' : ')');
    EXPECT_NE(lines[0].find(json ? "Home\\\\032NAS._http._tcp.local" : "Home\\032NAS._http._tcp.local on 445"),
              std::string::npos)
        << lines[0];
    (void)unlink(shown.c_str());
  }
  (void)close(lock);
  (void)unlink((path + ".lock").c_str());
  (void)unlink(path.c_str());
  EXPECT_EQ(rmdir(dir), 0);
}

// A relay that runs (it holds the lock) but cannot write its state
// there: --status says so, not "is it running?"; with no relay there,
// that question.
TEST(StandinStatus, ARunningRelayThatCannotWriteItsStateIsSaidSo) {
  char dir[] = "/tmp/standin-status-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/relay.state";
  const auto said = [&path] {
    const std::string caught_path = path + ".said";
    const int caught = open(caught_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int saved = dup(STDERR_FILENO);
    (void)dup2(caught, STDERR_FILENO);
    const int status = show_status(path.c_str(), false);
    (void)dup2(saved, STDERR_FILENO);
    (void)close(saved);
    (void)close(caught);
    std::ifstream in(caught_path);
    std::string line;
    std::getline(in, line);
    (void)unlink(caught_path.c_str());
    const std::size_t at = line.find(path + ": ");
    return std::to_string(status) + " " + (at == std::string::npos ? line : line.substr(at + path.size() + 2));
  };
  EXPECT_EQ(said(), "1 No such file or directory: no relay keeps its state there now (is it running? see --state)");
  const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  EXPECT_EQ(said(), "1 No such file or directory: the relay running there cannot write its state (see the warning in "
                    "its log)");
  (void)close(lock);
  (void)unlink((path + ".lock").c_str());
  EXPECT_EQ(rmdir(dir), 0);
}

TEST(StandinStatus, TheMetricsCountEachTargetAndEscapeItsLabels) {
  auto s = std::make_unique<relay_state>();
  s->policy = read(
      "target 02:00:00:00:00:20 interface br1 stand-in 192.0.2.20 ports 22\n"
      "target 02:00:00:00:00:21 interface br0 stand-in 192.0.2.21,2001:db8::21 ports 22\n");
  // (A name the kernel takes, which the policy refuses for a backslash:
  // the label's escapes are the metrics' own to get right.)
  std::strcpy(s->policy.targets[0].interface.data(), "a\\b\"c");
  standin_adopt(s->standin.table, s->policy, 0);
  s->standin.table.slots[0].answers = 2;
  s->standin.table.slots[0].wakes = 1;
  s->standin.table.slots[1].answers = 5;
  ASSERT_TRUE(learn_address6(s->standin.table.slots[1].v6, v6("fe80::21"), 0));
  std::vector<char> out(1 << 16);
  const std::string text(out.data(), metrics_text(*s, 0, out));
  for (const char* line : {
           "tambrisk_wol_relay_target_answers_total{target=\"02:00:00:00:00:20\",address=\"192.0.2.20\","
           "interface=\"a\\\\b\\\"c\"} 2\n",
           "tambrisk_wol_relay_target_wakeups_total{target=\"02:00:00:00:00:20\",address=\"192.0.2.20\","
           "interface=\"a\\\\b\\\"c\"} 1\n",
           "tambrisk_wol_relay_target_answers_total{target=\"02:00:00:00:00:21\",address=\"192.0.2.21\","
           "interface=\"br0\"} 5\n",
           "tambrisk_wol_relay_target_wakeups_total{target=\"02:00:00:00:00:21\",address=\"192.0.2.21\","
           "interface=\"br0\"} 0\n",
           // (Learning, not asleep: listed, not answered for.)
           "tambrisk_wol_relay_target_ipv6_address{target=\"02:00:00:00:00:21\",address=\"2001:db8::21\","
           "from=\"written\",interface=\"br0\"} 0\n",
           "tambrisk_wol_relay_target_ipv6_address{target=\"02:00:00:00:00:21\",address=\"fe80::21\","
           "from=\"learnt\",interface=\"br0\"} 0\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
}

TEST(StandinStatus, AChangeSoonAfterAWriteIsWrittenWithinItsGap) {
  char dir[] = "/tmp/standin-unit-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/relay.state";
  auto s = std::make_unique<relay_state>();
  s->policy = read("target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22\n");
  standin_adopt(s->standin.table, s->policy, 0);
  s->files_out.state = path.c_str();
  ASSERT_TRUE(hold_state_files(s->files_out, -1, -1));
  auto answers_in_file = [&path] {
    std::ifstream in(path);
    std::string header, line;
    std::getline(in, header);
    std::getline(in, line);
    standin_status st;
    return parse_state_line(line, st) ? static_cast<long>(st.answers) : -1L;
  };
  // Written at once; a change 100 ms later waits for the gap (five
  // writes a second at most), and is in the file 200 ms after the last
  // write: by 300 ms after it, whoever calls when the relay is told to.
  EXPECT_EQ(keep_state_files(*s, 1000, 1800000000000), INT64_MAX);
  EXPECT_EQ(answers_in_file(), 0);
  ++s->standin.table.slots[0].answers;
  ++s->standin.table.changes;
  const std::int64_t next = keep_state_files(*s, 1100, 1800000000000);
  EXPECT_EQ(answers_in_file(), 0);
  EXPECT_GT(next, 1100);
  EXPECT_LE(next, 1400);
  EXPECT_EQ(keep_state_files(*s, next, 1800000000000), INT64_MAX);
  EXPECT_EQ(answers_in_file(), 1);
  drop_state_file(s->files_out);
  EXPECT_EQ(rmdir(dir), 0);  // nothing left behind
}

TEST(StandinLog, UnansweredRequestsAreToldOnceInTenSecondsThroughALongFlood) {
  // The log's lines go to standard error: caught in a file for the row.
  char path[] = "/tmp/standin-log-XXXXXX";
  const int caught = mkstemp(path);
  ASSERT_GE(caught, 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_EQ(dup2(caught, STDERR_FILENO), STDERR_FILENO);
  relay_log log;
  const standin_line l{};
  // Twenty-five seconds of requests past the answers' rate, ten a
  // second, the summary's clock ticking with them.
  std::uint64_t refused = 0;
  for (std::int64_t now = 0; now <= 25000; now += 100) {
    log_standin(log, standin_event::unanswered, l);
    ++refused;
    log_summary(log, now);
  }
  (void)fflush(stderr);
  (void)dup2(saved, STDERR_FILENO);
  (void)close(saved);
  std::ifstream in(path);
  std::string line;
  std::vector<std::int64_t> told;
  while (std::getline(in, line))
    if (const std::size_t at = line.find(" unanswered "); at != std::string::npos)
      told.push_back(std::atoll(line.c_str() + at + 12));
  (void)close(caught);
  (void)unlink(path);
  // At once, then at 10 and 20 s: three lines, their counts within what
  // was refused (the rest waits for the next line), none lost or twice.
  EXPECT_EQ(told.size(), 3U);
  std::int64_t sum = 0;
  for (const std::int64_t n : told)
    sum += n;
  EXPECT_EQ(static_cast<std::uint64_t>(sum) + log.unanswered_untold, refused);
  EXPECT_EQ(log.standin_counts[static_cast<std::size_t>(standin_event::unanswered)], refused);
}

// Answers to a flood from ever new cards are each their card's own: the
// lines that tell them are a burst, then ten a second, and the rest are
// counted on one line in ten seconds, none lost or told twice.
TEST(StandinLog, AnswersPastTenLinesASecondAreCountedOnOneLine) {
  char path[] = "/tmp/standin-log-XXXXXX";
  const int caught = mkstemp(path);
  ASSERT_GE(caught, 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_EQ(dup2(caught, STDERR_FILENO), STDERR_FILENO);
  relay_log log;
  const std::array<std::uint8_t, 4> address{192, 0, 2, 20};
  const std::array<std::uint8_t, 4> to{192, 0, 2, 30};
  const mac_address target{2, 0, 0, 0, 0, 0x20};
  standin_line l;
  l.address = address.data();
  l.target = &target;
  l.interface = "br0";
  l.as = &kOwn;
  l.to = to.data();
  l.to_mac = &target;
  // Twenty-five seconds of answers, a hundred a second.
  std::uint64_t answered = 0;
  for (std::int64_t now = 0; now <= 25000; now += 10) {
    log_summary(log, now);
    log_standin(log, standin_event::answered, l);
    ++answered;
  }
  (void)fflush(stderr);
  (void)dup2(saved, STDERR_FILENO);
  (void)close(saved);
  std::ifstream in(path);
  std::string line;
  std::uint64_t own_lines = 0;
  std::vector<std::int64_t> told;
  while (std::getline(in, line)) {
    if (const std::size_t at = line.find(" answered 192.0.2.20 "); at != std::string::npos)
      ++own_lines;
    else if (const std::size_t more = line.find(" answered "); more != std::string::npos)
      told.push_back(std::atoll(line.c_str() + more + 10));
  }
  (void)close(caught);
  (void)unlink(path);
  EXPECT_GE(own_lines, 20U + 25 * 10 - 1);
  EXPECT_LE(own_lines, 20U + 25 * 10 + 1);
  EXPECT_EQ(told.size(), 3U);  // (at once, then at 10 and 20 s)
  std::int64_t sum = 0;
  for (const std::int64_t n : told)
    sum += n;
  EXPECT_EQ(own_lines + static_cast<std::uint64_t>(sum) + log.answered_untold, answered);
  EXPECT_EQ(log.standin_counts[static_cast<std::size_t>(standin_event::answered)], answered);
}

TEST(StandinStatus, AStateLineIsReadWholeOrNotAtAll) {
  const std::string good = "02:00:00:00:00:20 192.0.2.20 br0 asleep 1799999998 1 1 192.0.2.30 40000 22 1800000000";
  standin_status st;
  ASSERT_TRUE(parse_state_line(good, st));
  const struct {
    const char* name;
    std::string line;
  } bad[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 11)},
      {"a word more", good + " 1"},
      {"two spaces", "02:00:00:00:00:20  192.0.2.20 br0 asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"a hardware address that is not one", "02:00:00:00:00 192.0.2.20 br0 asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"an octet past 255", "02:00:00:00:00:20 192.0.2.256 br0 asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"three octets", "02:00:00:00:00:20 192.0.2 br0 asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"five octets", "02:00:00:00:00:20 192.0.2.20.1 br0 asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"an interface name of 16", "02:00:00:00:00:20 192.0.2.20 abcdefghijklmnop asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"an unknown state", "02:00:00:00:00:20 192.0.2.20 br0 dozing 1 1 1 192.0.2.30 40000 22 1"},
      {"a port past 65535", "02:00:00:00:00:20 192.0.2.20 br0 asleep 1 1 1 192.0.2.30 65536 22 1"},
      {"a negative time", "02:00:00:00:00:20 192.0.2.20 br0 asleep -1 1 1 192.0.2.30 40000 22 1"},
      {"a count of 20 digits", "02:00:00:00:00:20 192.0.2.20 br0 asleep 1 12345678901234567890 1 192.0.2.30 1 22 1"},
      // Octets the relay never writes: read, they cut the name short.
      {"NULs before the interface's name",
       std::string("02:00:00:00:00:20 192.0.2.20 \0\0\0\0br0 asleep 1799999998 1 1 192.0.2.30 40000 22 1800000000", 89)},
      {"an escape in the interface's name", "02:00:00:00:00:20 192.0.2.20 br\x1b[2J asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"a tab for a space", "02:00:00:00:00:20 192.0.2.20\tbr0 asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"a DEL", "02:00:00:00:00:20 192.0.2.20 br0\x7f asleep 1 1 1 192.0.2.30 40000 22 1"},
      {"an octet past ASCII", "02:00:00:00:00:20 192.0.2.20 br\xc3\xa9 asleep 1 1 1 192.0.2.30 40000 22 1"},
      // Its IPv6 addresses, each written or learnt, and nothing else.
      {"an address neither written nor learnt", good + " 2001:db8::20"},
      {"an IPv6 address that is not one", good + " written=2001:db8::20::1"},
      {"IPv4 as an IPv6 address", good + " learnt=192.0.2.21"},
      {"IPv4 mapped as an IPv6 address", good + " learnt=::ffff:192.0.2.21"},
      {"nine addresses", good + " written=fe80::1 written=fe80::2 written=fe80::3 written=fe80::4 learnt=fe80::5 "
                                "learnt=fe80::6 learnt=fe80::7 learnt=fe80::8 learnt=fe80::9"},
  };
  for (const auto& c : bad) {
    standin_status untouched = st;
    EXPECT_FALSE(parse_state_line(c.line, untouched)) << c.name;
    EXPECT_EQ(untouched.since, st.since) << c.name << ": written into though refused";
  }
  // A wake-up over IPv6 and two addresses: read, and written back the same.
  const std::string six = "02:00:00:00:00:20 192.0.2.20 br0 asleep 1799999998 1 1 2001:db8::30 40000 22 1800000000 "
                          "written=2001:db8::20 learnt=fe80::20";
  ASSERT_TRUE(parse_state_line(six, st));
  EXPECT_EQ(st.v6_count, 2U);
  EXPECT_EQ(status_text(st, false),
            "192.0.2.20 02:00:00:00:00:20 br0 asleep since 2027-01-15T07:59:58Z, 1 answer, 1 wake-up, the last by "
            "[2001:db8::30]:40000 port 22 at 2027-01-15T08:00:00Z; IPv6 2001:db8::20 (written), fe80::20 (learnt)");
  std::array<char, 512> back{};
  text_writer w{back.data(), back.data() + back.size()};
  format_state_line(w, st);
  EXPECT_EQ(std::string(back.data(), static_cast<std::size_t>(w.at - back.data())), six);
}

TEST(Standin, AReloadKeepsWhatItKnows) {
  bench b;
  b.fall_asleep();
  // Target 0 unchanged: still asleep.  Target 1 moved to another
  // address: learnt again.  A new target 2 with a stand-in: probed.
  relay_policy next = read(
      "listen 0.0.0.0:9\nallow 192.0.2.0/25\n"
      "target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22\n"
      "target 02:00:00:00:00:21 interface br0 stand-in 192.0.2.31 ports 80\n"
      "target 02:00:00:00:00:22 interface br0 stand-in 192.0.2.22 ports 80\n");
  standin_adopt(b.table, next, b.now);
  EXPECT_TRUE(standing_in(b.table.slots[0]));
  EXPECT_EQ(b.table.slots[1].phase, standin_phase::probing);
  EXPECT_EQ(b.table.slots[2].phase, standin_phase::probing);
  // Moved to another interface, or gone from the policy: forgotten.
  relay_policy moved = read(
      "listen 0.0.0.0:9\ntarget 02:00:00:00:00:20 interface br1 stand-in 192.0.2.20 ports 22\n");
  standin_adopt(b.table, moved, b.now);
  EXPECT_EQ(b.table.slots[0].phase, standin_phase::probing);
  EXPECT_FALSE(b.table.slots[1].used);
}

}  // namespace

// --- IPv6 ----------------------------------------------------------------

// Ethernet and IPv6 around `payload`, its checksum (at `sum_at` in it,
// as ICMPv6 and TCP keep theirs) made right over the pseudo-header.
bytes ip6_frame(const mac_address& to, const mac_address& from, const ip_address& src, const ip_address& dst,
                std::uint8_t next, bytes payload, std::size_t sum_at, std::uint8_t hop = 255) {
  bytes f(to.begin(), to.end());
  f.insert(f.end(), from.begin(), from.end());
  f.insert(f.end(), {0x86, 0xDD, 0x60, 0, 0, 0, static_cast<std::uint8_t>(payload.size() >> 8),
                     static_cast<std::uint8_t>(payload.size()), next, hop});
  f.insert(f.end(), src.begin(), src.end());
  f.insert(f.end(), dst.begin(), dst.end());
  bytes pseudo(src.begin(), src.end());
  pseudo.insert(pseudo.end(), dst.begin(), dst.end());
  pseudo.insert(pseudo.end(), {0, 0, static_cast<std::uint8_t>(payload.size() >> 8),
                               static_cast<std::uint8_t>(payload.size()), 0, 0, 0, next});
  payload[sum_at] = payload[sum_at + 1] = 0;
  pseudo.insert(pseudo.end(), payload.begin(), payload.end());
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < pseudo.size(); i += 2)
    s += static_cast<std::uint32_t>(pseudo[i] << 8 | (i + 1 < pseudo.size() ? pseudo[i + 1] : 0));
  while (s >> 16 != 0)
    s = (s & 0xFFFF) + (s >> 16);
  payload[sum_at] = static_cast<std::uint8_t>(~s >> 8);
  payload[sum_at + 1] = static_cast<std::uint8_t>(~s);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// A solicitation (135) or advertisement (136) for `target` with
// `flags`, and a link-layer option (type `option`, 0: none) naming `mac`.
bytes nd_frame(std::uint8_t type, const mac_address& from, const ip_address& src, const ip_address& dst,
               const ip_address& target, std::uint8_t flags = 0, std::uint8_t option = 1, std::uint8_t hop = 255) {
  bytes m = {type, 0, 0, 0, flags, 0, 0, 0};
  m.insert(m.end(), target.begin(), target.end());
  if (option != 0) {
    m.insert(m.end(), {option, 1});
    m.insert(m.end(), from.begin(), from.end());
  }
  const mac_address to = dst[0] == 0xFF ? group_mac(dst) : kOwn;
  return ip6_frame(to, from, src, dst, 58, m, 2, hop);
}

bytes syn6_frame(const ip_address& src, const ip_address& dst, std::uint16_t port, const mac_address& from = kClient) {
  bytes t = {0x9C, 0x40, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), 0, 0, 0, 1,
             0, 0, 0, 0, 0x50, 0x02, 0xFA, 0xF0, 0, 0, 0, 0};
  return ip6_frame(kOwn, from, src, dst, 6, t, 16, 64);
}

const ip_address kAddress6 = v6("2001:db8::20");
const ip_address kClient6 = v6("2001:db8::30");

TEST(StandinNd, SolicitationsAndAdvertisementsAsLinuxTakesThem) {
  const ip_address group = solicited_node(kAddress6);
  const bytes ns = nd_frame(kSolicit, kClient, kClient6, group, kAddress6);
  struct row {
    const char* name;
    bytes frame;
    link_kind want;
  };
  bytes odd_sum = ns;
  odd_sum.back() ^= 1;
  bytes zero_option = ns;
  zero_option[14 + 40 + 25] = 0;
  bytes code = ns;
  code[14 + 40 + 1] = 1;
  const row rows[] = {
      {"a solicitation", ns, link_kind::solicit},
      {"routed (hop limit 254)", nd_frame(kSolicit, kClient, kClient6, group, kAddress6, 0, 1, 254), link_kind::other},
      {"its checksum one off", odd_sum, link_kind::other},
      {"code 1", code, link_kind::other},
      {"an option of length 0", zero_option, link_kind::other},
      {"cut short", bytes(ns.begin(), ns.end() - 1), link_kind::other},
      {"for a group", nd_frame(kSolicit, kClient, kClient6, group, group), link_kind::other},
      {"from :: with a link-layer option", nd_frame(kSolicit, kClient, ip_address{}, group, kAddress6),
       link_kind::other},
      {"from :: (duplicate address detection)", nd_frame(kSolicit, kClient, ip_address{}, group, kAddress6, 0, 0),
       link_kind::solicit},
      {"from :: to every node", nd_frame(kSolicit, kClient, ip_address{}, v6("ff02::1"), kAddress6, 0, 0),
       link_kind::other},
      {"from :: to a group that only ends as a solicited-node one",
       nd_frame(kSolicit, kClient, ip_address{}, v6("ff02::1:1:ff00:20"), kAddress6, 0, 0), link_kind::other},
      {"from a group", nd_frame(kSolicit, kClient, v6("ff02::2"), group, kAddress6), link_kind::other},
      {"an advertisement to every node", nd_frame(kAdvert, kOther, kAddress6, v6("ff02::1"), kAddress6, 0x20, 2),
       link_kind::advert},
      {"one to every node, solicited", nd_frame(kAdvert, kOther, kAddress6, v6("ff02::1"), kAddress6, 0x60, 2),
       link_kind::other},
  };
  for (const row& r : rows)
    EXPECT_EQ(decode_segment_frame(r.frame).kind, r.want) << r.name;
  const segment_frame f = decode_segment_frame(ns);
  EXPECT_EQ(f.nd_target, kAddress6);
  EXPECT_EQ(f.source_ip, kClient6);
  EXPECT_TRUE(f.nd_has_mac);
  EXPECT_EQ(f.nd_mac, kClient);
  // A SYN over IPv6, and one whose checksum is one off.
  bytes syn = syn6_frame(kClient6, kAddress6, 22);
  EXPECT_EQ(decode_segment_frame(syn).kind, link_kind::tcp_syn);
  EXPECT_TRUE(decode_segment_frame(syn).v6);
  syn.back() ^= 1;
  EXPECT_EQ(decode_segment_frame(syn).kind, link_kind::other);
  EXPECT_EQ(decode_segment_frame(syn6_frame(v6("::ffff:192.0.2.30"), kAddress6, 22)).kind, link_kind::other)
      << "IPv4-mapped source";
}

TEST(StandinNd, TheResetOverIpv6IsRightByItsPseudoHeader) {
  const segment_frame f = decode_segment_frame(syn6_frame(kClient6, kAddress6, 80));
  std::array<std::uint8_t, kResetFrame> r{};
  ASSERT_EQ(build_reset(r, f, kOwn), kResetFrame6);
  // Read back as any IPv6 TCP segment: checked by the same sum the
  // builder of this test's frames makes, from the target to the client.
  bytes tcp(r.begin() + 54, r.begin() + 74);
  const bytes again = ip6_frame(kClient, kOwn, kAddress6, kClient6, 6, tcp, 16, 64);
  EXPECT_EQ(bytes(r.begin(), r.begin() + 74), again);
  EXPECT_EQ(r[54 + 13], 0x14) << "RST, ACK";
  EXPECT_EQ((r[54 + 8] << 24 | r[54 + 9] << 16 | r[54 + 10] << 8 | r[54 + 11]), 2) << "acknowledges the SYN";
}

// A SYN over IPv6 behind extension headers (`chain`, the first of kind
// `first`, each naming the next; the last TCP), its checksum over the
// TCP segment alone as the pseudo-header counts it.
bytes syn6_behind(std::uint8_t first, const bytes& chain) {
  bytes f = syn6_frame(kClient6, kAddress6, 22);
  const std::size_t payload = chain.size() + 20;
  f[14 + 4] = static_cast<std::uint8_t>(payload >> 8);
  f[14 + 5] = static_cast<std::uint8_t>(payload);
  f[14 + 6] = first;
  f.insert(f.begin() + 14 + 40, chain.begin(), chain.end());
  return f;
}

// Extension headers walked as the kernel walks them: a SYN behind those
// it passes is a connection attempt, read from the TCP header on; one
// behind those it drops is nothing (neither woken nor reset).
TEST(StandinNd, ExtensionHeadersAsLinuxWalksThem) {
  constexpr std::uint8_t hop = 0, routing = 43, fragment = 44, destination = 60, tcp = 6;
  const auto join = [](std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // An options header of one word: `next`, then six octets of options.
  const auto options = [](std::uint8_t next, const bytes& six) {
    bytes h(2 + six.size(), 0);
    h[0] = next;
    std::copy(six.begin(), six.end(), h.begin() + 2);
    return h;
  };
  const bytes pad = {1, 4, 0, 0, 0, 0};  // PadN, four octets
  // n options of type 0x1E (passed over, 00), no data, padded to words.
  const auto many = [](std::uint8_t next, std::size_t n) {
    bytes h = {next, 0};
    for (std::size_t i = 0; i < n; ++i)
      h.insert(h.end(), {0x1E, 0});
    const std::size_t rest = (8 - h.size() % 8) % 8;
    if (rest == 1)
      h.push_back(0);
    else if (rest > 1) {
      h.insert(h.end(), {1, static_cast<std::uint8_t>(rest - 2)});
      h.insert(h.end(), rest - 2, 0);
    }
    h[1] = static_cast<std::uint8_t>(h.size() / 8 - 1);
    return h;
  };
  const auto route = [](std::uint8_t next, std::uint8_t type, std::uint8_t left) {
    bytes h = {next, 2, type, left, 0, 0, 0, 0};
    const ip_address a = v6("2001:db8::99");
    h.insert(h.end(), a.begin(), a.end());
    return h;
  };
  const auto frag = [](std::uint8_t next, std::uint16_t word) {
    return bytes{next, 0, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0, 0, 0, 7};
  };
  const auto repeat = [&](std::size_t n) {
    bytes all;
    for (std::size_t i = 0; i < n; ++i)
      all = join({all, options(i + 1 < n ? destination : tcp, pad)});
    return all;
  };
  bytes home = {tcp, 2, 201, 16};  // a home address option, then PadN to three words
  const ip_address a = v6("2001:db8::99");
  home.insert(home.end(), a.begin(), a.end());
  home.insert(home.end(), {1, 2, 0, 0});
  const struct {
    const char* name;
    std::uint8_t first;
    bytes chain;
    bool syn;
  } rows[] = {
      {"none", tcp, {}, true},
      {"hop-by-hop, padding", hop, options(tcp, pad), true},
      {"hop-by-hop, a router alert", hop, options(tcp, {5, 2, 0, 0, 1, 0}), true},
      {"hop-by-hop, Pad1 six times", hop, options(tcp, {0, 0, 0, 0, 0, 0}), true},
      {"destination options, padding", destination, options(tcp, pad), true},
      {"destination options, a type passed over (00)", destination, options(tcp, {0x1E, 4, 1, 2, 3, 4}), true},
      {"destination options, eight options", destination, many(tcp, 8), true},
      {"two destination options headers", destination, join({options(destination, pad), options(tcp, pad)}), true},
      {"a routing header of type 0, no segment left", routing, route(tcp, 0, 0), true},
      {"a routing header of type 253, no segment left", routing, route(tcp, 253, 0), true},
      {"an atomic fragment (RFC 6946)", fragment, frag(tcp, 0), true},
      {"hop-by-hop, destination, routing, an atomic fragment, destination", hop,
       join({options(destination, pad), options(routing, pad), route(fragment, 0, 0), frag(destination, 0),
             options(tcp, pad)}),
       true},
      {"eight headers", destination, repeat(kMaxExtensionHeaders), true},
      // Dropped by the kernel, or not a connection attempt by itself.
      {"nine headers", destination, repeat(kMaxExtensionHeaders + 1), false},
      {"hop-by-hop after destination options", destination, join({options(hop, pad), options(tcp, pad)}), false},
      {"hop-by-hop, a router alert of 1 octet", hop, options(tcp, {5, 1, 0, 0, 0, 0}), false},
      {"hop-by-hop, a jumbo payload", hop, options(tcp, {0xC2, 4, 0, 1, 0, 0}), false},
      {"hop-by-hop, a security label (CALIPSO)", hop, options(tcp, {7, 4, 0, 0, 0, 1}), false},
      {"destination options, a type to drop (01)", destination, options(tcp, {0x5E, 4, 1, 2, 3, 4}), false},
      {"destination options, a type to refuse (10)", destination, options(tcp, {0x9E, 4, 1, 2, 3, 4}), false},
      {"destination options, a type to refuse (11)", destination, options(tcp, {0xDE, 4, 1, 2, 3, 4}), false},
      {"destination options, a home address", destination, home, false},
      {"destination options, nine options", destination, many(tcp, 9), false},
      {"padding that is not zero", destination, options(tcp, {1, 4, 0, 1, 0, 0}), false},
      {"padding of more than seven octets", destination, join({bytes{tcp, 1, 1, 12}, bytes(12, 0)}), false},
      {"Pad1 eight times", destination, join({bytes{tcp, 1}, bytes(14, 0)}), false},
      {"an option that runs past its header", destination, options(tcp, {0x1E, 5, 0, 0, 0, 0}), false},
      {"a routing header of type 0 with a segment left", routing, route(tcp, 0, 1), false},
      {"a routing header of type 2 (mobility)", routing, route(tcp, 2, 0), false},
      {"a routing header of type 4 (segment routing)", routing, route(tcp, 4, 0), false},
      {"a first fragment (more to come)", fragment, frag(tcp, 1), false},
      {"a later fragment", fragment, frag(tcp, 8), false},
      {"a header past the payload's length", destination, bytes{tcp, 4, 1, 4, 0, 0, 0, 0}, false},
      {"no next header", destination, options(59, pad), false},
      {"ESP", 50, {}, false},
  };
  for (const auto& r : rows) {
    const bytes f = syn6_behind(r.first, r.chain);
    const segment_frame s = decode_segment_frame(f);
    EXPECT_EQ(s.kind, r.syn ? link_kind::tcp_syn : link_kind::other) << r.name;
    if (r.syn) {
      EXPECT_EQ(s.dest_port, 22) << r.name;
      EXPECT_EQ(s.data_length, 0U) << r.name;
    }
    // (A tunnel's packet, IP alone, under the same rules.)
    EXPECT_EQ(decode_routed_packet(bytes(f.begin() + 14, f.end())).kind, s.kind) << r.name;
  }
  // The walk itself: the upper layer's header where the chain ends.
  ipv6_upper u;
  const bytes chain = join({options(routing, pad), route(tcp, 0, 0)});
  ASSERT_TRUE(walk_ipv6_headers(chain, chain.size(), hop, u));
  EXPECT_EQ(u.next, tcp);
  EXPECT_EQ(u.at, chain.size());
  // Behind a destination option, a checksum one off, and a chain cut
  // short where it was heard (the snap length): nothing.
  bytes odd = syn6_behind(destination, options(tcp, pad));
  odd.back() ^= 1;
  EXPECT_EQ(decode_segment_frame(odd).kind, link_kind::other);
  const bytes whole = syn6_behind(destination, join({options(destination, pad), options(tcp, pad)}));
  EXPECT_EQ(decode_segment_frame(bytes(whole.begin(), whole.begin() + 14 + 40 + 12), whole.size()).kind,
            link_kind::other);
  EXPECT_FALSE(walk_ipv6_headers(bytes(chain.begin(), chain.begin() + 12), chain.size(), hop, u));
}

struct bench6 : bench {
  bench6() {
    policy = read("target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20,2001:db8::20 ports 22 "
                  "wake-from 192.0.2.0/24 wake-from 2001:db8::/64\nasleep-after 60\n");
    standin_adopt(table, policy, now);
  }
  standin_verdict solicit(const mac_address& from = kClient, const ip_address& source = kClient6) {
    return frame(nd_frame(kSolicit, from, source, solicited_node(kAddress6), kAddress6));
  }
};

TEST(Standin6, AnsweredWokenAndStoodAsideForAClaim) {
  bench6 b;
  EXPECT_EQ(b.solicit().act, standin_act::none) << "learning: never answered";
  b.fall_asleep();
  // Answered as ARP is, the probe first where none went out lately.
  standin_verdict v = b.solicit();
  if (v.act == standin_act::none) {
    b.now += kConfirmWaitMs;
    std::array<standin_timer, 64> out{};
    const std::size_t n = steps_due(b.table, b.policy, b.now, out);
    const auto answer = std::find_if(out.begin(), out.begin() + static_cast<long>(n),
                                     [](const standin_timer& t) { return t.step == standin_step::answer; });
    ASSERT_NE(answer, out.begin() + static_cast<long>(n));
    EXPECT_TRUE(answer->asker.v6);
    EXPECT_EQ(answer->asker.target6, kAddress6);
    EXPECT_EQ(answer->asker.ip6, kClient6);
  } else {
    EXPECT_EQ(v.act, standin_act::answer);
    EXPECT_EQ(v.address6, 0);
  }
  struct row {
    const char* name;
    bytes frame;
    standin_act want;
    bool reset;
  };
  const row rows[] = {
      {"a SYN to a listed port", syn6_frame(kClient6, kAddress6, 22), standin_act::wake, false},
      {"again within ten seconds", syn6_frame(kClient6, kAddress6, 22), standin_act::waking, false},
      {"to a port not listed", syn6_frame(kClient6, kAddress6, 80), standin_act::unlisted_port, true},
      {"from beyond wake-from", syn6_frame(v6("2001:db8:1::30"), kAddress6, 22), standin_act::denied_source, true},
      {"to an address not its own", syn6_frame(kClient6, v6("2001:db8::21"), 22), standin_act::none, false},
  };
  for (const row& r : rows) {
    const standin_verdict got = b.frame(r.frame);
    EXPECT_EQ(got.act, r.want) << r.name;
    EXPECT_EQ(got.reset, r.reset) << r.name;
  }
  // Another card advertises the address: a conflict for it alone, told
  // once; its solicitations and SYNs no longer the relay's; IPv4 still is.
  v = b.frame(nd_frame(kAdvert, kOther, kAddress6, v6("ff02::1"), kAddress6, 0x20, 2));
  EXPECT_EQ(v.act, standin_act::conflict);
  EXPECT_EQ(v.address6, 0);
  EXPECT_EQ(b.frame(nd_frame(kAdvert, kOther, kAddress6, v6("ff02::1"), kAddress6, 0x20, 2)).act, standin_act::none);
  EXPECT_EQ(b.solicit().act, standin_act::none);
  EXPECT_EQ(b.frame(syn6_frame(kClient6, kAddress6, 80)).act, standin_act::none);
  EXPECT_TRUE(standing_in(b.table.slots[0]));
  // Quiet for a while: answered again (once a probe goes unanswered).
  b.now += kConflictQuietMs;
  EXPECT_TRUE(standing_in6(b.table.slots[0], b.table.slots[0].v6[0], b.now));
}

// A solicitation whose source link-layer option names another card
// than its frame comes from (a forger's, to draw the answer elsewhere,
// or to have it written into caches) gets no answer, now or after the
// probe; the same with the option its own card's is answered.
TEST(Standin6, ASolicitationWhoseOptionIsNotItsCardsIsNotAnswered) {
  for (const bool forged : {true, false}) {
    SCOPED_TRACE(forged);
    bench6 b;
    b.fall_asleep();
    b.probe_out();
    bytes m = {kSolicit, 0, 0, 0, 0, 0, 0, 0};
    m.insert(m.end(), kAddress6.begin(), kAddress6.end());
    m.insert(m.end(), {1, 1});
    const mac_address option = forged ? kOther : kClient;
    m.insert(m.end(), option.begin(), option.end());
    const ip_address group = solicited_node(kAddress6);
    const standin_verdict v = b.frame(ip6_frame(group_mac(group), kClient, kClient6, group, 58, m, 2));
    EXPECT_EQ(v.act, forged ? standin_act::none : standin_act::answer);
    // (Nor later: nothing waits.)
    b.now += kConfirmWaitMs;
    std::array<standin_timer, 64> out{};
    const std::size_t n = steps_due(b.table, b.policy, b.now, out);
    EXPECT_EQ(std::count_if(out.begin(), out.begin() + static_cast<long>(n),
                            [](const standin_timer& t) { return t.step == standin_step::answer; }),
              0);
  }
}

// The advertisement that answers: to the asker, Solicited and Override
// set; another host's duplicate address detection (from ::) to every
// node, Solicited clear, Override set; from the stand-in's card, naming
// it.
TEST(Standin6, TheAnswerToASolicitationAndToADetection) {
  const struct {
    const char* name;
    ip_address asker;
    mac_address to;
    ip_address dest;
    std::uint8_t flags;
  } rows[] = {
      {"a client's", kClient6, kClient, kClient6, kSolicitedFlag | kOverrideFlag},
      {"another host's detection", ip_address{}, {0x33, 0x33, 0, 0, 0, 1}, v6("ff02::1"), kOverrideFlag},
  };
  for (const auto& r : rows) {
    const nd_fields n = answer_solicitation(kAddress6, r.asker, kClient, kOwn);
    EXPECT_EQ(n.type, kAdvert) << r.name;
    EXPECT_EQ(n.to, r.to) << r.name;
    EXPECT_EQ(n.dest, r.dest) << r.name;
    EXPECT_EQ(n.flags, r.flags) << r.name;
    EXPECT_EQ(n.from, kOwn) << r.name;
    EXPECT_EQ(n.option, kOwn) << r.name;
    EXPECT_EQ(n.source, kAddress6) << r.name;
    EXPECT_EQ(n.target, kAddress6) << r.name;
  }
}

// A full table of learnt addresses: a new one takes the place of the
// one its card used longest ago, and keeps the one used last.
TEST(Standin6, ANewAddressPushesOutTheOneUsedLongestAgo) {
  addresses6 table{};
  const auto address = [](int n) {
    ip_address a = v6("2001:db8::100");
    a[15] = static_cast<std::uint8_t>(n);
    return a;
  };
  for (int n = 1; n <= 8; ++n)
    ASSERT_TRUE(learn_address6(table, address(n), n * 1000LL)) << n;
  EXPECT_TRUE(learn_address6(table, address(9), 9000));
  EXPECT_EQ(find_address6(table, address(1), 9000), nullptr);
  for (int n = 2; n <= 9; ++n)
    EXPECT_NE(find_address6(table, address(n), 9000), nullptr) << n;
  // (Used again, it counts as used last: the one used at 2 s goes next.)
  EXPECT_FALSE(learn_address6(table, address(2), 10000));
  EXPECT_TRUE(learn_address6(table, address(10), 11000));
  EXPECT_EQ(find_address6(table, address(3), 11000), nullptr);
  EXPECT_NE(find_address6(table, address(2), 11000), nullptr);
}

TEST(Standin6, LearntFromTheTargetsOwnCardAlone) {
  bench6 b;
  struct row {
    const char* name;
    bytes frame;
    const char* address;
    bool learnt;
  };
  const row rows[] = {
      {"its duplicate address detection", nd_frame(kSolicit, kTarget, ip_address{}, solicited_node(v6("2001:db8::21")),
                                                   v6("2001:db8::21"), 0, 0),
       "2001:db8::21", true},
      {"its advertisement", nd_frame(kAdvert, kTarget, v6("fe80::20"), v6("ff02::1"), v6("2001:db8::22"), 0x20, 2),
       "2001:db8::22", true},
      {"the source of its SYN elsewhere", syn6_frame(v6("2001:db8::23"), kClient6, 22, kTarget), "2001:db8::23", true},
      {"another card's detection", nd_frame(kSolicit, kOther, ip_address{}, solicited_node(v6("2001:db8::99")),
                                            v6("2001:db8::99"), 0, 0),
       "2001:db8::99", false},
      {"another card's advertisement", nd_frame(kAdvert, kOther, v6("2001:db8::98"), v6("ff02::1"), v6("2001:db8::98"),
                                                0x20, 2),
       "2001:db8::98", false},
  };
  for (const row& r : rows) {
    (void)b.frame(r.frame);
    const address6_entry* e = find_address6(b.table.slots[0].v6, v6(r.address), b.now);
    EXPECT_EQ(e != nullptr && e->learnt, r.learnt) << r.name;
  }
  // Written stays; learnt ones go two days after the card last used them
  // (held an hour on, 47 hours on, written out as numbers).
  for (const std::int64_t later : {3600000LL, 169200000LL})
    EXPECT_NE(find_address6(b.table.slots[0].v6, v6("2001:db8::21"), b.now + later), nullptr) << later;
  b.now += kLearntMs;
  EXPECT_EQ(find_address6(b.table.slots[0].v6, v6("2001:db8::21"), b.now), nullptr);
  EXPECT_NE(find_address6(b.table.slots[0].v6, kAddress6, b.now), nullptr);
  // A reload keeps the learnt ones, the written as the policy has them.
  bench6 c;
  (void)c.frame(syn6_frame(v6("2001:db8::23"), kClient6, 22, kTarget));
  standin_adopt(c.table, c.policy, c.now);
  EXPECT_NE(find_address6(c.table.slots[0].v6, v6("2001:db8::23"), c.now), nullptr);
}

// --- The socket's filter -------------------------------------------------

namespace {

// A datagram from the client, UDP to `port` at `dest` (its card `to`).
bytes udp_frame(const mac_address& to, const ip_address& dest, std::uint16_t port, bool v6 = false) {
  udp_fields u;
  u.to = to;
  u.from = kClient;
  u.v6 = v6;
  u.source = v6 ? kClient6 : mapped_v4(kClientIp);
  u.dest = dest;
  u.source_port = port;
  u.dest_port = port;
  std::array<std::uint8_t, 256> f{};
  const std::size_t n = build_udp(f, u, std::array<std::uint8_t, 12>{});
  return {f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n)};
}

// `frame` as it comes: on interface `index`, sent to this host or
// another, or sent by this host; a tunnel's (no link header) or not.
bpf_context heard(bytes frame, int index, std::uint32_t pkttype = PACKET_OTHERHOST) {
  bpf_context c;
  c.frame = std::move(frame);
  c.ifindex = static_cast<std::uint32_t>(index);
  c.pkttype = pkttype;
  return c;
}

}  // namespace

// The program the stand-in's socket takes, run over sample frames: what
// it passes whole (the names' datagrams), cut to the snap length (ARP,
// connection attempts, neighbour discovery, frames from a 5a:77 card),
// and what it drops, on a stand-in interface (3) and on any other (9).
TEST(StandinFilter, PassesWhatTheStandinReadsAndNothingElse) {
  const std::array<standin_interface, 1> now = {standin_interface{3, kOwn}};
  std::array<sock_filter, kMaxStandinFilter> program{};
  const std::size_t n = standin_filter(now, program);
  ASSERT_GT(n, 0U);
  const std::span<const sock_filter> p(program.data(), n);
  const bytes syn = syn_frame(22);
  const ip_address group6 = solicited_node(kAddress6);
  bytes to_host = syn;
  std::copy(kTarget.begin(), kTarget.end(), to_host.begin());
  bpf_context tagged = heard(syn, 3);
  tagged.vlan_tag = true;
  bpf_context tunnel = heard(bytes(syn.begin() + 14, syn.end()), 9, PACKET_HOST);
  tunnel.hatype = ARPHRD_NONE;
  tunnel.protocol = ETH_P_IP;
  bytes from_standin = syn_frame(22, 0x10);
  std::copy(kOwn.begin(), kOwn.end(), from_standin.begin() + 6);
  bytes own_arp = arp_frame(kArpRequest, kOwn, kOwn, kAddress, kClientIp);
  const struct {
    const char* name;
    bpf_context frame;
    std::uint32_t passed;
  } rows[] = {
      {"ARP", heard(arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress), 3), kStandinSnap},
      {"a SYN to the stand-in's card", heard(syn, 3), kStandinSnap},
      {"a SYN and ACK to it", heard(syn_frame(22, 0x12), 3), 0},
      {"SYN and RST (the decoder refuses it)", heard(syn_frame(22, 0x06), 3), kStandinSnap},
      {"a later fragment of a SYN", heard(syn_frame(22, 0x02, 5, 0x0001), 3), 0},
      {"a SYN behind IPv4 options", heard(syn_frame(22, 0x02, 6), 3), kStandinSnap},
      {"a SYN to another card", heard(to_host, 3), 0},
      {"a SYN to this host's card", heard(to_host, 3, PACKET_HOST), kStandinSnap},
      {"UDP to the stand-in's card", heard(udp_frame(kOwn, mapped_v4(kAddress), 9), 3), 0},
      {"multicast DNS over IPv4", heard(udp_frame(kMdnsMac4, kMdnsGroup4, kMdnsPort), 3), kStandinWhole},
      {"LLMNR over IPv4", heard(udp_frame(kLlmnrMac4, v6("::ffff:224.0.0.252"), kLlmnrPort), 3), kStandinWhole},
      {"multicast DNS over IPv6", heard(udp_frame(kMdnsMac6, kMdnsGroup6, kMdnsPort, true), 3), kStandinWhole},
      {"another group's datagram", heard(udp_frame(kMdnsMac4, kMdnsGroup4, 9), 3), kStandinSnap},
      {"a solicitation to a solicited-node group",
       heard(nd_frame(kSolicit, kClient, kClient6, group6, kAddress6), 3), kStandinSnap},
      {"an advertisement to this host's card",
       heard(nd_frame(kAdvert, kTarget, kAddress6, kClient6, kAddress6, kSolicitedFlag, 2), 3), kStandinSnap},
      {"a SYN over IPv6 to the stand-in's card", heard(syn6_frame(kClient6, kAddress6, 22), 3), kStandinSnap},
      {"anything from a 5a:77 card (a poisoner)", heard(from_standin, 3), kStandinSnap},
      {"a tagged frame", tagged, 0},
      {"sent by this host: a SYN", heard(to_host, 3, PACKET_OUTGOING), kStandinSnap},
      {"sent by this host: ARP", heard(arp_frame(kArpRequest, kTarget, kTarget, kClientIp, kAddress), 3,
                                       PACKET_OUTGOING), kStandinSnap},
      {"sent by this relay (from 5a:77)", heard(own_arp, 3, PACKET_OUTGOING), 0},
      {"sent by this host: an advertisement",
       heard(nd_frame(kAdvert, kTarget, kAddress6, kClient6, kAddress6, kSolicitedFlag, 2), 3, PACKET_OUTGOING), 0},
      {"sent by this host: a solicitation", heard(nd_frame(kSolicit, kTarget, kClient6, group6, kAddress6), 3,
                                                  PACKET_OUTGOING), kStandinSnap},
      {"another interface: ARP", heard(arp_frame(kArpRequest, kClient, kClient, kClientIp, kAddress), 9), 0},
      {"another interface: a SYN to another host", heard(syn, 9), 0},
      {"another interface: a SYN to this host", heard(syn, 9, PACKET_HOST), kStandinSnap},
      {"another interface: a SYN and ACK to this host", heard(syn_frame(22, 0x12), 9, PACKET_HOST), 0},
      {"a tunnel: a SYN to this host", tunnel, kStandinSnap},
  };
  for (const auto& row : rows)
    EXPECT_EQ(bpf_run(p, row.frame), row.passed) << row.name;
  // No stand-in interface: nothing at all, a routed SYN neither; more
  // interfaces than a program holds: no program.
  const std::size_t none = standin_filter({}, program);
  ASSERT_GT(none, 0U);
  EXPECT_EQ(bpf_run({program.data(), none}, heard(syn, 9, PACKET_HOST)), 0U);
  const std::array<standin_interface, kMaxStandinInterfaces + 1> many{};
  EXPECT_EQ(standin_filter(many, program), 0U);
}
