// SPDX-License-Identifier: MIT
// The listener's parts that need no network: the recogniser, the frame
// decoders, the report lines, the interface table and the system call
// filter (the capture file reader's rows are capture_file_test.cpp's,
// in the same program).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "listen/capture_file.hpp"
#include "lib/confine.hpp"
#include "listen/frame_decode.hpp"
#include "lib/interfaces.hpp"
#include "listen/report.hpp"
#include "lib/iso_time.hpp"
#include "lib/text_escape.hpp"
#include "lib/wake_match.hpp"

#include "listen_cases.hpp"

namespace {

// --- The recogniser ---------------------------------------------------

struct match_case {
  const char* name;
  bytes octets;
  std::optional<std::size_t> at;
  mac_address target = kTarget;
};

TEST(FindWake, Table) {
  const mac_address ff_start = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  const mac_address all_ff = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  bytes differs = magic(kTarget);
  const bytes whole = magic(kTarget);
  differs[6 + 6 * 9 + 2] ^= 1;
  const match_case cases[] = {
      {"alone", magic(kTarget), 0},
      {"after other octets", bytes{1, 2, 3} + magic(kTarget), 3},
      {"after a longer run of 0xFF", bytes(9, 0xFF) + magic(kTarget), 9},
      {"address opening with five 0xFF", magic(ff_start), 0, ff_start},
      {"address opening with 0xFF after a long run", bytes(20, 0xFF) + magic(ff_start), 20, ff_start},
      {"address of all 0xFF", bytes(102, 0xFF), 0, all_ff},
      {"second try after a near miss", magic(kTarget, 15) + magic(kTarget), 96},
      // Read one octet early, 0xFF (the address's last) and five more
      // open a wake-up for ff:aa:bb:cc:dd:ee; the sender meant this one.
      {"run entered by the address's last 0xFF", bytes{0xFF} + magic(kTarget), 1},
      {"five 0xFF", magic(kTarget, 16, 5), std::nullopt},
      {"fifteen copies", magic(kTarget, 15), std::nullopt},
      {"one copy differs", differs, std::nullopt},
      {"ends inside the sixteenth", bytes(whole.begin(), whole.end() - 1),
       std::nullopt},
      {"101 octets of 0xFF", bytes(101, 0xFF), std::nullopt},
      {"nothing", bytes{}, std::nullopt},
      {"a run that fails, then a wake-up at once", bytes(7, 0xFF) + bytes{1} + magic(kTarget), 8},
      {"a run that fails inside the address, then a wake-up", magic(kTarget, 3) + magic(kTarget),
       24},
  };
  for (const match_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<wake_match> m = find_wake(c.octets);
    ASSERT_EQ(m.has_value(), c.at.has_value());
    if (m) {
      EXPECT_EQ(m->at, *c.at);
      EXPECT_EQ(m->target, c.target);
    }
  }
}

// Wherever it sits in a frame, and whatever follows it: the search
// steps four probes at a time where they fit, one at a time in the
// last few octets.
TEST(FindWake, AtEveryOffset) {
  const bytes wake = magic(kTarget);
  for (std::size_t before = 0; before < 40; ++before)
    for (std::size_t after = 0; after < 30; ++after) {
      std::array<char, 64> trace{};
      (void)std::snprintf(trace.data(), trace.size(), "%zu octets before, %zu after", before, after);
      SCOPED_TRACE(trace.data());
      // (Written in place: GCC 12 takes the concatenations' copies here
      // for reads out of bounds.)
      bytes b(before + wake.size() + after, 0x22);
      std::memset(b.data(), 0x11, before);
      std::memcpy(b.data() + before, wake.data(), wake.size());
      const std::optional<wake_match> m = find_wake(b);
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->at, before);
      // Cut one octet short: none.
      EXPECT_FALSE(find_wake({b.data(), before + 101}).has_value());
    }
  // No 0xFF at all, every length a step of four probes can end on:
  // none, and nothing read past the end (the sanitizers' build checks
  // each read against the allocation, which ends where the octets do).
  for (std::size_t length = 102; length < 180; ++length) {
    const bytes b(length, 0x11);
    EXPECT_FALSE(find_wake(b).has_value()) << length;
  }
}

TEST(FindWake, StartsWhereTold) {
  const bytes b = magic(kTarget) + magic(kTarget);
  EXPECT_EQ(find_wake(b, 1)->at, 102U);
  EXPECT_FALSE(find_wake(b, 103).has_value());
}

// --- Frame decoding ---------------------------------------------------


bytes udp(unsigned sport, unsigned dport, const bytes& payload) {
  return be16(sport) + be16(dport) + be16(static_cast<unsigned>(8 + payload.size())) + be16(0) +
         payload;
}

bytes ipv4(std::uint8_t protocol, const bytes& payload, unsigned fragment = 0) {
  return bytes{0x45, 0} + be16(static_cast<unsigned>(20 + payload.size())) + be16(1) +
         be16(fragment) + bytes{64, protocol, 0, 0, 192, 0, 2, 1, 192, 0, 2, 255} + payload;
}

bytes ipv6(std::uint8_t next, const bytes& payload) {
  bytes h = bytes{0x60, 0, 0, 0} + be16(static_cast<unsigned>(payload.size())) + bytes{next, 64};
  bytes source(16, 0);
  source[0] = 0x20, source[1] = 0x01, source[2] = 0x0d, source[3] = 0xb8, source[15] = 1;
  bytes dest = source;
  dest[15] = 2;
  return h + source + dest + payload;
}


struct decode_case {
  const char* name;
  link_type link;
  bytes octets;
  std::string text;  // the report without time and interface, "" for none
};

std::string report_text(const frame& f, const wake_event& e, report_format format) {
  std::array<char, kReportLineSize> line{};
  const std::size_t n = format_report(line, e, f, format);
  return std::string(line.data(), n);
}

TEST(DecodeWakes, Table) {
  const bytes wake = magic(kTarget);
  const bytes sll = be16(0) + be16(1) + be16(6) + bytes{2, 0, 0, 0, 0, 1, 0, 0};
  const bytes sll2_tail = be16(0) + bytes{0, 0, 0, 3} + be16(1) + bytes{1, 6, 2, 0, 0, 0, 0, 1, 0, 0};
  const bytes hop_by_hop = bytes{17, 0, 1, 4, 0, 0, 0, 0};
  const decode_case cases[] = {
      {"ethernet udp4", link_type::ethernet, kEtherHeader + be16(0x0800) + ipv4(17, udp(5, 9, wake)),
       "aa:bb:cc:dd:ee:ff udp4 192.0.2.1:5 -> 192.0.2.255:9"},
      {"later fragment is not UDP", link_type::ethernet,
       kEtherHeader + be16(0x0800) + ipv4(17, wake, 0x0010),
       "aa:bb:cc:dd:ee:ff other 192.0.2.1 -> 192.0.2.255"},
      {"udp4 inside tcp is other", link_type::ethernet,
       kEtherHeader + be16(0x0800) + ipv4(6, bytes(20, 0) + wake),
       "aa:bb:cc:dd:ee:ff other 192.0.2.1 -> 192.0.2.255"},
      {"later ipv6 fragment is not udp6", link_type::ipv6,
       ipv6(44, bytes{17, 0} + be16(0x0010) + bytes(4, 0) + udp(5, 9, wake)),
       "aa:bb:cc:dd:ee:ff other 2001:db8::1 -> 2001:db8::2"},
      {"a UDP length that ends before the wake-up: other, no ports", link_type::ethernet,
       kEtherHeader + be16(0x0800) +
           ipv4(17, be16(5) + be16(9) + be16(8 + 10) + be16(0) + bytes(10, 0x11) + wake),
       "aa:bb:cc:dd:ee:ff other 192.0.2.1 -> 192.0.2.255"},
      {"octets past the UDP length, inside the IP datagram, are no password", link_type::ethernet,
       kEtherHeader + be16(0x0800) +
           ipv4(17, be16(5) + be16(9) + be16(8 + 102) + be16(0) + wake + bytes{1, 2, 3, 4}),
       "aa:bb:cc:dd:ee:ff udp4 192.0.2.1:5 -> 192.0.2.255:9"},
      {"a later fragment with octets before the wake-up is not UDP", link_type::ethernet,
       kEtherHeader + be16(0x0800) + ipv4(17, be16(5) + be16(9) + be16(8 + 102) + be16(0) + wake, 0x0010),
       "aa:bb:cc:dd:ee:ff other 192.0.2.1 -> 192.0.2.255"},
      // Read as UDP, this TCP header's sequence number would be a length
      // of 130 (8 + 20 + 102): plausible, and still not UDP.
      {"TCP whose header reads as a plausible UDP length", link_type::ethernet,
       kEtherHeader + be16(0x0800) +
           ipv4(6, be16(5) + be16(9) + be16(130) + be16(0x1234) + bytes(4, 0) + bytes{0x50, 0x18} +
                       bytes(6, 0) + wake),
       "aa:bb:cc:dd:ee:ff other 192.0.2.1 -> 192.0.2.255"},
      {"octets after the datagram's end are no password", link_type::ethernet,
       kEtherHeader + be16(0x0800) + ipv4(17, udp(5, 9, wake)) + bytes{1, 2, 3, 4},
       "aa:bb:cc:dd:ee:ff udp4 192.0.2.1:5 -> 192.0.2.255:9"},
      {"priority bits are not the vlan", link_type::ethernet,
       kEtherHeader + be16(0x8100) + be16(0xA007) + be16(0x0842) + wake,
       "aa:bb:cc:dd:ee:ff ethernet 02:00:00:00:00:01 -> ff:ff:ff:ff:ff:ff vlan 7"},
      {"priority-tagged: vlan 0", link_type::ethernet,
       kEtherHeader + be16(0x8100) + be16(0x6000) + be16(0x0842) + wake,
       "aa:bb:cc:dd:ee:ff ethernet 02:00:00:00:00:01 -> ff:ff:ff:ff:ff:ff vlan 0"},
      {"quoted in an icmp error: not a new wake-up", link_type::ipv4,
       ipv4(1, bytes{3, 3, 0, 0, 0, 0, 0, 0} + ipv4(17, udp(5, 9, wake))), ""},
      {"quoted in an icmpv6 error: not a new wake-up", link_type::ipv6,
       ipv6(58, bytes{1, 4, 0, 0, 0, 0, 0, 0} + ipv6(17, udp(5, 9, wake))), ""},
      {"inside an icmp echo: other", link_type::ipv4, ipv4(1, bytes{8, 0, 0, 0, 0, 0, 0, 0} + wake),
       "aa:bb:cc:dd:ee:ff other 192.0.2.1 -> 192.0.2.255"},
      {"linux cooked v1, sent by this machine", link_type::linux_sll,
       be16(4) + bytes(sll.begin() + 2, sll.end()) + be16(0x0800) + ipv4(17, udp(5, 7, wake)), ""},
      {"linux cooked v2, sent by this machine", link_type::linux_sll2,
       [&] {
         bytes b = be16(0x0842) + sll2_tail + wake;
         b[10] = 4;
         return b;
       }(),
       ""},
      {"udp6 behind a hop-by-hop header", link_type::ethernet,
       kEtherHeader + be16(0x86DD) + ipv6(0, hop_by_hop + udp(5, 9, wake)),
       "aa:bb:cc:dd:ee:ff udp6 [2001:db8::1]:5 -> [2001:db8::2]:9"},
      {"802.1ad outside 802.1Q", link_type::ethernet,
       kEtherHeader + be16(0x88A8) + be16(7) + be16(0x8100) + be16(9) + be16(0x0842) + wake,
       "aa:bb:cc:dd:ee:ff ethernet 02:00:00:00:00:01 -> ff:ff:ff:ff:ff:ff vlan 7"},
      {"linux cooked v1", link_type::linux_sll, sll + be16(0x0800) + ipv4(17, udp(5, 7, wake)),
       "aa:bb:cc:dd:ee:ff udp4 192.0.2.1:5 -> 192.0.2.255:7"},
      {"linux cooked v2, 0x0842", link_type::linux_sll2, be16(0x0842) + sll2_tail + wake,
       "aa:bb:cc:dd:ee:ff ethernet 02:00:00:00:00:01 -> ?"},
      {"raw ipv4, password", link_type::raw_ip, ipv4(17, udp(5, 9, wake + bytes{1, 2, 3, 4})),
       "aa:bb:cc:dd:ee:ff udp4 192.0.2.1:5 -> 192.0.2.255:9 password 01:02:03:04"},
      {"raw ipv6 in tcp", link_type::ipv6, ipv6(6, bytes(20, 0) + wake),
       "aa:bb:cc:dd:ee:ff other 2001:db8::1 -> 2001:db8::2"},
      {"udp length beyond the frame is cut", link_type::ipv4,
       [&] {
         bytes b = ipv4(17, udp(5, 9, wake + bytes{1, 2, 3, 4, 5, 6}));
         b.pop_back();  // (not resize: GCC 12 cannot see the size is over 2)
         b.pop_back();
         return b;
       }(),
       "aa:bb:cc:dd:ee:ff udp4 192.0.2.1:5 -> 192.0.2.255:9 password 01:02:03:04"},
      {"header shorter than Ethernet's", link_type::ethernet, bytes(13, 0xFF), ""},
      {"no wake-up", link_type::ethernet, kEtherHeader + be16(0x0800) + ipv4(17, udp(5, 9, {})), ""},
      {"wake-up inside the Ethernet header does not count", link_type::ethernet,
       bytes(6, 0xFF) + bytes{1, 2, 3, 4, 5, 6} + be16(0x0842) + bytes(90, 0), ""},
  };
  for (const decode_case& c : cases) {
    SCOPED_TRACE(c.name);
    frame f;
    f.octets = c.octets;
    f.link = c.link;
    std::array<wake_event, 4> events{};
    const std::size_t n = decode_wakes(f, events);
    ASSERT_EQ(n, c.text.empty() ? 0U : 1U);
    if (n == 1) {
      const std::string line = report_text(f, events[0], report_format::text);
      EXPECT_EQ(line.substr(line.find(' ') + 3), c.text + "\n");  // time, then "? "
    }
  }
}

// --- Report lines -----------------------------------------------------

TEST(Report, TextAndJson) {
  const bytes octets = kEtherHeader + be16(0x0842) + magic(kTarget) + bytes{1, 2, 3, 4, 5, 6};
  frame f;
  f.octets = octets;
  f.seconds = 951782400;  // 2000-02-29, a leap day
  f.nanoseconds = 123456789;
  f.vlan = 12;
  f.interface = std::string_view("e\"\\\x1b \xff", 6);
  f.interface_mac = &kTarget;
  std::array<wake_event, 1> e{};
  ASSERT_EQ(decode_wakes(f, e), 1U);
  EXPECT_EQ(report_text(f, e[0], report_format::text),
            "2000-02-29T00:00:00.123456Z e\"\\x5c\\x1b\\x20\\xff aa:bb:cc:dd:ee:ff ethernet "
            "02:00:00:00:00:01 -> ff:ff:ff:ff:ff:ff vlan 12 password 01:02:03:04:05:06 "
            "this-interface\n");
  EXPECT_EQ(report_text(f, e[0], report_format::json),
            "{\"time\":\"2000-02-29T00:00:00.123456Z\",\"interface\":\"e\\\"\\\\\\u001b \\u00ff\","
            "\"mac\":\"aa:bb:cc:dd:ee:ff\",\"carrier\":\"ethernet\",\"vlan\":12,"
            "\"from\":\"02:00:00:00:00:01\",\"to\":\"ff:ff:ff:ff:ff:ff\","
            "\"password\":\"01:02:03:04:05:06\",\"this_interface\":true}\n");
}

TEST(Escape, TextAndJson) {
  const struct {
    std::string raw, text, json;
  } cases[] = {
      {"eth0", "eth0", "eth0"},
      {"a\\b", "a\\x5cb", "a\\\\b"},
      {"sp ace", "sp\\x20ace", "sp ace"},
      {"\x1b[1m", "\\x1b[1m", "\\u001b[1m"},
      {"q\"", "q\"", "q\\\""},
      {"\xc3\xa9t", "\\xc3\\xa9t", "\xc3\xa9t"},                      // UTF-8 passes in JSON
      {"\xe2\x82\xac\xf0\x9f\x98\x80", "\\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80",
       "\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xc3", "\\xc3", "\\u00c3"},                                      // cut short
      {"\xc0\xaf", "\\xc0\\xaf", "\\u00c0\\u00af"},                   // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\u00ed\\u00a0\\u0080"},  // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\u00f4\\u0090\\u0080\\u0080"},
      {std::string("n\0ul", 4), "n\\x00ul", "n\\u0000ul"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<char, 64> out{};
    EXPECT_EQ(std::string(out.data(), escape_text(c.raw, out)), c.text);
    EXPECT_EQ(std::string(out.data(), escape_json(c.raw, out)), c.json);
  }
  // Cut between whole escapes, never inside one.
  std::array<char, 6> small{};
  EXPECT_EQ(std::string(small.data(), escape_text("ab\x01", small)), "ab");
  EXPECT_EQ(std::string(small.data(), escape_json("a\xc3\xa9\xc3\xa9", small)), "a\xc3\xa9\xc3\xa9");
  EXPECT_EQ(std::string(small.data(), escape_json("ab\xe2\x82\xac\x01", small)), "ab\xe2\x82\xac");
}

TEST(Report, Times) {
  const struct {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00.000000Z"},
      {-1, 999999999, "1969-12-31T23:59:59.999999Z"},
      {4102444799, 1000, "2099-12-31T23:59:59.000001Z"},
      {1765900800, 5, "2025-12-16T16:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    char out[64];
    (void)format_time(out, c.seconds, c.nanoseconds);
    EXPECT_STREQ(out, c.text);
  }
}

// --- The interface table, from the kernel's messages ------------------

// A routing netlink attribute and a link message, in this machine's
// byte order as the kernel writes them.
bytes attribute(unsigned type, const bytes& value) {
  bytes a = le16(static_cast<unsigned>(4 + value.size())) + le16(type) + value;
  if (std::endian::native == std::endian::big)
    a = be16(static_cast<unsigned>(4 + value.size())) + be16(type) + value;
  a.resize((a.size() + 3) / 4 * 4, 0);
  return a;
}
bytes u32_native(std::uint32_t v) {
  bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
bytes link_message(unsigned type, int index, const bytes& attrs, unsigned arp_type = 1) {
  bytes info(16, 0);  // ifinfomsg: family, pad, type, index, flags, change
  const auto t = static_cast<std::uint16_t>(arp_type);
  std::memcpy(info.data() + 2, &t, 2);
  std::memcpy(info.data() + 4, &index, 4);
  const bytes body = info + attrs;
  const auto length = static_cast<std::uint32_t>(16 + body.size());
  bytes header(16, 0);  // nlmsghdr: length, type, flags, seq, pid
  std::memcpy(header.data(), &length, 4);
  const auto type16 = static_cast<std::uint16_t>(type);
  std::memcpy(header.data() + 4, &type16, 2);
  return header + body;
}

TEST(Interfaces, KernelMessages) {
  constexpr unsigned kNew = 16, kDel = 17;  // RTM_NEWLINK, RTM_DELLINK
  constexpr unsigned kAddress = 1, kName = 3, kLink = 5, kMaster = 10, kInfo = 18, kKind = 1;
  const bytes name_eth0 = attribute(kName, {'e', 't', 'h', '0', 0});
  const bytes lower = link_message(kNew, 2, name_eth0 + attribute(kAddress, bytes(kTarget.begin(), kTarget.end())));
  const bytes mac_vlan = link_message(kNew, 3, attribute(kName, {'m', 'v', 0}) + attribute(kLink, u32_native(2)) +
                                                   attribute(kInfo, attribute(kKind, {'m', 'a', 'c', 'v', 'l', 'a', 'n', 0})));
  const bytes veth = link_message(kNew, 4, attribute(kName, {'v', 0}) + attribute(kLink, u32_native(2)) +
                                               attribute(kInfo, attribute(kKind, {'v', 'e', 't', 'h', 0})));
  const bytes bridge = link_message(kNew, 5, attribute(kName, {'b', 'r', 0}));
  const bytes port = link_message(kNew, 6, attribute(kName, {'p', 0}) + attribute(kMaster, u32_native(5)));

  interface_table t;
  apply_link_messages(t, lower + mac_vlan + veth + bridge + port);
  ASSERT_EQ(t.count, 5U);
  const interface_entry* e = find_interface(t, 2);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name.data(), "eth0");
  EXPECT_TRUE(e->has_mac);
  EXPECT_EQ(e->mac, kTarget);
  EXPECT_FALSE(e->upper);
  EXPECT_TRUE(find_interface(t, 3)->upper);   // a macvlan on eth0
  EXPECT_FALSE(find_interface(t, 4)->upper);  // a veth's link is its peer
  EXPECT_TRUE(find_interface(t, 5)->upper);   // a bridge with a port here
  EXPECT_FALSE(find_interface(t, 6)->upper);

  // Renamed; then deleted: the macvlan is no longer on anything here.
  apply_link_messages(t, link_message(kNew, 2, attribute(kName, {'w', 'a', 'n', 0})));
  EXPECT_STREQ(find_interface(t, 2)->name.data(), "wan");
  apply_link_messages(t, link_message(kDel, 2, {}));
  EXPECT_EQ(find_interface(t, 2), nullptr);
  EXPECT_FALSE(find_interface(t, 3)->upper);

  // With one interface chosen, only that one is kept.
  interface_table only;
  only.only_index = 3;
  apply_link_messages(only, lower + mac_vlan + bridge);
  ASSERT_EQ(only.count, 1U);
  EXPECT_STREQ(only.entries[0].name.data(), "mv");

  // Every message cut short anywhere, and with lengths that lie: read
  // no further than what is there (the sanitizers watch).
  const bytes all = lower + mac_vlan + veth;
  for (std::size_t n = 0; n <= all.size(); ++n) {
    interface_table cut;
    const std::vector<std::uint8_t> copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    apply_link_messages(cut, copy);
    EXPECT_LE(cut.count, 3U);
  }
  // A last message without its padding: nothing is read beyond it.
  bytes unpadded = lower + bytes{0};
  const auto odd = static_cast<std::uint32_t>(unpadded.size());
  std::memcpy(unpadded.data(), &odd, 4);
  interface_table t1;
  apply_link_messages(t1, unpadded);
  EXPECT_EQ(t1.count, 1U);
  for (const std::size_t at : {std::size_t{0}, std::size_t{32}, std::size_t{36}, std::size_t{44}}) {
    bytes lying = lower;
    lying[at] = 0xF0;
    interface_table t2;
    apply_link_messages(t2, lying);
    EXPECT_LE(t2.count, 1U);
  }
}

// --- The system-call filter -------------------------------------------

// Runs `call` in a child under the filter; returns the signal that
// ended the child, or 0 when it ended by itself.
// The signal that ends a child making `call` (0: none), under the
// filter or without it.
int signal_under_filter(void (*call)(), bool filtered = true) {
  const pid_t child = fork();
  if (child == 0) {
    if (filtered && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !install_syscall_filter()))
      _exit(3);
    // Allowed: a write.
    (void)!write(-1, "", 0);
    call();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(Confine, FilterKillsAnyOtherCall) {
  if (TAMBRISK_EMULATED)
    GTEST_SKIP() << "qemu-user refuses seccomp filters for its guest";
  const struct {
    const char* name;
    void (*call)();
    int signal;
  } cases[] = {
      {"an allowed call", [] { (void)syscall(SYS_getsockopt, -1, 0, 0, nullptr, nullptr); }, 0},
      {"asking for the parent's process id", [] { (void)syscall(SYS_getppid); }, SIGSYS},
#if defined(__x86_64__)
      // The same machine's other conventions: x32 (a high bit on the
      // number) and i386 (int 0x80, where 20 is getpid and 1 exit).
      {"an x32 call", [] { (void)syscall(0x40000000L | SYS_getpid); }, SIGSYS},
      {"an i386 call", [] {
         long result = 20;
         asm volatile("int $0x80" : "+a"(result) : : "memory");
       }, SIGSYS},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some machines refuse a convention outright (a virtual machine
    // without i386 calls ends int 0x80 with SIGSEGV): the filter has
    // nothing to stop there.
    if (const int bare = signal_under_filter(c.call, false); bare != 0) {
      std::printf("note: %s: ends with signal %d without the filter: nothing to test here\n", c.name, bare);
      continue;
    }
    EXPECT_EQ(signal_under_filter(c.call), c.signal);
  }
}

}  // namespace
