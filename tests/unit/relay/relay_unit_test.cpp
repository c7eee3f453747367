// SPDX-License-Identifier: MIT
// The relay's parts that need no network: what counts as a request, the
// policy file and its decisions, the rate limits, and the frame it
// sends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/read_file.hpp"
#include "lib/wake_payload.hpp"
#include "relay/decide.hpp"
#include "relay/egress_frame.hpp"
#include "relay/keyed.hpp"
#include "relay/own_file.hpp"
#include "relay/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/request.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
const mac_address kTarget = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

bytes wake(const mac_address& mac) {
  const magic_packet p = build_magic_packet(mac);
  return bytes(p.begin(), p.end());
}
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A keyed request's 49 octets: version, key id, time, nonce, MAC.
bytes auth_octets(std::uint8_t version = 1) {
  bytes a(49, 0);
  a[0] = version;
  a[9 + 7] = 0x2A;  // time 42
  return a;
}

TEST(Request, Table) {
  bytes one_copy_differs = wake(kTarget);
  one_copy_differs[6 + 6 * 7] ^= 1;
  bytes last_copy_differs = wake(kTarget);
  last_copy_differs[101] ^= 0x80;
  bytes cut = wake(kTarget);
  cut.pop_back();
  const struct {
    const char* name;
    bytes payload;
    int password;  // -1: not a request
  } cases[] = {
      {"a wake-up alone", wake(kTarget), 0},
      {"with four octets of password", wake(kTarget) + bytes{1, 2, 3, 4}, 4},
      {"with six", wake(kTarget) + bytes{1, 2, 3, 4, 5, 6}, 6},
      {"five octets after", wake(kTarget) + bytes{1, 2, 3, 4, 5}, -1},
      {"one octet after", wake(kTarget) + bytes{1}, -1},
      {"two wake-ups", wake(kTarget) + wake(kTarget), -1},
      {"an octet before", bytes{0} + wake(kTarget), -1},
      {"a copy differs", one_copy_differs, -1},
      {"the sixteenth copy differs", last_copy_differs, -1},
      {"keyed", wake(kTarget) + auth_octets(), 0},
      {"keyed, with four octets of password", wake(kTarget) + bytes{1, 2, 3, 4} + auth_octets(), 4},
      {"keyed, with six", wake(kTarget) + bytes{1, 2, 3, 4, 5, 6} + auth_octets(), 6},
      {"keyed, five octets of password", wake(kTarget) + bytes{1, 2, 3, 4, 5} + auth_octets(), -1},
      {"an authenticator of another version", wake(kTarget) + auth_octets(2), -1},
      {"an authenticator cut short", wake(kTarget) + bytes(48, 1), -1},
      {"cut short", cut, -1},
      {"empty", bytes{}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<wake_request> r = parse_request(c.payload);
    ASSERT_EQ(r.has_value(), c.password >= 0);
    if (r) {
      EXPECT_EQ(r->keyed, c.payload.size() > 108);
      if (r->keyed) {
        EXPECT_EQ(r->auth.time, 42U);
        EXPECT_EQ(r->auth.signed_length, c.payload.size() - 16);
      }
      EXPECT_EQ(r->target, kTarget);
      EXPECT_EQ(r->password_length, static_cast<std::size_t>(c.password));
      if (c.password > 0) {
        EXPECT_EQ(r->password[0], 1);
      }
    }
  }
}

// --- The policy file ---------------------------------------------------

const char kGood[] =
    "# the relay's policy\n"
    "allow 192.0.2.0/24 2001:db8:1::/48   # VPN clients\n"
    "listen 0.0.0.0:9\n"
    "listen [::]:40009\n"
    "target aa:bb:cc:dd:ee:ff interface eth0\n"
    "target desk interface br0 password 01:02:03:04 allow 198.51.100.7/32\n"
    "target 02-00-00-00-00-09 interface trunk0 vlan 12 form ethernet unicast password 0a:0b:0c:0d:0e:0f\n"
    "limit source 3 60\n";
const char kEthers[] = "# hosts\n02:00:00:00:00:07 desk\n02:00:00:00:00:08 nas\n";

source_key v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  source_key k{};
  k[10] = k[11] = 0xFF;
  k[12] = a, k[13] = b, k[14] = c, k[15] = d;
  return k;
}

TEST(Policy, ReadsAndWritesBack) {
  relay_policy p;
  config_error e;
  ASSERT_TRUE(parse_policy(kGood, kEthers, "/etc/ethers", p, e)) << e.line << ": " << e.cause.data();
  std::array<char, 4096> out{};
  (void)format_policy(p, out.data(), out.size());
  EXPECT_EQ(std::string(out.data()),
            "listen 0.0.0.0:9\n"
            "listen [::]:40009\n"
            "allow 192.0.2.0/24\n"
            "allow 2001:db8:1::/48\n"
            "target aa:bb:cc:dd:ee:ff interface eth0 form udp\n"
            "target 02:00:00:00:00:07 interface br0 form udp password 01:02:03:04 allow 198.51.100.7/32\n"
            "target 02:00:00:00:00:09 interface trunk0 form ethernet unicast vlan 12 password "
            "0a:0b:0c:0d:0e:0f\n"
            "limit source 3 60\nlimit target 10 30\nlimit global 50 600\n"
            "limit key 10 30\nlimit password 5 6\nsource-prefix6 64\nwindow 30\n");
  // What it writes reads back the same.
  relay_policy again;
  ASSERT_TRUE(parse_policy(out.data(), "", "/etc/ethers", again, e)) << e.cause.data();
  std::array<char, 4096> out2{};
  (void)format_policy(again, out2.data(), out2.size());
  EXPECT_STREQ(out2.data(), out.data());
}

// '#' begins a comment at the start of a word, and is part of a word
// anywhere else (an interface's name may hold one).  A policy that only
// stands in needs no listen address.
TEST(Policy, CommentsAndAPolicyThatOnlyStandsIn) {
  relay_policy p;
  config_error e;
  ASSERT_TRUE(parse_policy("# a stand-in alone\n"
                           "target 02:00:00:00:00:20 interface x'y#z stand-in 192.0.2.20 ports 22 #,445\n",
                           "", "/etc/ethers", p, e))
      << e.line << ": " << e.cause.data();
  EXPECT_EQ(p.listen_count, 0U);
  EXPECT_STREQ(p.targets[0].interface.data(), "x'y#z");
  EXPECT_TRUE(p.targets[0].standin.on);
  EXPECT_EQ(p.targets[0].standin.port_count, 1U);
  EXPECT_FALSE(parse_policy("target 02:00:00:00:00:20 interface eth0\n", "", "/etc/ethers", p, e));
  EXPECT_STREQ(e.cause.data(), "no listen address: nothing would come in");
}

// A password's hex in capitals or not, four octets or six: the same.
TEST(Policy, PasswordsInEitherCase) {
  for (const char* password : {"0A:0B:0C:0D", "0a:0b:0c:0d", "0A:0b:0C:0d", "0A:0B:0C:0D:0E:FF", "0a:0b:0c:0d:0e:ff"}) {
    SCOPED_TRACE(password);
    relay_policy p;
    config_error e;
    const std::string text = std::string("listen 0.0.0.0:9\ntarget aa:bb:cc:dd:ee:ff interface eth0 password ") +
                             password + "\n";
    ASSERT_TRUE(parse_policy(text.c_str(), "", "/etc/ethers", p, e)) << e.cause.data();
    const bytes want = std::strlen(password) == 11 ? bytes{0x0A, 0x0B, 0x0C, 0x0D}
                                                   : bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xFF};
    EXPECT_EQ(bytes(p.targets[0].password.begin(), p.targets[0].password.begin() + static_cast<long>(p.targets[0].password_length)),
              want);
  }
}

TEST(Policy, BadFiles) {
  const std::string kNotNetwork = "not a network (ADDRESS/PREFIX, host bits zero, IPv4 written as IPv4)";
  const std::string kNotListen =
      "ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9; no link-local or IPv4-mapped address)";
  const std::string kLimit =
      "limit source|target|global|key|password|answer BURST PER-MINUTE (whole numbers, 1 or more)";
  const struct {
    std::string text;
    std::size_t line;
    std::string cause;
  } cases[] = {
      {"listen 0.0.0.0:9\n", 0, "no target: nothing would be relayed"},
      {"target aa:bb:cc:dd:ee:ff interface eth0\n", 0, "no listen address: nothing would come in"},
      {"listen 0.0.0.0:9\nfrobnicate\n", 2, "unknown statement frobnicate"},
      {"listen 0.0.0.0\n", 1, "listen 0.0.0.0: " + kNotListen},
      {"listen 0.0.0.0:0\n", 1, "listen 0.0.0.0:0: " + kNotListen},
      {"listen 0.0.0.0:65536\n", 1, "listen 0.0.0.0:65536: " + kNotListen},
      {"listen :::9\n", 1, "listen :::9: " + kNotListen},
      {"listen [192.0.2.1]:9\n", 1, "listen [192.0.2.1]:9: " + kNotListen},
      {"allow 192.0.2.1/24\n", 1, "allow 192.0.2.1/24: " + kNotNetwork},
      {"allow 192.0.2.128/24\n", 1, "allow 192.0.2.128/24: " + kNotNetwork},
      {"allow 192.0.16.0/19\n", 1, "allow 192.0.16.0/19: " + kNotNetwork},
      {"allow 192.0.2.0/33\n", 1, "allow 192.0.2.0/33: " + kNotNetwork},
      {"allow host.example\n", 1, "allow host.example: " + kNotNetwork},
      {"allow ::ffff:192.0.2.0/120\n", 1, "allow ::ffff:192.0.2.0/120: " + kNotNetwork},
      {"allow\n", 1, "allow needs a network"},
      {"allow on eth0\n", 1, "allow needs a network"},
      {"allow 192.0.2.0/24 on a/b\n", 1, "on a/b: not an interface name"},
      {"allow fe80::/64\n", 1, "a link-local network needs its interface (allow fe80::/64 on IF)"},
      {"allow fe80::c2\n", 1, "a link-local network needs its interface (allow fe80::/64 on IF)"},
      {"allow any\n", 1, "allow any: only for a target that requires a key (key NAME)"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 allow any\n", 1,
       "allow any: only for a target that requires a key (key NAME)"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 key office\n", 1,
       "key office: no key of that name above (key NAME FILE)"},
      {"key office\n", 1, "key NAME FILE"},
      {"key office keys/office\n", 1, "key office: the file must be an absolute path"},
      {"key off/ice /k\n", 1, "key off/ice: a name of letters, digits, '-', '_' and '.', under 32"},
      {"key a /k\nkey a /j\n", 2, "key a: named twice"},
      {"listen 0.0.0.0:9\nlisten 0.0.0.0:9\n", 2, "listen 0.0.0.0:9: given twice"},
      {"listen [fe80::1]:9\n", 1, "listen [fe80::1]:9: " + kNotListen},
      {"listen [::ffff:127.0.0.1]:9\n", 1, "listen [::ffff:127.0.0.1]:9: " + kNotListen},
      {"target\n", 1, "target needs an address or a name in /etc/ethers"},
      {"target nosuchhost interface eth0\n", 1, "target nosuchhost: not an address, nor a name in /etc/ethers"},
      {"target ff:ff:ff:ff:ff:ff interface eth0\n", 1,
       "target ff:ff:ff:ff:ff:ff: a broadcast, multicast or all-zero address is no card's"},
      {"target 01:00:5e:00:00:01 interface eth0\n", 1,
       "target 01:00:5e:00:00:01: a broadcast, multicast or all-zero address is no card's"},
      {"target 00:00:00:00:00:00 interface eth0\n", 1,
       "target 00:00:00:00:00:00: a broadcast, multicast or all-zero address is no card's"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 interface eth1\n", 1, "interface given twice in one target"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 password 01:02:03:04 password 01:02:03:05\n", 1,
       "password given twice in one target"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 password 198.51.100.1\n", 1,
       "password 198.51.100.1: four or six octets, as aa:bb:cc:dd or aa:bb:cc:dd:ee:ff"},
      {"target aa:bb:cc:dd:ee:ff\n", 1, "target aa:bb:cc:dd:ee:ff: no interface (where its segment is)"},
      {"target aa:bb:cc:dd:ee:ff:00 interface eth0\n", 1,
       "target aa:bb:cc:dd:ee:ff:00: not an address, nor a name in /etc/ethers"},
      {"target aa:bb:cc:dd:ee:ff interface\n", 1, "interface needs a value"},
      {"target aa:bb:cc:dd:ee:ff interface a/b\n", 1, "interface a/b: not an interface name"},
      {"target aa:bb:cc:dd:ee:ff interface eth0:1\n", 1, "interface eth0:1: not an interface name"},
      {"target aa:bb:cc:dd:ee:ff interface averyveryverylong\n", 1,
       "interface averyveryverylong: not an interface name"},
      {"target aa:bb:cc:dd:ee:ff interface e\x1b[1m\n", 1, "interface e\\x1b[1m: not an interface name"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 password 1:2:3\n", 1,
       "password 1:2:3: four or six octets, as aa:bb:cc:dd or aa:bb:cc:dd:ee:ff"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 vlan 4095\n", 1, "vlan 4095: a number from 1 to 4094"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 vlan 0\n", 1, "vlan 0: a number from 1 to 4094"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 form tcp\n", 1, "form tcp: udp or ethernet"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 colour red\n", 1, "unknown word colour in a target"},
      // A word that is no target's is named as such, never taken for a
      // word missing its value; the nearest word where one is near.
      {"target aa:bb:cc:dd:ee:ff lan0\n", 1, "unknown word lan0 in a target"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 stand-in 192.0.2.20 ports 22 445\n", 1,
       "unknown word 445 in a target"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 unicst\n", 1, "unknown word unicst in a target (unicast?)"},
      {"target aa:bb:cc:dd:ee:ff interface eth0 pasword 01:02:03:04\n", 1,
       "unknown word pasword in a target (password?)"},
      {"target aa:bb:cc:dd:ee:ff interfce eth0\n", 1, "unknown word interfce in a target (interface?)"},
      {"target aa:bb:cc:dd:ee:ff interface eth0\ntarget AA-BB-CC-DD-EE-FF interface eth1\n", 2,
       "target AA-BB-CC-DD-EE-FF: listed twice"},
      {"limit source 0 10\n", 1, kLimit},
      {"limit global 1 0\n", 1, kLimit},
      {"limit sources 1 10\n", 1, "limit sources: source, target, global, key, password or answer"},
      {"source-prefix6 0\n", 1, "source-prefix6 N (1 to 128)"},
      {"source-prefix6 129\n", 1, "source-prefix6 N (1 to 128)"},
      {"window 0\n", 1, "window SECONDS (1 to 3600)"},
      {std::string("listen 0.0.0.0:9\n\0\n", 19), 2, "a NUL octet: not a text file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    relay_policy p;
    config_error e;
    EXPECT_FALSE(parse_policy(c.text, kEthers, "/etc/ethers", p, e));
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(std::string(e.cause.data()), c.cause);
  }
}

TEST(Policy, EthersNames) {
  // ethers(5) allows one-digit groups; the last line may lack its
  // newline; the message names the file the relay was given.
  const char ethers[] = "2:0:0:0:aa:1 desk\n02:00:00:00:00:08 nas";
  relay_policy p;
  config_error e;
  ASSERT_TRUE(parse_policy("listen 0.0.0.0:9\ntarget desk interface eth0\ntarget nas interface eth0\n", ethers,
                           "/srv/ethers", p, e))
      << e.cause.data();
  EXPECT_EQ(p.targets[0].mac, (mac_address{2, 0, 0, 0, 0xAA, 1}));
  EXPECT_EQ(p.targets[1].mac, (mac_address{2, 0, 0, 0, 0, 8}));
  EXPECT_FALSE(parse_policy("listen 0.0.0.0:9\ntarget nas2 interface eth0\n", ethers, "/srv/ethers", p, e));
  EXPECT_EQ(std::string(e.cause.data()), "target nas2: not an address, nor a name in /srv/ethers");
  EXPECT_FALSE(parse_policy("listen 0.0.0.0:9\ntarget 2:0:0:0:aa:1 interface eth0\n", "", "/srv/ethers", p, e));
  // The log's name for a target: as written when it is a name, else the
  // first the file gives its address (a comment and a later line for the
  // same address do not count), else none.
  const char named[] = "# 02:00:00:00:00:08 old\n02:00:00:00:00:08 nas\n2:0:0:0:0:8 nas3\n2:0:0:0:0:a nas2\n";
  ASSERT_TRUE(parse_policy("listen 0.0.0.0:9\ntarget 02:00:00:00:00:08 interface eth0\n"
                           "target nas2 interface eth1\ntarget 02:00:00:00:00:09 interface eth0\n",
                           named, "/srv/ethers", p, e))
      << e.cause.data();
  EXPECT_STREQ(p.targets[0].host.data(), "nas");
  EXPECT_STREQ(p.targets[1].host.data(), "nas2");
  EXPECT_STREQ(p.targets[2].host.data(), "");
  // A name with a control octet is no name: its line does not count.
  const char dressed[] = "02:00:00:00:00:08 na\x1b[2Js\n02:00:00:00:00:09 de\x01sk\n";
  ASSERT_TRUE(parse_policy("listen 0.0.0.0:9\ntarget 02:00:00:00:00:08 interface eth0\n", dressed, "/srv/ethers", p, e))
      << e.cause.data();
  EXPECT_STREQ(p.targets[0].host.data(), "");
  EXPECT_FALSE(parse_policy("listen 0.0.0.0:9\ntarget de\x01sk interface eth0\n", dressed, "/srv/ethers", p, e));
}

source_key v6(std::initializer_list<std::uint8_t> head, std::uint8_t last) {
  source_key k{};
  std::copy(head.begin(), head.end(), k.begin());
  k[15] = last;
  return k;
}

TEST(Policy, Decisions) {
  relay_policy p;
  config_error e;
  const char policy[] =
      "listen 0.0.0.0:9\n"
      "allow 192.0.2.0/24 2001:db8:1::/48\n"
      "allow 198.51.100.2/32 fe80::/64 on wg0\n"
      "key office /k\n"
      "target aa:bb:cc:dd:ee:ff interface eth0\n"
      "target desk interface br0 password 01:02:03:04 allow 198.51.100.7/32\n"
      "target 02-00-00-00-00-09 interface trunk0 password 0A:0B:0C:0D:0E:0F allow 192.0.2.0/24\n"
      "target 02:00:00:00:00:10 interface eth0 allow 203.0.112.0/20 allow 203.0.113.64/26 allow 2001:db8:5::1\n"
      "target 02:00:00:00:00:11 interface eth0 allow ::/0\n"
      "target 02:00:00:00:00:12 interface eth0 key office allow any\n"
      "target 02:00:00:00:00:13 interface eth0 key office\n";
  ASSERT_TRUE(parse_policy(policy, kEthers, "/etc/ethers", p, e)) << e.line << ": " << e.cause.data();
  const source_key v6_client = v6({0x20, 0x01, 0x0d, 0xb8, 0, 1}, 7);
  const source_key link_local = v6({0xFE, 0x80}, 0xC2);
  const mac_address desk = {2, 0, 0, 0, 0, 7};
  const mac_address trunk = {2, 0, 0, 0, 0, 9};
  const mac_address ranges = {2, 0, 0, 0, 0, 0x10};
  const mac_address v6_only = {2, 0, 0, 0, 0, 0x11};
  const mac_address keyed_any = {2, 0, 0, 0, 0, 0x12};
  const mac_address keyed = {2, 0, 0, 0, 0, 0x13};
  const mac_address unknown = {2, 0, 0, 0, 0, 0x42};
  auto request = [](const mac_address& m, bytes password) {
    wake_request r;
    r.target = m;
    r.password_length = password.size();
    std::copy(password.begin(), password.end(), r.password.begin());
    return r;
  };
  const struct {
    const char* name;
    source_key source;
    const char* in;
    int key;
    wake_request r;
    decision want;
  } cases[] = {
      {"listed, from an allowed network", v4(192, 0, 2, 9), "eth1", -1, request(kTarget, {}), decision::relayed},
      {"listed, from an allowed IPv6 network", v6_client, "eth1", -1, request(kTarget, {}), decision::relayed},
      {"from elsewhere", v4(203, 0, 113, 1), "eth1", -1, request(kTarget, {}), decision::denied_source},
      {"just outside the network", v4(192, 0, 3, 0), "eth1", -1, request(kTarget, {}), decision::denied_source},
      {"not listed", v4(192, 0, 2, 9), "eth1", -1, request(unknown, {}), decision::unknown_target},
      {"its own network only", v4(192, 0, 2, 9), "eth1", -1, request(desk, {1, 2, 3, 4}), decision::denied_source},
      {"its own network, its password", v4(198, 51, 100, 7), "eth1", -1, request(desk, {1, 2, 3, 4}),
       decision::relayed},
      {"no password", v4(198, 51, 100, 7), "eth1", -1, request(desk, {}), decision::bad_password},
      {"a wrong one", v4(198, 51, 100, 7), "eth1", -1, request(desk, {1, 2, 3, 5}), decision::bad_password},
      {"a wrong first octet", v4(198, 51, 100, 7), "eth1", -1, request(desk, {0, 2, 3, 4}), decision::bad_password},
      {"six octets for four", v4(198, 51, 100, 7), "eth1", -1, request(desk, {1, 2, 3, 4, 0, 0}),
       decision::bad_password},
      {"six-octet password (written in capitals)", v4(192, 0, 2, 1), "eth1", -1,
       request(trunk, {10, 11, 12, 13, 14, 15}), decision::relayed},
      {"six-octet password, the sixth wrong", v4(192, 0, 2, 1), "eth1", -1, request(trunk, {10, 11, 12, 13, 14, 16}),
       decision::bad_password},
      // The rule bound to an interface, and link-local sources.
      {"bound rule, on its interface", v4(198, 51, 100, 2), "wg0", -1, request(kTarget, {}), decision::relayed},
      {"bound rule, on another", v4(198, 51, 100, 2), "eth1", -1, request(kTarget, {}), decision::denied_source},
      {"link-local, on its interface", link_local, "wg0", -1, request(kTarget, {}), decision::relayed},
      {"link-local, on another", link_local, "eth1", -1, request(kTarget, {}), decision::denied_source},
      {"link-local under ::/0: no interface named", link_local, "eth1", -1, request(v6_only, {}),
       decision::denied_source},
      // Prefixes off the octet boundary, and a bare IPv6 address.
      {"/20: first", v4(203, 0, 112, 0), "eth1", -1, request(ranges, {}), decision::relayed},
      {"/20: last", v4(203, 0, 127, 255), "eth1", -1, request(ranges, {}), decision::relayed},
      {"/20: just past", v4(203, 0, 128, 0), "eth1", -1, request(ranges, {}), decision::denied_source},
      {"/20: just before", v4(203, 0, 111, 255), "eth1", -1, request(ranges, {}), decision::denied_source},
      {"bare IPv6: itself", v6({0x20, 0x01, 0x0d, 0xb8, 0, 5}, 1), "eth1", -1, request(ranges, {}),
       decision::relayed},
      {"bare IPv6: its neighbour", v6({0x20, 0x01, 0x0d, 0xb8, 0, 5}, 2), "eth1", -1, request(ranges, {}),
       decision::denied_source},
      // Families never mix: ::/0 covers no IPv4 source.
      {"::/0, an IPv6 source", v6_client, "eth1", -1, request(v6_only, {}), decision::relayed},
      {"::/0, an IPv4 source", v4(192, 0, 2, 9), "eth1", -1, request(v6_only, {}), decision::denied_source},
      // Keys.
      {"keyed target, its key, any source", v4(203, 0, 113, 9), "eth1", 0, request(keyed_any, {}),
       decision::relayed},
      {"keyed target asked without a key", v4(192, 0, 2, 9), "eth1", -1, request(keyed_any, {}),
       decision::bad_key},
      {"keyed target, its key, the global rules", v4(192, 0, 2, 9), "eth1", 0, request(keyed, {}),
       decision::relayed},
      {"keyed target, its key, a source outside", v4(203, 0, 113, 9), "eth1", 0, request(keyed, {}),
       decision::denied_source},
      {"a key where none is needed: the rules still hold", v4(203, 0, 113, 9), "eth1", 0, request(kTarget, {}),
       decision::denied_source},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const relay_target* t = nullptr;
    request_origin origin;
    origin.source = c.source;
    origin.interface = c.in;
    origin.key = c.key;
    EXPECT_EQ(decide(p, origin, c.r, t), c.want);
    EXPECT_EQ(t != nullptr, c.want != decision::unknown_target);
  }
  // A /26 alone: exactly its 64 addresses.
  relay_policy only26;
  ASSERT_TRUE(parse_policy("listen 0.0.0.0:9\ntarget aa:bb:cc:dd:ee:ff interface eth0 allow 203.0.113.64/26\n",
                           "", "/etc/ethers", only26, e));
  for (const auto& [last, want] : {std::pair{63, decision::denied_source}, std::pair{64, decision::relayed},
                                   std::pair{127, decision::relayed}, std::pair{128, decision::denied_source}}) {
    const relay_target* t = nullptr;
    request_origin origin;
    origin.source = v4(203, 0, 113, static_cast<std::uint8_t>(last));
    origin.interface = "eth1";
    EXPECT_EQ(decide(only26, origin, request(kTarget, {}), t), want) << last;
  }
  // Nothing allowed anywhere: nothing relayed.
  relay_policy closed;
  ASSERT_TRUE(
      parse_policy("listen 0.0.0.0:9\ntarget aa:bb:cc:dd:ee:ff interface eth0\n", "", "/etc/ethers", closed, e));
  const relay_target* t = nullptr;
  request_origin origin;
  origin.source = v4(192, 0, 2, 9);
  EXPECT_EQ(decide(closed, origin, request(kTarget, {}), t), decision::denied_source);
}

// Who may wake a stand-in target by connecting, by where the SYN came
// in: an interface named, none known, or the target's own link with its
// own IPv6 prefixes (a link-local source there).
TEST(Policy, WhoMayWakeByConnecting) {
  relay_policy p;
  config_error e;
  const char policy[] =
      "listen 0.0.0.0:9\n"
      "target 02:00:00:00:00:20 interface lan0 stand-in 192.0.2.20 ports 22 wake-from 0.0.0.0/0 on lan0 "
      "wake-from 198.51.100.2/32 on rt0\n"
      "target 02:00:00:00:00:21 interface lan0 stand-in 192.0.2.21,2001:db8:1::21 ports 22 "
      "wake-from 2001:db8:1::/64 wake-from 203.0.113.0/24 wake-from 198.51.100.0/24 on rt0\n"
      "target 02:00:00:00:00:22 interface lan0 stand-in 192.0.2.22,2001:db8:1::22 ports 22 "
      "wake-from 2001:db8:1::/64 on lan1\n"
      "target 02:00:00:00:00:23 interface lan0 stand-in 192.0.2.23,2001:db8:1::23 ports 22 "
      "wake-from 2001:db8::/32\n"
      "target 02:00:00:00:00:24 interface lan0 stand-in 192.0.2.24,2001:db8:1::24 ports 22 "
      "wake-from 2001:db8:1::/96 wake-from 2001:db8:2::/64\n";
  ASSERT_TRUE(parse_policy(policy, "", "/etc/ethers", p, e)) << e.line << ": " << e.cause.data();
  ASSERT_EQ(p.target_count, 5U);
  const relay_target& bound = p.targets[0];
  const relay_target& mixed = p.targets[1];
  const relay_target& other_link = p.targets[2];
  const relay_target& wider = p.targets[3];
  const relay_target& narrower = p.targets[4];
  auto prefix = [](std::initializer_list<std::uint8_t> head, std::uint8_t last, unsigned length) {
    network n;
    n.address = v6(head, last);
    n.prefix = length;
    return n;
  };
  const network lan[] = {prefix({0x20, 0x01, 0x0d, 0xb8, 0, 1}, 1, 64)};
  const network elsewhere[] = {prefix({0x20, 0x01, 0x0d, 0xb8, 0, 9}, 1, 64)};
  const network one_address[] = {prefix({0x20, 0x01, 0x0d, 0xb8, 0, 1}, 1, 128)};  // (DHCPv6's)
  const attempt_place on_lan0{"lan0", lan};
  const attempt_place on_lan0_bare{"lan0", {}};
  const attempt_place on_lan0_elsewhere{"lan0", elsewhere};
  const attempt_place on_lan0_one{"lan0", one_address};
  const attempt_place on_lan1{"lan1", lan};
  const attempt_place on_lan2{"lan2", {}};
  const attempt_place on_rt0{"rt0", {}};
  const attempt_place unknown{};
  const source_key link_local = v6({0xFE, 0x80}, 0xC2);
  const struct {
    const char* name;
    const relay_target& target;
    source_key source;
    attempt_place place;
    bool want;
  } cases[] = {
      // Rules bound to interfaces.
      {"on lan0, its rule", bound, v4(192, 0, 2, 30), on_lan0_bare, true},
      {"in from another stand-in segment", bound, v4(203, 0, 113, 2), on_lan2, false},
      {"in from rt0, its rule", bound, v4(198, 51, 100, 2), on_rt0, true},
      // Arrival unknown: no rule that names an interface admits it.
      {"arrival unknown: not taken for lan0", bound, v4(203, 0, 113, 2), unknown, false},
      {"arrival unknown: not taken for rt0", bound, v4(198, 51, 100, 2), unknown, false},
      {"arrival unknown, a rule that names none", mixed, v4(203, 0, 113, 5), unknown, true},
      {"arrival unknown, a bound rule's source", mixed, v4(198, 51, 100, 5), unknown, false},
      {"the bound rule's source where it names", mixed, v4(198, 51, 100, 5), on_rt0, true},
      // A link-local source on the target's own link: a rule that covers
      // one of that link's own prefixes covers it.
      {"link-local, on its link, a rule for its prefix", mixed, link_local, on_lan0, true},
      {"link-local, on its link, its one address's /128", mixed, link_local, on_lan0_one, true},
      {"link-local, no prefix there", mixed, link_local, on_lan0_bare, false},
      {"link-local, another prefix there", mixed, link_local, on_lan0_elsewhere, false},
      {"link-local, arrival unknown", mixed, link_local, unknown, false},
      {"link-local, routed in from rt0", mixed, link_local, on_rt0, false},
      {"link-local, an IPv4 rule for everyone", bound, link_local, on_lan0, false},
      {"link-local, the rule names another interface", other_link, link_local, on_lan0, false},
      {"link-local, on the interface the rule names", other_link, link_local, on_lan1, true},
      {"link-local, a rule wider than the prefix", wider, link_local, on_lan0, true},
      {"link-local, a rule narrower than the prefix", narrower, link_local, on_lan0, false},
      // (And a global source as before: in the rule or not.)
      {"a global source in the rule", mixed, v6({0x20, 0x01, 0x0d, 0xb8, 0, 1}, 7), on_lan0, true},
      {"a global source outside it", mixed, v6({0x20, 0x01, 0x0d, 0xb8, 0, 2}, 7), on_lan0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_wake(p, c.target, c.source, c.place), c.want) << c.name;
}

// --- Keyed requests ----------------------------------------------------

// The manual page's test vector: key 00 01 .. 1f, target
// aa:bb:cc:dd:ee:ff, time 1800000000, nonce 10 11 .. 1f, worked out
// with Python's hmac module.
TEST(Keyed, TestVector) {
  bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(i);
  const bytes auth = {0x01, 0x63, 0x0d, 0xcd, 0x29, 0x66, 0xc4, 0x33, 0x66, 0x00, 0x00, 0x00, 0x00, 0x6b, 0x49, 0xd2,
                      0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e,
                      0x1f, 0x00, 0xbd, 0x77, 0x77, 0x16, 0xae, 0xde, 0x78, 0x19, 0x08, 0x70, 0xff, 0xe4, 0xd1, 0x9a,
                      0x6d};
  const bytes payload = wake(kTarget) + auth;
  const std::optional<wake_request> r = parse_request(payload);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->keyed);
  EXPECT_EQ(r->auth.time, 1800000000U);
  key_state k;
  prepare_key(k, key);
  EXPECT_EQ(k.id, r->auth.key_id);
  EXPECT_TRUE(mac_matches(k, {payload.data(), r->auth.signed_length}, r->auth.mac));
  // Any octet changed, before or in the MAC: no match.
  for (const std::size_t at : {std::size_t{0}, std::size_t{101}, std::size_t{102}, std::size_t{110},
                               std::size_t{134}, std::size_t{150}}) {
    bytes bad = payload;
    bad[at] ^= 1;
    const std::optional<wake_request> b = parse_request(bad);
    if (!b)
      continue;  // no longer a request at all
    EXPECT_FALSE(mac_matches(k, {bad.data(), b->auth.signed_length}, b->auth.mac)) << at;
  }
  // A client's authenticator, as lib/authenticator writes it: the same
  // 49 octets.
  std::array<std::uint8_t, 160> written{};
  const bytes w = wake(kTarget);
  std::copy(w.begin(), w.end(), written.begin());
  mac_key client;
  prepare_mac_key(client, key);
  nonce_octets nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i)
    nonce[i] = static_cast<std::uint8_t>(0x10 + i);
  const std::size_t n = append_authenticator(written, w.size(), client, key_id(key), 1800000000, nonce);
  EXPECT_EQ(bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(n)), payload);
  EXPECT_EQ(append_authenticator(written, 120, client, key_id(key), 0, nonce), 0U);  // no room
  // Another key: no match.
  key[31] ^= 1;
  key_state other;
  prepare_key(other, key);
  EXPECT_NE(other.id, k.id);
  EXPECT_FALSE(mac_matches(other, {payload.data(), r->auth.signed_length}, r->auth.mac));
}

// The MAC compare (constant time: see same_mac) says equal only for
// every octet equal, the first and the last included.
TEST(Keyed, MacCompare) {
  mac_octets a{};
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_TRUE(same_mac(a, a));
  for (const std::size_t at : {std::size_t{0}, std::size_t{7}, a.size() - 1}) {
    mac_octets b = a;
    b[at] ^= 0x80;
    EXPECT_FALSE(same_mac(a, b)) << at;
  }
}

TEST(Keyed, WindowAndNonces) {
  const struct {
    std::uint64_t time;
    bool within;
  } times[] = {{1000, true}, {970, true}, {1030, true}, {969, false}, {1031, false}, {0, false},
               {UINT64_MAX, false}, {std::uint64_t{1} << 63, false}};
  for (const auto& t : times)
    EXPECT_EQ(within_window(t.time, 1000, 30), t.within) << t.time;

  key_state k;
  authenticator a;
  a.time = 1000;
  a.nonce[0] = 1;
  EXPECT_EQ(remember_nonce(k, a, 1000, 30), nonce_verdict::fresh);
  EXPECT_EQ(remember_nonce(k, a, 1010, 30), nonce_verdict::replayed);
  authenticator b = a;
  b.nonce[15] = 1;  // the last octet differs: another nonce
  EXPECT_EQ(remember_nonce(k, b, 1010, 30), nonce_verdict::fresh);
  {
    // At exactly its time + window a request is still inside the window:
    // its nonce is still remembered.
    key_state edge;
    EXPECT_EQ(remember_nonce(edge, a, 1000, 30), nonce_verdict::fresh);
    EXPECT_TRUE(within_window(a.time, 1030, 30));
    EXPECT_EQ(remember_nonce(edge, a, 1030, 30), nonce_verdict::replayed);
    // A nonce is kept for as long as its request's own time is in the
    // window, not the time it arrived: stamped 20 s ahead of the relay's
    // clock, replayed just before its own time + window.
    authenticator ahead = a;
    ahead.time = 1020;
    ahead.nonce[5] = 5;
    EXPECT_EQ(remember_nonce(edge, ahead, 1000, 30), nonce_verdict::fresh);
    EXPECT_TRUE(within_window(ahead.time, 1049, 30));
    EXPECT_EQ(remember_nonce(edge, ahead, 1049, 30), nonce_verdict::replayed);
  }
  // Once its time has left the window, its slot is free again (the
  // request itself would be stale by then).
  std::size_t filled = 2;
  for (; filled < kReplaySlots; ++filled) {
    authenticator c = a;
    c.nonce[1] = static_cast<std::uint8_t>(filled);
    c.nonce[2] = static_cast<std::uint8_t>(filled >> 8);
    ASSERT_EQ(remember_nonce(k, c, 1020, 30), nonce_verdict::fresh);
  }
  authenticator more = a;
  more.nonce[3] = 9;
  EXPECT_EQ(remember_nonce(k, more, 1020, 30), nonce_verdict::full);
  EXPECT_EQ(remember_nonce(k, more, 1031, 30), nonce_verdict::fresh);
}

// --- Rate limits -------------------------------------------------------

TEST(RateLimit, RepeatsPassFloodsDoNot) {
  rate_limiter l;
  l.per_source = {10, 60};
  l.per_target = {10, 60};
  l.global = {50, 600};
  const source_key client = v4(192, 0, 2, 9);
  // A client's ten quick repeats pass; the eleventh does not.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(take_tokens(l, client, kTarget, 1000), limit_verdict::pass) << i;
  EXPECT_EQ(take_tokens(l, client, kTarget, 1000), limit_verdict::source);
  // A second later (60 a minute): one more.
  EXPECT_EQ(take_tokens(l, client, kTarget, 2000), limit_verdict::pass);
  EXPECT_EQ(take_tokens(l, client, kTarget, 2000), limit_verdict::source);
  // Looked at every millisecond, the bucket still fills (nothing lost
  // to rounding).
  for (std::int64_t ms = 2001; ms <= 3000; ++ms)
    (void)take_tokens(l, v4(192, 0, 2, 10), {1, 2, 3, 4, 5, 6}, ms);
  EXPECT_EQ(take_tokens(l, client, kTarget, 3000), limit_verdict::pass);
}

TEST(RateLimit, ManySourcesMeetTheTargetAndGlobalBuckets) {
  rate_limiter l;
  l.hash_key = 12345;
  l.per_source = {10, 60};
  l.per_target = {1000000, 60};
  l.global = {50, 600};
  // A million sources, each new, all within one second: no more than
  // the global bucket's fifty pass, however the table churns.
  std::size_t passed = 0;
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    const source_key s = v4(10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                            static_cast<std::uint8_t>(i));
    passed += take_tokens(l, s, kTarget, 5000 + i / 1000000) == limit_verdict::pass ? 1U : 0U;
  }
  EXPECT_EQ(passed, 50U);
  // The per-target bucket holds on its own too.
  rate_limiter t;
  t.per_target = {10, 60};
  std::size_t to_target = 0;
  for (std::uint8_t i = 1; i < 100; ++i)
    to_target += take_tokens(t, v4(192, 0, 2, i), kTarget, 0) == limit_verdict::pass ? 1U : 0U;
  EXPECT_EQ(to_target, 10U);
}

TEST(RateLimit, SlowRatesIdleBucketsAndChurn) {
  // 30 a minute, looked at every millisecond: a token every 2 s all the same.
  rate_limiter l;
  l.per_source = {1, 30};
  l.per_target = {1000, 60000};
  l.global = {1000, 60000};
  const source_key client = v4(192, 0, 2, 9);
  EXPECT_EQ(take_tokens(l, client, kTarget, 0), limit_verdict::pass);
  std::int64_t passed_at = -1;
  for (std::int64_t ms = 1; ms <= 2500 && passed_at < 0; ++ms)
    if (take_tokens(l, client, kTarget, ms) == limit_verdict::pass)
      passed_at = ms;
  EXPECT_EQ(passed_at, 2000);
  // Idle for an hour: no more than its burst.
  token_bucket b;
  const bucket_rate r{3, 60};
  EXPECT_TRUE(take_token(b, r, 0));
  int taken = 0;
  while (take_token(b, r, 3600000))
    ++taken;
  EXPECT_EQ(taken, 3);
  // A steady source keeps its limit while a flood of new sources churns
  // the table around it: it is never given a fresh bucket.
  rate_limiter c;
  c.hash_key = 7;
  c.per_source = {5, 60};
  c.per_target = {1U << 30, 60};
  c.global = {1U << 30, 60};
  int steady = 0;
  for (std::uint32_t i = 0; i < 200000; ++i) {
    const source_key s = v4(10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                            static_cast<std::uint8_t>(i));
    (void)take_tokens(c, s, kTarget, 1000);
    if (i % 100 == 0)
      steady += take_tokens(c, client, kTarget, 1000) == limit_verdict::pass ? 1 : 0;
  }
  EXPECT_EQ(steady, 5);
}

TEST(RateLimit, IPv6SourcesSharePrefixes) {
  rate_limiter l;
  l.per_source = {2, 1};
  l.per_target = {1000, 60};
  l.global = {1000, 60};
  const source_key a = v6({0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  const source_key same64 = v6({0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0}, 2);
  const source_key next64 = v6({0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 1);
  EXPECT_EQ(take_tokens(l, a, kTarget, 0), limit_verdict::pass);
  EXPECT_EQ(take_tokens(l, same64, kTarget, 0), limit_verdict::pass);
  EXPECT_EQ(take_tokens(l, same64, kTarget, 0), limit_verdict::source);
  EXPECT_EQ(take_tokens(l, next64, kTarget, 0), limit_verdict::pass);
  // Per /128 when the policy says so.
  l.source_prefix6 = 128;
  EXPECT_EQ(bucket_key(l, same64), same64);
  l.source_prefix6 = 60;
  EXPECT_EQ(bucket_key(l, next64), bucket_key(l, a));
  // IPv4 is never cut.
  EXPECT_EQ(bucket_key(l, v4(192, 0, 2, 255)), v4(192, 0, 2, 255));
}

TEST(RateLimit, WrongPasswordsCostAndBackOff) {
  rate_limiter l;
  l.per_source = {10, 30};
  l.per_target = {10, 30};
  l.global = {50, 600};
  l.guess_rate = {3, 6};
  const source_key client = v4(192, 0, 2, 9);
  EXPECT_TRUE(guess_allowed(l, kTarget, 0));
  EXPECT_TRUE(charge_wrong_password(l, client, kTarget, 0));
  EXPECT_TRUE(charge_wrong_password(l, client, kTarget, 0));
  EXPECT_FALSE(charge_wrong_password(l, client, kTarget, 0));
  EXPECT_FALSE(guess_allowed(l, kTarget, 0));
  EXPECT_FALSE(guess_allowed(l, kTarget, 9999));
  EXPECT_TRUE(guess_allowed(l, kTarget, 10000));  // 6 a minute: one in 10 s
  EXPECT_TRUE(guess_allowed(l, {1, 2, 3, 4, 5, 6}, 0));  // another target is untouched
  // Each wrong one cost the source and the target a token as well: 7 left.
  int left = 0;
  while (take_tokens(l, client, kTarget, 0) == limit_verdict::pass)
    ++left;
  EXPECT_EQ(left, 7);
}

TEST(RateLimit, KeysHaveBucketsOfTheirOwn) {
  rate_limiter l;
  l.per_key = {2, 60};
  l.per_target = {1, 1};
  l.global = {1, 1};
  // Unkeyed requests empty the target and global buckets...
  (void)take_tokens(l, v4(192, 0, 2, 9), kTarget, 0);
  EXPECT_NE(take_tokens(l, v4(192, 0, 2, 10), kTarget, 0), limit_verdict::pass);
  // ...and a key's bucket is untouched by them, and by other keys.
  EXPECT_TRUE(take_key_token(l, 0, 0));
  EXPECT_TRUE(take_key_token(l, 0, 0));
  EXPECT_FALSE(take_key_token(l, 0, 0));
  EXPECT_TRUE(take_key_token(l, 1, 0));
  EXPECT_FALSE(take_key_token(l, 16, 0));
}

TEST(RateLimit, EachRequestPaysItsOwnBuckets) {
  // One token each everywhere, refilled never (in this test's time).
  rate_limiter l;
  l.per_source = l.per_target = l.global = l.per_key = {1, 1};
  const source_key client = v4(192, 0, 2, 9);
  // A keyed request takes its key's token, and not the source's, the
  // target's or the global one: a plain request from the same source
  // to the same target passes after it...
  EXPECT_TRUE(take_request_tokens(l, 0, client, kTarget, 0));
  EXPECT_TRUE(take_request_tokens(l, -1, client, kTarget, 0));
  // ...which took none of key 0's, nor of key 1's: both are spent or
  // full as their own requests left them.
  EXPECT_FALSE(take_request_tokens(l, 0, client, kTarget, 0));
  EXPECT_TRUE(take_request_tokens(l, 1, client, kTarget, 0));
  // The plain buckets are empty now: only keyed requests pass.
  EXPECT_FALSE(take_request_tokens(l, -1, v4(192, 0, 2, 10), mac_address{2, 0, 0, 0, 0, 9}, 0));
  EXPECT_FALSE(take_request_tokens(l, 1, client, kTarget, 0));
}

// --- The frame on the segment ------------------------------------------

std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    (void)std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

TEST(EgressFrame, Forms) {
  const mac_address source = {2, 0, 0, 0, 0, 1};
  const std::uint8_t password[] = {1, 2, 3, 4};
  const bytes w = wake(kTarget);
  const std::string wake_hex = hex(w.data(), w.size());
  const struct {
    const char* name;
    egress_shape shape;
    std::size_t password_length;
    std::string head;  // up to the wake-up
    std::size_t length;
  } cases[] = {
      {"udp broadcast", {}, 0,
       // Checksums worked out apart from the code (Python's struct).
       "ffffffffffff020000000001" "0800" "450000820000000040117a6c" "00000000ffffffff"
       "00090009006e956a",
       14 + 20 + 8 + 102},
      {"udp broadcast with a password", {}, 4,
       "ffffffffffff020000000001" "0800" "450000860000000040117a68" "00000000ffffffff"
       "000900090072915c",
       14 + 20 + 8 + 102 + 4},
      {"ethernet, unicast, tagged, password", {egress_form::ethernet, true, 12}, 4,
       "aabbccddeeff020000000001" "8100000c" "0842", 14 + 4 + 102 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kMaxEgressFrame> out{};
    const std::size_t n = build_egress_frame(out, c.shape, kTarget, {password, c.password_length}, source);
    ASSERT_EQ(n, c.length);
    const std::string all = hex(out.data(), n);
    EXPECT_EQ(all.substr(0, c.head.size()), c.head);
    EXPECT_EQ(all.substr(c.head.size(), wake_hex.size()), wake_hex);
    if (c.password_length != 0) {
      EXPECT_EQ(all.substr(c.head.size() + wake_hex.size()), "01020304");
    }
  }
}

}  // namespace

// A key file group or others may read or write is refused, by the relay
// and the waker alike, with its mode in the message: whichever bit it is.
// What the relay takes for a file of its own beside its state, in a
// directory others may write: what it made, or one of its user's (or
// root's) that only it may write; anything else is refused, and said.
TEST(OwnFile, OnlyTheRelaysOwnIsTaken) {
  std::array<char, 64> dir{};
  std::strcpy(dir.data(), "/tmp/tambrisk-own-XXXXXX");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir.data()) + "/f";
  const std::string other = std::string(dir.data()) + "/g";
  const auto made = [&](unsigned mode) {
    const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    return fd >= 0 && close(fd) == 0 && chmod(other.c_str(), mode) == 0;
  };
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    std::function<bool()> put;  // what stands at `path` (false: could not be put there)
    long uid;
    const char* why;  // nullptr: taken
  } rows[] = {
      {"nothing: made", [] { return true; }, -1, nullptr},
      {"its own, mode 0644", [&] { return made(0644) && rename(other.c_str(), path.c_str()) == 0; }, -1, nullptr},
      {"its own, writable by others", [&] { return made(0666) && rename(other.c_str(), path.c_str()) == 0; }, -1,
       "writable by others (mode 0666)"},
      {"its own, writable by its group", [&] { return made(0620) && rename(other.c_str(), path.c_str()) == 0; },
       -1, "writable by others (mode 0620)"},
      {"a symbolic link to its own", [&] { return made(0600) && symlink(other.c_str(), path.c_str()) == 0; }, -1,
       "a symbolic link"},
      {"a hard link to its own", [&] { return made(0600) && link(other.c_str(), path.c_str()) == 0; }, -1,
       "a file with another name (a hard link)"},
      {"a FIFO", [&] { return mkfifo(path.c_str(), 0600) == 0; }, -1, "a FIFO"},
      {"a directory", [&] { return mkdir(path.c_str(), 0700) == 0; }, -1, "something other than a file"},
      // (Another user's: where the test may give a file away.)
      {"another user's", [&] { return root && made(0600) && chown(other.c_str(), 4242, 4242) == 0 &&
                                      rename(other.c_str(), path.c_str()) == 0; },
       -1, "owned by uid 4242, neither root nor the relay's user"},
      {"the user's the relay becomes", [&] { return root && made(0600) && chown(other.c_str(), 4242, 4242) == 0 &&
                                                   rename(other.c_str(), path.c_str()) == 0; },
       4242, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    (void)rmdir(path.c_str());
    (void)unlink(path.c_str());
    (void)unlink(other.c_str());
    if (!r.put()) {
      EXPECT_FALSE(root) << "could not be put there";
      continue;
    }
    std::array<char, 128> why{};
    why[0] = 'x';
    const int fd = open_own_file(path.c_str(), 0600, r.uid, why);
    if (r.why == nullptr) {
      EXPECT_GE(fd, 0);
      EXPECT_EQ(std::string(why.data()), "");
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, EPERM);
      EXPECT_EQ(std::string(why.data()), r.why);
    }
    if (fd >= 0)
      (void)close(fd);
  }
  struct stat st {};
  EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << "left where it stood";
  (void)unlink(path.c_str());
  (void)unlink(other.c_str());
  (void)rmdir(dir.data());
}

TEST(Keys, AnyModeOpenToOthersIsSeen) {
  std::array<char, 64> dir{};
  std::strcpy(dir.data(), "/tmp/tambrisk-keys-XXXXXX");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir.data()) + "/key";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  (void)close(fd);
  for (const unsigned mode : {0600U, 0400U, 0640U, 0660U, 0644U, 0604U, 0620U, 0602U, 0610U}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(open_to_others(path.c_str()), (mode & 077) != 0 ? mode : 0U) << std::oct << mode;
  }
  (void)unlink(path.c_str());
  (void)rmdir(dir.data());
}
