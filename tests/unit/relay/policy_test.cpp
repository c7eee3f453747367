// SPDX-License-Identifier: MIT
// The relay's policy file: what it reads and writes back, what it refuses,
// and the decisions it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "relay/forward/decide.hpp"
#include "relay/policy/policy.hpp"
#include "relay/forward/request.hpp"

#include "relay_cases.hpp"

namespace {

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
// Stands in for the contents of an ethers file, passed to parse_policy as text, so no test reads a
// real one. The address given to desk must stay in step with the expected text in
// ReadsAndWritesBack and with the desk constant in Decisions: both rely on its last octet being
// 07.
const char kEthers[] = "# hosts\n02:00:00:00:00:07 desk\n02:00:00:00:00:08 nas\n";


// Pins the one form in which a policy is written, however the input was laid out. Listen lines
// come first although the input opens with allow, the two networks on one allow line become two
// lines, dashes in an address become colons, and vlan moves behind form. Defaults are spelled out
// as well: only the source limit is set in the input, and the other limits, source-prefix6, window
// and "form udp" appear all the same. A new default or statement that is written out therefore
// changes the expected text here.
TEST(Policy, ReadsAndWritesBack) {
  relay_policy p;
  config_error e;
  // The parse must succeed before anything is formatted, so a failure stops the test here and
  // prints the line and cause instead of a long text difference.
  ASSERT_TRUE(parse_policy(kGood, kEthers, "/etc/ethers", p, e)) << e.line << ": " << e.cause.data();
  std::array<char, 4096> out{};
  (void)format_policy(p, out.data(), out.size());
  // The buffer began as zeros, so a policy shorter than its 4096 octets can be read as a C string.
  // The name desk does not appear in the output: its target is written with the address that
  // kEthers gave it.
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
  // An empty ethers text is enough this time, because the written policy holds addresses and no
  // host names. If format_policy wrote names instead, this parse would fail on desk.
  ASSERT_TRUE(parse_policy(out.data(), "", "/etc/ethers", again, e)) << e.cause.data();
  std::array<char, 4096> out2{};
  (void)format_policy(again, out2.data(), out2.size());
  // The two texts are compared, not the two structures. A field that format_policy leaves out
  // would be lost without this check noticing, so a new field needs its own expectation in the
  // text above.
  EXPECT_STREQ(out2.data(), out.data());
}

// '#' begins a comment at the start of a word, and is part of a word
// anywhere else (an interface's name may hold one).  A policy that only
// stands in needs no listen address.
TEST(Policy, CommentsAndAPolicyThatOnlyStandsIn) {
  relay_policy p;
  config_error e;
  // Both uses of '#' stand on one target line. Inside x'y#z it is part of the word, so the whole
  // name is kept. Before ",445" it starts a word, so the rest of the line is dropped and only port
  // 22 is left.
  ASSERT_TRUE(parse_policy("# a stand-in alone\n"
                           "target 02:00:00:00:00:20 interface x'y#z stand-in 192.0.2.20 ports 22 #,445\n",
                           "", "/etc/ethers", p, e))
      << e.line << ": " << e.cause.data();
  EXPECT_EQ(p.listen_count, 0U);
  EXPECT_STREQ(p.targets[0].interface.data(), "x'y#z");
  EXPECT_TRUE(p.targets[0].standin.on);
  // A count of 2 here would mean that the text after '#' had been read as a continuation of the
  // port list.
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
    // The length of the text selects the expected octets: four two-digit groups and three colons
    // make 11 characters, while six groups and five colons make 17. A password of another length
    // added to the list would need its own branch here.
    const bytes want = std::strlen(password) == 11 ? bytes{0x0A, 0x0B, 0x0C, 0x0D}
                                                   : bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xFF};
    // Only the first password_length octets are taken from the stored password, so a wrong length
    // fails the comparison just as a wrong octet does. What lies beyond that length is not looked
    // at.
    EXPECT_EQ(bytes(p.targets[0].password.begin(), p.targets[0].password.begin() + static_cast<long>(p.targets[0].password_length)),
              want);
  }
}

// Checks the line and the full wording of the refusal for one faulty text at a time. Most of these
// texts also lack a listen address or a target, yet the fault in the statement is what gets
// reported: errors in a line come before the checks on the file as a whole. Moving those
// whole-file checks earlier would change the result of nearly all the cases.
TEST(Policy, BadFiles) {
  // The host bits count in bits, not octets. With /19 the third octet keeps its top three bits for
  // the network, so a 16 there is a host bit and is refused, though the last octet is zero. In the
  // same way 128 in the last octet is refused under /24.
  const std::string kNotNetwork = "not a network (ADDRESS/PREFIX, host bits zero, IPv4 written as IPv4)";
  // One message serves for a missing port, a port outside 1 to 65535, an IPv6 address without
  // brackets, an IPv4 address inside them, and link-local or IPv4-mapped addresses.
  const std::string kNotListen =
      "ADDRESS:PORT (e.g. 0.0.0.0:9 or [::]:9; no link-local or IPv4-mapped address)";
  // Used when the kind of limit is known but a number is not, as with a burst or a rate of 0. An
  // unknown kind, such as sources, gets a shorter message of its own.
  const std::string kLimit =
      "limit source|target|global|key|password|answer BURST PER-MINUTE (whole numbers, 1 or more)";
  const struct {
    // A std::string and not a char pointer, because the last case holds a NUL. That text is built
    // with its length: 17 octets for the listen line, then the NUL and a newline, 19 in all. Built
    // from the bare literal it would end after the first line and fail for want of a target
    // instead.
    std::string text;
    // Lines count from 1. A 0 means that the fault belongs to the file as a whole, such as no
    // target or no listen address. For something given twice it is the line of the second one.
    std::size_t line;
    // Words quoted from the file are shown with control octets escaped: the case with an ESC in an
    // interface name expects a backslash, x1b and the rest as plain characters, so the raw octet
    // never reaches whoever prints the message.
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
    // The text goes in as a std::string, which carries its length past an embedded NUL; c_str()
    // would cut the last case short. These are EXPECTs so that one wrong case still shows its line
    // and cause, and the cases after it still run.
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
  // The one-digit groups 2 and 1 become the octets 0x02 and 0x01, as if written with a leading
  // zero.
  EXPECT_EQ(p.targets[0].mac, (mac_address{2, 0, 0, 0, 0xAA, 1}));
  EXPECT_EQ(p.targets[1].mac, (mac_address{2, 0, 0, 0, 0, 8}));
  // nas is in the file and nas2 is not, so a lookup that settled for a matching beginning would
  // wrongly accept this.
  EXPECT_FALSE(parse_policy("listen 0.0.0.0:9\ntarget nas2 interface eth0\n", ethers, "/srv/ethers", p, e));
  EXPECT_EQ(std::string(e.cause.data()), "target nas2: not an address, nor a name in /srv/ethers");
  // The short groups are allowed in the ethers text alone. In a policy the same spelling is not an
  // address, and with an empty ethers text it is no name either, so the target is refused.
  EXPECT_FALSE(parse_policy("listen 0.0.0.0:9\ntarget 2:0:0:0:aa:1 interface eth0\n", "", "/srv/ethers", p, e));
  // The log's name for a target: as written when it is a name, else the
  // first the file gives its address (a comment and a later line for the
  // same address do not count), else none.
  const char named[] = "# 02:00:00:00:00:08 old\n02:00:00:00:00:08 nas\n2:0:0:0:0:8 nas3\n2:0:0:0:0:a nas2\n";
  // The same policy object is parsed into again after a refusal. The indexes below count from the
  // first target of this text, so a parse has to start afresh and leave nothing of earlier targets
  // behind.
  ASSERT_TRUE(parse_policy("listen 0.0.0.0:9\ntarget 02:00:00:00:00:08 interface eth0\n"
                           "target nas2 interface eth1\ntarget 02:00:00:00:00:09 interface eth0\n",
                           named, "/srv/ethers", p, e))
      << e.cause.data();
  EXPECT_STREQ(p.targets[0].host.data(), "nas");
  EXPECT_STREQ(p.targets[1].host.data(), "nas2");
  EXPECT_STREQ(p.targets[2].host.data(), "");
  // A name with a control octet is no name: its line does not count.
  const char dressed[] = "02:00:00:00:00:08 na\x1b[2Js\n02:00:00:00:00:09 de\x01sk\n";
  // The hex escapes end where they should only because '[' and 's' are not hex digits. A letter
  // from a to f straight after \x01 would be taken into the escape and change the octet.
  ASSERT_TRUE(parse_policy("listen 0.0.0.0:9\ntarget 02:00:00:00:00:08 interface eth0\n", dressed, "/srv/ethers", p, e))
      << e.cause.data();
  EXPECT_STREQ(p.targets[0].host.data(), "");
  // The name asked for is octet for octet the one in the ethers text, yet it is not found, because
  // the line that holds it was passed over.
  EXPECT_FALSE(parse_policy("listen 0.0.0.0:9\ntarget de\x01sk interface eth0\n", dressed, "/srv/ethers", p, e));
}


// Each refusal in the table has a single reason: a wrong password comes from an allowed source,
// and a denied source brings the right password or key. The table therefore does not fix which
// answer wins when two things are wrong, and a change to the order of the checks in decide could
// pass unnoticed.
TEST(Policy, Decisions) {
  relay_policy p;
  config_error e;
  // The first two allow lines are global and serve targets without an allow of their own. A
  // target's own allow replaces them, which is why desk refuses a source that the global rules
  // admit. "on wg0" binds both networks on its line, not just the last.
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
  // v6 takes the leading octets and the last one, with zeros between. This client thus lies in the
  // /48 that the policy allows globally, and also under ::/0.
  const source_key v6_client = v6({0x20, 0x01, 0x0d, 0xb8, 0, 1}, 7);
  const source_key link_local = v6({0xFE, 0x80}, 0xC2);
  const mac_address desk = {2, 0, 0, 0, 0, 7};
  const mac_address trunk = {2, 0, 0, 0, 0, 9};
  // Written 0x10 and not 10, since the groups of an address in the policy are hexadecimal. The
  // constants after it follow the same rule.
  const mac_address ranges = {2, 0, 0, 0, 0, 0x10};
  const mac_address v6_only = {2, 0, 0, 0, 0, 0x11};
  const mac_address keyed_any = {2, 0, 0, 0, 0, 0x12};
  const mac_address keyed = {2, 0, 0, 0, 0, 0x13};
  const mac_address unknown = {2, 0, 0, 0, 0, 0x42};
  // Builds a request as if it had been read from a packet. The password is copied without a bounds
  // check, so it must fit the request's array; the longest used here has six octets. An empty one
  // leaves the length 0, which means no password was sent.
  auto request = [](const mac_address& m, bytes password) {
    wake_request r;
    r.target = m;
    r.password_length = password.size();
    std::copy(password.begin(), password.end(), r.password.begin());
    return r;
  };
  // The boundary cases follow from the prefixes. A /20 starting at third octet 112 leaves four
  // bits of that octet free, so it runs from 112.0 to 127.255, and 111.255 and 128.0 are refused.
  // The case with six octets for four starts with the right four and adds zeros: it is refused on
  // length, so comparing only the stored octets would not be enough.
  const struct {
    const char* name;
    source_key source;
    const char* in;
    // -1 stands for a request made without a key; 0 is the key office, the first and only one the
    // policy names.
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
    // Starts as null for each case, so that a target left over from the case before cannot satisfy
    // the check below.
    const relay_target* t = nullptr;
    request_origin origin;
    origin.source = c.source;
    origin.interface = c.in;
    origin.key = c.key;
    EXPECT_EQ(decide(p, origin, c.r, t), c.want);
    // decide hands back the target whenever it is listed, also when the request is then refused,
    // so a caller can tell which target a denial was about. It stays null only for an unknown one.
    EXPECT_EQ(t != nullptr, c.want != decision::unknown_target);
  }
  // A /26 alone: exactly its 64 addresses.
  relay_policy only26;
  // In the policy above, the /26 lies inside the /20 of the same target, so its own edges could
  // not be seen there. A /26 leaves six host bits, 64 addresses: from 64 this is 64 to 127, and 63
  // and 128 must be refused.
  ASSERT_TRUE(parse_policy("listen 0.0.0.0:9\ntarget aa:bb:cc:dd:ee:ff interface eth0 allow 203.0.113.64/26\n",
                           "", "/etc/ethers", only26, e));
  for (const auto& [last, want] : {std::pair{63, decision::denied_source}, std::pair{64, decision::relayed},
                                   std::pair{127, decision::relayed}, std::pair{128, decision::denied_source}}) {
    const relay_target* t = nullptr;
    request_origin origin;
    origin.source = v4(203, 0, 113, static_cast<std::uint8_t>(last));
    origin.interface = "eth1";
    // last is an int from the pair, so it prints as a number; the octet it is cast to would print
    // as a character.
    EXPECT_EQ(decide(only26, origin, request(kTarget, {}), t), want) << last;
  }
  // Nothing allowed anywhere: nothing relayed.
  relay_policy closed;
  // A policy without any allow is accepted when read. It is decide that refuses, so an empty list
  // of rules means nobody and not everybody.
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
  // Several targets share lan0 but differ in their wake-from rules, so a case can change the rule,
  // the source or the place of arrival while the rest stays the same.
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
  // The references below point into p.targets by position in the file, so the count is asserted
  // first, and p must not be parsed into again while they are in use.
  ASSERT_EQ(p.target_count, 5U);
  const relay_target& bound = p.targets[0];
  const relay_target& mixed = p.targets[1];
  const relay_target& other_link = p.targets[2];
  const relay_target& wider = p.targets[3];
  const relay_target& narrower = p.targets[4];
  // The address keeps its host part, as an interface's own address does, and the length tells how
  // much of it is the prefix. Matching has to ignore the bits beyond that length.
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
  // No interface name and no prefixes: the place to use when it is not known where the SYN came
  // in.
  const attempt_place unknown{};
  const source_key link_local = v6({0xFE, 0x80}, 0xC2);
  // For a link-local source the rule is held against the prefixes of the place, not against the
  // source. With a /64 on the link, a rule for that /64 or for the /32 around it covers the whole
  // prefix and admits the source; a /96 covers only part of it and does not. The single address
  // with /128 lies wholly inside the rule's /64, so it is enough.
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
  // The name goes into the failure message directly, since there is a single check for each case
  // and no trace scope is needed.
  for (const auto& c : cases)
    EXPECT_EQ(may_wake(p, c.target, c.source, c.place), c.want) << c.name;
}

}  // namespace
