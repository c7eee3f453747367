// SPDX-License-Identifier: MIT
// The waker's parts that need no network: targets as written, what a
// frame on the machine's segment tells its link probe, which segment
// holds a machine, and where its wake-ups go.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "up/link_probe.hpp"
#include "up/local_segment.hpp"
#include "up/targets.hpp"
#include "up/up_report.hpp"
#include "up/wake_send.hpp"
#include "unit/lib/bpf_run.hpp"  // (from tests/)

namespace {

using bytes = std::vector<std::uint8_t>;
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// This machine: 192.0.2.1 at 02:00:00:00:00:01.
link_segment segment() {
  link_segment s;
  s.own_mac = {0x02, 0, 0, 0, 0, 0x01};
  (void)inet_pton(AF_INET, "192.0.2.1", &s.own);
  return s;
}

bytes ip4(const char* text) {
  in_addr a{};
  (void)inet_pton(AF_INET, text, &a);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
  return bytes(p, p + 4);
}

// An Ethernet frame from 02:00:00:00:00:09 to this machine.
bytes ethernet(std::uint16_t type, const bytes& payload) {
  const bytes header = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x09, static_cast<std::uint8_t>(type >> 8),
                        static_cast<std::uint8_t>(type)};
  return header + payload;
}

// An ARP packet: hardware and protocol types and lengths, operation,
// sender 192.0.2.9 (at .09), target TARGET (at .01).
bytes arp(std::uint16_t op, const char* target, std::uint8_t hlen = 6, std::uint16_t ptype = 0x0800) {
  const bytes head = {0, 1, static_cast<std::uint8_t>(ptype >> 8), static_cast<std::uint8_t>(ptype), hlen, 4, 0,
                      static_cast<std::uint8_t>(op), 0x02, 0, 0, 0, 0, 0x09};
  const bytes us = {0x02, 0, 0, 0, 0, 0x01};
  return head + ip4("192.0.2.9") + us + ip4(target);
}

struct frame_case {
  std::string name;
  bytes frame;
  bool read;      // something to go by
  bool reply;     // an ARP reply to this machine
};

TEST(LinkProbe, WhatAFrameTells) {
  const bytes reply = ethernet(0x0806, arp(2, "192.0.2.1"));
  bytes short_reply = reply;
  short_reply.pop_back();
  const std::vector<frame_case> cases = {
      {"an ARP reply to this machine", reply, true, true},
      {"padded to the minimum frame", reply + bytes(18, 0), true, true},
      {"an ARP reply to another machine", ethernet(0x0806, arp(2, "192.0.2.2")), true, false},
      {"an ARP request (its announcement)", ethernet(0x0806, arp(1, "192.0.2.1")), true, false},
      {"a hardware length of 8", ethernet(0x0806, arp(2, "192.0.2.1", 8)), true, false},
      {"another protocol's ARP", ethernet(0x0806, arp(2, "192.0.2.1", 6, 0x86DD)), true, false},
      {"an ARP reply one octet short", short_reply, true, false},
      {"an IPv4 frame", ethernet(0x0800, bytes(20, 0x45)), true, false},
      {"a frame shorter than its header", bytes(13, 0x02), false, false},
  };
  const link_segment s = segment();
  for (const frame_case& c : cases) {
    SCOPED_TRACE(c.name);
    link_frame f;
    f.arp_reply_to_us = !c.reply;  // overwritten when read
    ASSERT_EQ(decode_link_frame(c.frame, s, f), c.read);
    if (!c.read)
      continue;
    EXPECT_EQ(f.arp_reply_to_us, c.reply);
    EXPECT_EQ(f.source, (mac_address{0x02, 0, 0, 0, 0, 0x09}));
    if (c.reply) {
      EXPECT_EQ(f.arp_sender.s_addr, s.own.s_addr ^ htonl(0x01 ^ 0x09));
    }
  }
}

// Whose sign of life a frame is: the target is 192.0.2.9 at
// 02:00:00:00:00:09.  A relay standing in for it (5a:77:…) or a forger
// answers ARP for its address from another card; only the card itself
// counts, by its frame's source and its reply's sender both.
// The link filter run as the kernel runs it (tests/unit/lib/bpf_run.hpp),
// on a frame that came in or that this machine sent.  0: dropped.
std::uint32_t run_filter(std::span<const sock_filter> program, const bytes& frame, bool outgoing) {
  bpf_context c;
  c.frame = frame;
  c.pkttype = outgoing ? PACKET_OUTGOING : PACKET_HOST;
  return bpf_run(program, c);
}

TEST(LinkProbe, TheFilterPassesArpAndTheTargetsCardsOnly) {
  const std::array<mac_address, 2> cards = {mac_address{0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x0b},
                                            mac_address{0x02, 0, 0, 0, 0x01, 0x51}};
  std::array<sock_filter, kMaxLinkFilter> program{};
  const std::size_t n = build_link_filter(cards, true, program);
  const std::span<const sock_filter> p(program.data(), n);
  auto from = [](const mac_address& m, std::uint16_t type) {
    bytes f = ethernet(type, bytes(46, 0));
    std::copy(m.begin(), m.end(), f.begin() + 6);
    return f;
  };
  const struct {
    const char* name;
    bytes frame;
    bool outgoing;
    bool passed;
  } rows[] = {
      {"ARP from any card", from({0x02, 0, 0, 0, 0, 0x66}, 0x0806), false, true},
      {"IPv4 from the first card (DHCP)", from(cards[0], 0x0800), false, true},
      {"IPv6 from the second card", from(cards[1], 0x86DD), false, true},
      {"IPv4 from another card", from({0x02, 0, 0, 0, 0, 0x66}, 0x0800), false, false},
      {"the first card's octets in the other order", from({0x0b, 0x4d, 0x3c, 0x2b, 0x1a, 0x02}, 0x0800), false,
       false},
      {"its last four octets behind another card's first two", from({0x04, 0x00, 0x2b, 0x3c, 0x4d, 0x0b}, 0x0800),
       false, false},
      {"its first two before another card's last four", from({0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x0c}, 0x0800), false,
       false},
      {"this machine's own, going out", from(cards[0], 0x0800), true, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(run_filter(p, row.frame, row.outgoing), row.passed ? kLinkSnap : 0U) << row.name;
  // Past the cards one program can hold: everything passes, and the
  // loop tells the frames apart.
  std::vector<mac_address> many(kMaxFilteredCards + 1, cards[0]);
  const std::size_t m = build_link_filter(many, true, program);
  EXPECT_EQ(run_filter({program.data(), m}, from({0x02, 0, 0, 0, 0, 0x66}, 0x0800), false), kLinkSnap);
  // An IPv6 segment's socket takes no ARP: its cards' frames alone.
  const std::size_t six = build_link_filter(cards, false, program);
  EXPECT_EQ(run_filter({program.data(), six}, from({0x02, 0, 0, 0, 0, 0x66}, 0x0806), false), 0U);
  EXPECT_EQ(run_filter({program.data(), six}, from(cards[1], 0x86DD), false), kLinkSnap);
  EXPECT_EQ(run_filter({program.data(), six}, from(cards[1], 0x0806), false), kLinkSnap);
}

TEST(LinkProbe, OnlyTheMachinesOwnCardIsASign) {
  const bytes stand_in = {0x5a, 0x77, 0, 0, 0, 0x01};
  const bytes machine = {0x02, 0, 0, 0, 0, 0x09};
  const bytes us = {0x02, 0, 0, 0, 0, 0x01};
  // An ARP reply from Ethernet source SOURCE saying SENDER_IP is at SENDER_MAC.
  const auto reply = [&](const bytes& source, const bytes& sender_mac, const char* sender_ip) {
    return us + source + bytes{0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2} + sender_mac + ip4(sender_ip) + us +
           ip4("192.0.2.1");
  };
  struct sign_case {
    std::string name;
    bytes frame;
    const char* sign;
  };
  const std::vector<sign_case> cases = {
      {"its own reply", reply(machine, machine, "192.0.2.9"), "arp"},
      {"a stand-in's reply for its address", reply(stand_in, stand_in, "192.0.2.9"), nullptr},
      {"a forged reply naming its card, from another", reply(stand_in, machine, "192.0.2.9"), nullptr},
      {"a reply from its card's source naming another card", reply(machine, stand_in, "192.0.2.9"), "link"},
      {"its card's reply for another address", reply(machine, machine, "192.0.2.10"), "link"},
      {"any other frame from its card", us + machine + bytes{0x08, 0x00} + bytes(20, 0x45), "link"},
      {"any other frame from the stand-in", us + stand_in + bytes{0x08, 0x00} + bytes(20, 0x45), nullptr},
  };
  const link_segment s = segment();
  up_target target;
  target.mac = {0x02, 0, 0, 0, 0, 0x09};
  (void)inet_pton(AF_INET, "192.0.2.9", &target.address);
  for (const sign_case& c : cases) {
    SCOPED_TRACE(c.name);
    link_frame f;
    ASSERT_TRUE(decode_link_frame(c.frame, s, f));
    const char* sign = link_sign(f, target);
    EXPECT_STREQ(sign == nullptr ? "none" : sign, c.sign == nullptr ? "none" : c.sign);
  }
}

// The same over IPv6: the target is 2001:db8::9 at 02:00:00:00:00:09,
// and its own advertisement of that address (the answer to the
// solicitation, or its own announcement) is "nd".
bytes ip6(const char* text) {
  in6_addr a{};
  (void)inet_pton(AF_INET6, text, &a);
  return bytes(a.s6_addr, a.s6_addr + 16);
}

// An advertisement from Ethernet source SOURCE for TARGET, with the
// target's link-layer option naming OPTION (none when empty); the IPv6
// payload length as LENGTH says (0: the message's own).
bytes advert(const bytes& source, const char* target, const bytes& option, std::size_t length = 0) {
  const bytes us = {0x33, 0x33, 0, 0, 0, 0x01};
  bytes message = bytes{136, 0, 0, 0, 0x60, 0, 0, 0} + ip6(target);
  if (!option.empty())
    message = message + bytes{2, 1} + option;
  const std::size_t n = length != 0 ? length : message.size();
  const bytes ip = bytes{0x60, 0, 0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 58, 255} +
                   ip6("fe80::9") + ip6("ff02::1");
  return us + source + bytes{0x86, 0xDD} + ip + message;
}

bytes shortened(bytes b, std::size_t by) {
  b.resize(b.size() - by);
  return b;
}

TEST(LinkProbe, OnlyTheMachinesOwnAdvertisementIsASign) {
  const bytes stand_in = {0x5a, 0x77, 0, 0, 0, 0x01};
  const bytes machine = {0x02, 0, 0, 0, 0, 0x09};
  const struct {
    const char* name;
    bytes frame;
    const char* sign;
  } cases[] = {
      {"its own advertisement", advert(machine, "2001:db8::9", machine), "nd"},
      {"its own, without the option", advert(machine, "2001:db8::9", {}), "nd"},
      {"a stand-in's for its address", advert(stand_in, "2001:db8::9", stand_in), nullptr},
      {"a forged one naming its card, from another", advert(stand_in, "2001:db8::9", machine), nullptr},
      {"one from its card naming another card", advert(machine, "2001:db8::9", stand_in), "link"},
      {"its card's for another address", advert(machine, "2001:db8::10", machine), "link"},
      {"one whose length runs past the frame", advert(machine, "2001:db8::9", machine, 200), "link"},
      {"one cut short of its target", shortened(advert(machine, "2001:db8::9", {}), 4), "link"},
  };
  const link_segment s = segment();
  up_target target;
  target.family = AF_INET6;
  target.mac = {0x02, 0, 0, 0, 0, 0x09};
  (void)inet_pton(AF_INET6, "2001:db8::9", &target.address6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link_frame f;
    ASSERT_TRUE(decode_link_frame(c.frame, s, f));
    const char* sign = link_sign(f, target);
    EXPECT_STREQ(sign == nullptr ? "none" : sign, c.sign == nullptr ? "none" : c.sign);
  }
  // An IPv4 target at the same card: its advertisement is only "link".
  up_target four;
  four.mac = target.mac;
  link_frame f;
  ASSERT_TRUE(decode_link_frame(advert(machine, "2001:db8::9", machine), s, f));
  EXPECT_STREQ(link_sign(f, four), "link");
}

// This host's segments, as getifaddrs lists them: which holds a
// machine's address, and its broadcast.
struct interface_address {
  const char* name;
  const char* address;
  const char* mask;
  unsigned flags;
};

struct address_list {
  std::vector<ifaddrs> nodes;
  std::vector<sockaddr_in> addresses;
  explicit address_list(const std::vector<interface_address>& all)
      : nodes(all.size()), addresses(2 * all.size()) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      for (std::size_t k = 0; k < 2; ++k) {
        addresses[2 * i + k].sin_family = AF_INET;
        (void)inet_pton(AF_INET, k == 0 ? all[i].address : all[i].mask, &addresses[2 * i + k].sin_addr);
      }
      nodes[i].ifa_next = i + 1 < all.size() ? &nodes[i + 1] : nullptr;
      nodes[i].ifa_name = const_cast<char*>(all[i].name);
      nodes[i].ifa_flags = all[i].flags;
      nodes[i].ifa_addr = reinterpret_cast<sockaddr*>(&addresses[2 * i]);
      nodes[i].ifa_netmask = reinterpret_cast<sockaddr*>(&addresses[2 * i + 1]);
    }
  }
};

TEST(LocalSegment, WhichHoldsTheMachine) {
  const address_list host({
      {"lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK},
      {"lan0", "192.0.2.1", "255.255.255.0", IFF_UP},
      {"p2p0", "198.51.100.5", "255.255.255.252", IFF_UP},     // a /30
      {"p2p1", "198.51.100.8", "255.255.255.254", IFF_UP},     // a /31
      {"host0", "198.51.100.20", "255.255.255.255", IFF_UP},   // a /32
      {"down0", "203.0.113.1", "255.255.255.0", 0},
  });
  const struct {
    const char* machine;
    const char* interface;  // named with -i, or null
    const char* found;      // its interface, or null
    const char* broadcast;
  } cases[] = {
      {"192.0.2.9", nullptr, "lan0", "192.0.2.255"},
      {"198.51.100.6", nullptr, "p2p0", "198.51.100.7"},
      {"198.51.100.9", nullptr, nullptr, ""},    // a /31 is a road, not a segment
      {"198.51.100.20", nullptr, nullptr, ""},   // so is a /32
      {"203.0.113.9", nullptr, nullptr, ""},     // its interface is down
      {"127.0.0.2", nullptr, nullptr, ""},       // loopback
      {"192.0.3.9", nullptr, nullptr, ""},       // one bit past the /24
      {"192.0.2.9", "p2p0", nullptr, ""},        // -i names another interface
      {"192.0.2.9", "lan0", "lan0", "192.0.2.255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.machine) + (c.interface != nullptr ? std::string(" -i ") + c.interface : ""));
    in_addr a{};
    (void)inet_pton(AF_INET, c.machine, &a);
    local_segment s;
    const bool found = find_local_segment(host.nodes.data(), a, c.interface, s);
    ASSERT_EQ(found, c.found != nullptr);
    if (!found)
      continue;
    EXPECT_STREQ(s.name, c.found);
    std::array<char, INET_ADDRSTRLEN> b{};
    (void)inet_ntop(AF_INET, &s.broadcast, b.data(), b.size());
    EXPECT_STREQ(b.data(), c.broadcast);
  }
  // This host's own addresses, 0.0.0.0 and loopback are refused as
  // targets: a probe there sees this host.
  for (const char* own : {"192.0.2.1", "198.51.100.20", "203.0.113.1", "0.0.0.0", "127.0.0.1", "127.1.2.3"}) {
    in_addr a{};
    (void)inet_pton(AF_INET, own, &a);
    EXPECT_TRUE(is_own_address(host.nodes.data(), a)) << own;
  }
  in_addr other{};
  (void)inet_pton(AF_INET, "192.0.2.9", &other);
  EXPECT_FALSE(is_own_address(host.nodes.data(), other));
}

// Targets with an address as written: which family, the address as the
// lines give it, or why not.
TEST(Targets, AddressesOfEitherFamily) {
  const struct {
    const char* written;
    int family;      // 0: refused
    const char* text;  // or the reason
  } cases[] = {
      {"02:00:00:00:00:09@192.0.2.9", AF_INET, "192.0.2.9"},
      {"02:00:00:00:00:09@2001:db8::9", AF_INET6, "2001:db8::9"},
      {"02:00:00:00:00:09@[2001:db8::9]", AF_INET6, "2001:db8::9"},
      {"02:00:00:00:00:09@[2001:DB8:0::9]", AF_INET6, "2001:db8::9"},
      {"02:00:00:00:00:09@fe80::9%lo", AF_INET6, "fe80::9%lo"},
      {"02:00:00:00:00:09@[fe80::9%lo]", AF_INET6, "fe80::9%lo"},
      {"02:00:00:00:00:09@fe80::9", 0, "02:00:00:00:00:09@fe80::9: a link-local address needs its interface: fe80::9%IF"},
      {"02:00:00:00:00:09@[2001:db8::9", 0,
       "02:00:00:00:00:09@[2001:db8::9: not a target: an IPv6 address in brackets, [2001:db8::9]"},
      {"02:00:00:00:00:09@[]", 0, "02:00:00:00:00:09@[]: not a target: an IPv6 address in brackets, [2001:db8::9]"},
      {"02:00:00:00:00:09@[192.0.2.9]", 0,
       "02:00:00:00:00:09@[192.0.2.9]: not a target: an IPv6 address in brackets, [2001:db8::9]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    up_target t;
    std::array<char, 512> why{};
    const bool read = read_target(c.written, "", "/etc/ethers", t, why);
    ASSERT_EQ(read, c.family != 0) << why.data();
    if (!read) {
      EXPECT_STREQ(why.data(), c.text);
      continue;
    }
    EXPECT_EQ(t.family, c.family);
    EXPECT_STREQ(t.address_text.data(), c.text);
    EXPECT_EQ(t.scope, std::string(c.text).find('%') != std::string::npos ? if_nametoindex("lo") : 0U);
  }
  // The same address twice is one target; another scope or family is not.
  up_target a, b, c, d;
  std::array<char, 512> why{};
  ASSERT_TRUE(read_target("02:00:00:00:00:09@2001:db8::9", "", "", a, why));
  ASSERT_TRUE(read_target("02:00:00:00:00:09@[2001:db8:0:0::9]", "", "", b, why));
  ASSERT_TRUE(read_target("02:00:00:00:00:09@::ffff:192.0.2.9", "", "", c, why));
  ASSERT_TRUE(read_target("02:00:00:00:00:09@192.0.2.9", "", "", d, why));
  EXPECT_TRUE(same_address(a, b));
  EXPECT_FALSE(same_address(a, c));
  EXPECT_FALSE(same_address(c, d));
}

// --to as written: where the lines say the wake-ups go, or why not.
TEST(WakeRoad, ToEitherFamily) {
  const struct {
    const char* to;
    const char* text;  // null: refused
  } cases[] = {
      {"192.0.2.255", "192.0.2.255:9"},
      {"192.0.2.255:7", "192.0.2.255:7"},
      {"2001:db8::1", "[2001:db8::1]:9"},
      {"[2001:db8::1]", "[2001:db8::1]:9"},
      {"[2001:db8::1]:4000", "[2001:db8::1]:4000"},
      {"ff02::1%lo", "[ff02::1%lo]:9"},
      {"[ff02::1%lo]:7", "[ff02::1%lo]:7"},
      {"192.0.2.300", nullptr},
      {"127.1", nullptr},
      {"192.0.2.1:", nullptr},
      {"192.0.2.1:65536", nullptr},
      {"[2001:db8::1]:", nullptr},
      {"[2001:db8::1]x", nullptr},
      {"[2001:db8::1", nullptr},
      {"[192.0.2.1]:9", nullptr},
      {"ff02::1%nosuch0", nullptr},
      {"2001:db8::1:99999", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    wake_road road;
    std::array<char, 512> why{};
    const bool opened = open_wake_road(road, c.to, nullptr, why);
    ASSERT_EQ(opened, c.text != nullptr) << why.data();
    if (opened) {
      std::array<char, 80> text{};
      road_text(road, 0, text);
      EXPECT_STREQ(text.data(), c.text);
    } else {
      EXPECT_EQ(std::string(why.data()), std::string("--to ") + c.to + ": an ADDRESS, or ADDRESS:PORT (IPv6: [ADDRESS]:PORT)");
    }
    for (const int fd : {road.fd, road.fd6})
      if (fd >= 0)
        (void)close(fd);
  }
  // The default road: a target's own segment's broadcast, or every
  // node on an interface without IPv4, each at ports 9 and 7 (the
  // lines give the first); else 255.255.255.255.
  wake_road road;
  std::array<char, 512> why{};
  ASSERT_TRUE(open_wake_road(road, nullptr, nullptr, why));
  std::array<local_road, 3> local{};
  (void)inet_pton(AF_INET, "192.0.2.255", &local[0].broadcast);
  local[1].all_nodes = if_nametoindex("lo");
  local[1].interface = {'l', 'o'};
  road.local_of = local;
  const char* want[] = {"192.0.2.255:9", "[ff02::1%lo]:9", "255.255.255.255:9"};
  for (std::size_t i = 0; i < local.size(); ++i) {
    std::array<char, 80> text{};
    road_text(road, i, text);
    EXPECT_STREQ(text.data(), want[i]);
    EXPECT_EQ(road_stays_here(road, i), i == 2);
  }
  (void)close(road.fd);
  if (road.fd6 >= 0)
    (void)close(road.fd6);
}

// A filter the kernel refused, in the JSON stream: its interface and
// the kernel's reason, the fix for the common one.
TEST(Report, TheFilterWarningInJson) {
  std::array<int, 2> p{};
  ASSERT_EQ(pipe(p.data()), 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(p[1], STDOUT_FILENO), 0);
  report_settings settings;
  settings.json = true;
  const bool ok = report_filter_warning(settings, "eth\"0", ENOMEM);
  std::fflush(stdout);
  (void)dup2(saved, STDOUT_FILENO);
  (void)close(saved);
  (void)close(p[1]);
  std::array<char, 1024> got{};
  const ssize_t n = read(p[0], got.data(), got.size() - 1);
  (void)close(p[0]);
  ASSERT_TRUE(ok);
  ASSERT_GT(n, 0);
  std::string line(got.data(), static_cast<std::size_t>(n));
  const std::size_t after_time = line.find("\",\"event\"");
  ASSERT_NE(after_time, std::string::npos) << line;
  EXPECT_EQ(line.substr(after_time),
            "\",\"event\":\"warning\",\"interface\":\"eth\\\"0\",\"error\":\"" + std::string(std::strerror(ENOMEM)) +
                "\",\"warning\":\"the kernel took no filter for the link probe: every frame there is read "
                "(net.core.optmem_max)\"}\n");
}

}  // namespace
