// SPDX-License-Identifier: MIT
// The relay's parts that need no network: what counts as a request, the
// policy file and its decisions, the rate limits, and the frame it
// sends.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/wake_payload.hpp"
#include "relay/egress_frame.hpp"
#include "relay/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/request.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
// The same address as the first target in kGood, so requests for it are listed there and need no
// password.
const mac_address kTarget = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Six octets of FF and sixteen copies of the address: 102 octets, the length that the request and
// frame tests count from.
bytes wake(const mac_address& mac) {
  const magic_packet p = build_magic_packet(mac);
  return bytes(p.begin(), p.end());
}
// Works on a copy of the left side, so wake(kTarget) + ... leaves nothing changed for the next
// case.
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A request is the exact wake-up and nothing around it, save a password of four or six octets.
TEST(Request, Table) {
  bytes one_copy_differs = wake(kTarget);
  // Skips the six leading octets and seven copies and lands on octet 48, the first of the eighth
  // copy. A parser that looked at just the first or the last copy would miss it.
  one_copy_differs[6 + 6 * 7] ^= 1;
  bytes cut = wake(kTarget);
  // 101 octets, one short of a whole wake-up.
  cut.pop_back();
  // The lengths that pass are 102, 106 and 108. Two wake-ups in a row make 204 and are refused, as
  // is a wake-up that does not start at the first octet.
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
      {"cut short", cut, -1},
      {"empty", bytes{}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<wake_request> r = parse_request(c.payload);
    // Must be an ASSERT: it settles whether r holds a value before the fields are read.
    ASSERT_EQ(r.has_value(), c.password >= 0);
    if (r) {
      EXPECT_EQ(r->target, kTarget);
      EXPECT_EQ(r->password_length, static_cast<std::size_t>(c.password));
      // Each password in the table begins with 1, so this shows that it is read from right after
      // the sixteenth copy.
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
// The policy names desk and gets 02:00:00:00:00:07 from here. The tests hand both texts to the
// parser as strings, so no file on the machine plays a part.
const char kEthers[] = "# hosts\n02:00:00:00:00:07 desk\n02:00:00:00:00:08 nas\n";

// Sources are keyed by 16 octets. An IPv4 address takes the mapped form ::ffff:a.b.c.d, with the
// first ten octets zero, so both families share one type and one comparison.
source_key v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  source_key k{};
  k[10] = k[11] = 0xFF;
  k[12] = a, k[13] = b, k[14] = c, k[15] = d;
  return k;
}

// The written form is fixed: statements grouped by kind, host names replaced by addresses, dashes
// by colons, and values left at their defaults spelled out.
TEST(Policy, ReadsAndWritesBack) {
  relay_policy p;
  config_error e;
  // The stream after the ASSERT is printed on failure, with the line and cause that parse_policy
  // left in e.
  ASSERT_TRUE(parse_policy(kGood, kEthers, p, e)) << e.line << ": " << e.cause.data();
  std::array<char, 4096> out{};
  (void)format_policy(p, out.data(), out.size());
  // Although the file sets just the source limit, all three are written. Comments and the name
  // desk are gone, and "form udp" appears on the targets that gave no form.
  EXPECT_EQ(std::string(out.data()),
            "listen 0.0.0.0:9\n"
            "listen [::]:40009\n"
            "allow 192.0.2.0/24\n"
            "allow 2001:db8:1::/48\n"
            "target aa:bb:cc:dd:ee:ff interface eth0 form udp\n"
            "target 02:00:00:00:00:07 interface br0 form udp password 01:02:03:04 allow 198.51.100.7/32\n"
            "target 02:00:00:00:00:09 interface trunk0 form ethernet unicast vlan 12 password "
            "0a:0b:0c:0d:0e:0f\n"
            "limit source 3 60\nlimit target 10 30\nlimit global 50 600\n");
  // What it writes reads back the same.
  relay_policy again;
  // Empty ethers text is enough here, because the output holds addresses in place of names.
  ASSERT_TRUE(parse_policy(out.data(), "", again, e)) << e.cause.data();
  std::array<char, 4096> out2{};
  (void)format_policy(again, out2.data(), out2.size());
  // Writing the reread policy must give the same text again; any field lost or changed on the way
  // would show as a difference.
  EXPECT_STREQ(out2.data(), out.data());
}

TEST(Policy, BadFiles) {
  const struct {
    std::string text;
    std::size_t line;
    std::string cause;
  } cases[] = {
      {"listen 0.0.0.0:9\n", 0, "no target: nothing would be relayed"},
      {"target aa:bb:cc:dd:ee:ff interface eth0\n", 0, "no listen address: nothing would come in"},
      {"listen 0.0.0.0:9\nfrobnicate\n", 2, "unknown statement frobnicate"},
      {"listen 0.0.0.0\n", 1, "listen 0.0.0.0: ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9)"},
      {"listen 0.0.0.0:0\n", 1, "listen 0.0.0.0:0: ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9)"},
      {"listen 0.0.0.0:65536\n", 1, "listen 0.0.0.0:65536: ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9)"},
      {"listen :::9\n", 1, "listen :::9: ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9)"},
      {"listen [192.0.2.1]:9\n", 1, "listen [192.0.2.1]:9: ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9)"},
      {"allow 192.0.2.1/24\n", 1, "allow 192.0.2.1/24: not a network (ADDRESS/PREFIX, host bits zero)"},
      {"allow 192.0.2.0/33\n", 1, "allow 192.0.2.0/33: not a network (ADDRESS/PREFIX, host bits zero)"},
      {"allow host.example\n", 1, "allow host.example: not a network (ADDRESS/PREFIX, host bits zero)"},
      {"allow\n", 1, "allow needs a network"},
      {"target\n", 1, "target needs an address or an /etc/ethers name"},
      {"target nosuchhost interface eth0\n", 1, "target nosuchhost: not an address, nor a name in /etc/ethers"},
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
      {"target aa:bb:cc:dd:ee:ff interface eth0\ntarget AA-BB-CC-DD-EE-FF interface eth1\n", 2,
       "target AA-BB-CC-DD-EE-FF: listed twice"},
      {"limit source 0 10\n", 1, "limit source|target|global BURST PER-MINUTE (whole numbers, burst 1 or more)"},
      {"limit sources 1 10\n", 1, "limit sources: source, target or global"},
      {std::string("listen 0.0.0.0:9\n\0\n", 19), 2, "a NUL octet: not a text file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    relay_policy p;
    config_error e;
    // A fresh policy and error for each case, so nothing left by an earlier file can satisfy the
    // checks on line and cause.
    EXPECT_FALSE(parse_policy(c.text, kEthers, p, e));
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(std::string(e.cause.data()), c.cause);
  }
}

TEST(Policy, Decisions) {
  relay_policy p;
  config_error e;
  ASSERT_TRUE(parse_policy(kGood, kEthers, p, e)) << e.cause.data();
  // 2001:db8:1::7, inside the 2001:db8:1::/48 of the policy: octets 4 and 5 hold the third group,
  // hence the 1 at index 5.
  source_key v6_client{};
  v6_client[0] = 0x20, v6_client[1] = 0x01, v6_client[2] = 0x0d, v6_client[3] = 0xb8, v6_client[5] = 1;
  v6_client[15] = 7;
  const mac_address desk = {2, 0, 0, 0, 0, 7};
  const mac_address trunk = {2, 0, 0, 0, 0, 9};
  const mac_address unknown = {2, 0, 0, 0, 0, 0x42};
  // The length is stored beside the password's octets, so a missing password is length 0 and not a
  // run of zeros.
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
    wake_request r;
    decision want;
  } cases[] = {
      {"listed, from an allowed network", v4(192, 0, 2, 9), request(kTarget, {}), decision::relayed},
      {"listed, from an allowed IPv6 network", v6_client, request(kTarget, {}), decision::relayed},
      {"from elsewhere", v4(203, 0, 113, 1), request(kTarget, {}), decision::denied_source},
      {"just outside the network", v4(192, 0, 3, 0), request(kTarget, {}), decision::denied_source},
      {"not listed", v4(192, 0, 2, 9), request(unknown, {}), decision::unknown_target},
      {"its own network only", v4(192, 0, 2, 9), request(desk, {1, 2, 3, 4}), decision::denied_source},
      {"its own network, its password", v4(198, 51, 100, 7), request(desk, {1, 2, 3, 4}), decision::relayed},
      {"no password", v4(198, 51, 100, 7), request(desk, {}), decision::bad_password},
      {"a wrong one", v4(198, 51, 100, 7), request(desk, {1, 2, 3, 5}), decision::bad_password},
      {"six octets for four", v4(198, 51, 100, 7), request(desk, {1, 2, 3, 4, 0, 0}), decision::bad_password},
      {"six-octet password", v4(192, 0, 2, 1), request(trunk, {10, 11, 12, 13, 14, 15}), decision::relayed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set back to null for every case, since the next check asks whether decide has filled it in.
    const relay_target* t = nullptr;
    EXPECT_EQ(decide(p, c.source, c.r, t), c.want);
    // The target is handed back even when the request is refused for its source or password; it
    // stays null just when the address is not listed. A caller must therefore go by the decision
    // and not by the pointer.
    EXPECT_EQ(t != nullptr, c.want != decision::unknown_target);
  }
  // Nothing allowed anywhere: nothing relayed.
  relay_policy closed;
  // A policy without any allow statement is still valid to parse, but it lets in no source: access
  // has to be granted explicitly.
  ASSERT_TRUE(parse_policy("listen 0.0.0.0:9\ntarget aa:bb:cc:dd:ee:ff interface eth0\n", "", closed, e));
  const relay_target* t = nullptr;
  EXPECT_EQ(decide(closed, v4(192, 0, 2, 9), request(kTarget, {}), t), decision::denied_source);
}

// --- Rate limits -------------------------------------------------------

TEST(RateLimit, RepeatsPassFloodsDoNot) {
  // Each limit is a burst and a rate per minute: {10, 60} holds ten tokens and regains one a
  // second.
  rate_limiter l;
  l.per_source = {10, 60};
  l.per_target = {10, 60};
  l.global = {50, 600};
  const source_key client = v4(192, 0, 2, 9);
  // A client's ten quick repeats pass; the eleventh does not.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(take_tokens(l, client, kTarget, 1000), limit_verdict::pass) << i;
  // All eleven calls carry the same time, so nothing has been refilled. The source and target
  // buckets are both empty by now, and the verdict names the source.
  EXPECT_EQ(take_tokens(l, client, kTarget, 1000), limit_verdict::source);
  // A second later (60 a minute): one more.
  EXPECT_EQ(take_tokens(l, client, kTarget, 2000), limit_verdict::pass);
  // 1000 ms bring back one token at 60 a minute, and the call before this one took it.
  EXPECT_EQ(take_tokens(l, client, kTarget, 2000), limit_verdict::source);
  // Looked at every millisecond, the bucket still fills (nothing lost
  // to rounding).
  for (std::int64_t ms = 2001; ms <= 3000; ++ms)
    (void)take_tokens(l, v4(192, 0, 2, 10), {1, 2, 3, 4, 5, 6}, ms);
  // The calls in between came from another source for another target, so the global bucket is the
  // one they share with this client. A refill that rounded each millisecond down to nothing would
  // leave tokens missing there.
  EXPECT_EQ(take_tokens(l, client, kTarget, 3000), limit_verdict::pass);
}

TEST(RateLimit, ManySourcesMeetTheTargetAndGlobalBuckets) {
  rate_limiter l;
  l.hash_key = 12345;
  l.per_source = {10, 60};
  // So large a burst keeps the target's bucket out of the way, leaving the global one to set the
  // limit.
  l.per_target = {1000000, 60};
  l.global = {50, 600};
  // A million sources, each new, all within one second: no more than
  // the global bucket's fifty pass, however the table churns.
  std::size_t passed = 0;
  // Every call carries the time 5000, as i / 1000000 stays 0 over this range. Nothing is refilled,
  // so the count can be checked as exactly fifty.
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    // The number is spread over the last three octets, which makes each source different: 999999
    // is 0x0F423F and becomes 10.15.66.63. Each one arrives with a source bucket of its own, so
    // per-source limits stop none of them.
    const source_key s = v4(10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                            static_cast<std::uint8_t>(i));
    passed += take_tokens(l, s, kTarget, 5000 + i / 1000000) == limit_verdict::pass ? 1U : 0U;
  }
  EXPECT_EQ(passed, 50U);
  // The per-target bucket holds on its own too.
  rate_limiter t;
  // The other two limits keep their defaults. 99 sources send one request each at time 0, so the
  // tenth token of the target's bucket is the last to be had.
  t.per_target = {10, 60};
  std::size_t to_target = 0;
  for (std::uint8_t i = 1; i < 100; ++i)
    to_target += take_tokens(t, v4(192, 0, 2, i), kTarget, 0) == limit_verdict::pass ? 1U : 0U;
  EXPECT_EQ(to_target, 10U);
}

// --- The frame on the segment ------------------------------------------

std::string hex(const std::uint8_t* p, std::size_t n) {
  // Two digits for each octet, so a position in the text is twice the position in the frame; the
  // third char of the buffer is for the closing zero.
  std::string s;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    (void)std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

// Compared as hex text in three parts: the headers, the wake-up, then the password if there is
// one.
TEST(EgressFrame, Forms) {
  const mac_address source = {2, 0, 0, 0, 0, 1};
  const std::uint8_t password[] = {1, 2, 3, 4};
  const bytes w = wake(kTarget);
  const std::string wake_hex = hex(w.data(), w.size());
  // In the UDP case the lengths within the headers can be checked by hand: 0x0082 is 130 = 20 + 8
  // + 102 for IP, and 0x006e is 110 = 8 + 102 for UDP. The tagged case has 8100 and 000c (VLAN 12)
  // between the addresses and the type 0842, and its destination is the target's own address and
  // not broadcast.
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
      {"ethernet, unicast, tagged, password", {egress_form::ethernet, true, 12}, 4,
       "aabbccddeeff020000000001" "8100000c" "0842", 14 + 4 + 102 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kMaxEgressFrame> out{};
    // The span always points at the password, but in the first case its length is 0, so none of it
    // may reach the frame.
    const std::size_t n = build_egress_frame(out, c.shape, kTarget, {password, c.password_length}, source);
    // The exact length shows that nothing follows the last part; the text comparisons below would
    // not notice extra octets at the end.
    ASSERT_EQ(n, c.length);
    const std::string all = hex(out.data(), n);
    EXPECT_EQ(all.substr(0, c.head.size()), c.head);
    EXPECT_EQ(all.substr(c.head.size(), wake_hex.size()), wake_hex);
    // The password stands directly behind the wake-up, the same place parse_request reads it from.
    if (c.password_length != 0) {
      EXPECT_EQ(all.substr(c.head.size() + wake_hex.size()), "01020304");
    }
  }
}

}  // namespace
