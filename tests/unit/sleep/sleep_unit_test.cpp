// SPDX-License-Identifier: MIT
// The sleep hook's parts that need no network: the card's wake setting
// judged, the addresses and listening ports it hands over from the
// kernel's answers, its name, the sequence number kept between runs,
// the relay's address, and its lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/if_addr.h>
#include <linux/inet_diag.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/read_file.hpp"
#include "sleep/card_wake.hpp"
#include "sleep/host_name.hpp"
#include "sleep/listeners.hpp"
#include "sleep/own_addresses.hpp"
#include "lib/wire/dns_update.hpp"
#include "lib/wire/tsig.hpp"
#include "sleep/relay_address.hpp"
#include "sleep/own_services.hpp"
#include "sleep/relay_browse.hpp"
#include "sleep/relay_exchange.hpp"
#include "sleep/sequence.hpp"
#include "sleep/sleep_report.hpp"
#include "sleep/update_build.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// Runs the hook's functions on input made on the spot: netlink dumps, DNS messages, text, a
// temporary directory and a socket pair. Netlink messages are built from the inside out: append
// pads, attribute and message wrap, and address_message and listener_message fill in one record.
// Addresses go through ip(), which gives IPv4 in its IPv6-mapped form, so one type serves both
// families. DNS input is written with the wire library's builders, and what the hook builds is
// read back with its decoders. The tests share no state, but inside several of them a call builds
// on the result of the one before, so the order of steps matters.
ip_address ip(const char* text) {
  ip_address a{};
  std::array<std::uint8_t, 4> four{};
  if (inet_pton(AF_INET, text, four.data()) == 1)
    return mapped_v4(four);
  EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
  return a;
}

// Copies n octets, then pads the whole buffer with zeros to a multiple of four, the alignment
// netlink wants: 5 octets become (5 + 3) & ~3 = 8. The rounding counts from the start of `out`, so
// it pads the new piece rightly only if `out` held a multiple of four before.
void append(bytes& out, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + n);
  out.resize((out.size() + 3) & ~std::size_t{3});
}

// One netlink message: its header, `body`, then attributes.
bytes message(std::uint16_t type, const bytes& body) {
  nlmsghdr h{};
  // The length covers the header and the body together. The bodies made here are already padded to
  // four octets, so messages can be joined end to end into a dump and the reader finds the next
  // header at nlmsg_len.
  h.nlmsg_len = static_cast<std::uint32_t>(sizeof h + body.size());
  h.nlmsg_type = type;
  bytes out;
  append(out, &h, sizeof h);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// One routing attribute, ready to be joined to others. Its header is four octets, so the rounding
// in append falls on the value alone.
bytes attribute(std::uint16_t type, const void* value, std::size_t n) {
  rtattr a{};
  // The length leaves the padding out, as rtnetlink counts it: a four-octet value gives 8, a
  // sixteen-octet one 20.
  a.rta_len = static_cast<unsigned short>(sizeof a + n);
  a.rta_type = type;
  bytes out;
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&a), reinterpret_cast<const std::uint8_t*>(&a) + sizeof a);
  append(out, value, n);
  return out;
}

// RTM_NEWADDR for `text` on interface `index` with IFA_F_* `flags`
// (given in IFA_FLAGS, as the kernel writes flags past the first eight).
bytes address_message(int index, const char* text, std::uint32_t flags, bool in_attribute_only = false) {
  const ip_address a = ip(text);
  const bool four = is_mapped_v4(a);
  ifaddrmsg m{};
  m.ifa_family = four ? AF_INET : AF_INET6;
  m.ifa_index = static_cast<std::uint32_t>(index);
  // The header's field is one octet, so a flag such as IFA_F_MANAGETEMPADDR (0x100) is lost here
  // and survives only in the attribute. With in_attribute_only even the low flags are left out, so
  // a reader that looks at the header alone sees none.
  m.ifa_flags = in_attribute_only ? 0 : static_cast<std::uint8_t>(flags & 0xFF);
  bytes body;
  append(body, &m, sizeof m);
  // A mapped IPv4 address keeps its own four octets last, at offset 12; the kernel's message
  // carries just those four for AF_INET and all sixteen for AF_INET6.
  const bytes address = attribute(IFA_ADDRESS, four ? a.data() + 12 : a.data(), four ? 4 : 16);
  const bytes flag_attribute = attribute(IFA_FLAGS, &flags, 4);
  body.insert(body.end(), address.begin(), address.end());
  body.insert(body.end(), flag_attribute.begin(), flag_attribute.end());
  return message(RTM_NEWADDR, body);
}

bytes listener_message(const char* text, std::uint16_t port, int bound_to, bool six_socket = false) {
  const ip_address a = ip(text);
  inet_diag_msg m{};
  const bool four = is_mapped_v4(a) && !six_socket;
  m.idiag_family = four ? AF_INET : AF_INET6;
  m.idiag_state = TCP_LISTEN;
  // The port travels in network byte order, while the interface index below it is in host order.
  m.id.idiag_sport = htons(port);
  m.id.idiag_if = static_cast<std::uint32_t>(bound_to);
  std::memcpy(m.id.idiag_src, four ? a.data() + 12 : a.data(), four ? 4 : 16);
  bytes body;
  append(body, &m, sizeof m);
  return message(SOCK_DIAG_BY_FAMILY, body);
}

// The enabled bits decide first: WAKE_MAGIC among them is `magic`, even when the driver does not
// list it as supported. Without it, the supported bits tell a card that could be switched on
// (`off`) from one that cannot (`unable`).
TEST(SleepCardWake, JudgedFromTheDriversBits) {
  struct row {
    std::uint32_t supported, enabled;
    card_wake wake;
  };
  const row rows[] = {
      {WAKE_MAGIC | WAKE_PHY, WAKE_MAGIC, card_wake::magic},
      {WAKE_MAGIC | WAKE_PHY, WAKE_MAGIC | WAKE_PHY, card_wake::magic},
      {WAKE_MAGIC | WAKE_PHY, 0, card_wake::off},        // "d": the common fault
      {WAKE_MAGIC | WAKE_PHY, WAKE_PHY, card_wake::off},  // wakes on link, never on a magic packet
      {WAKE_PHY | WAKE_UCAST, 0, card_wake::unable},
      {0, 0, card_wake::unable},
      {0, WAKE_MAGIC, card_wake::magic},  // set, whatever it says it supports
  };
  for (const row& r : rows)
    EXPECT_EQ(judge_card_wake(r.supported, r.enabled), r.wake) << r.supported << " " << r.enabled;
}

TEST(SleepCardWake, ModesWrittenAsEthtoolWritesThem) {
  EXPECT_STREQ(wake_modes_text(0).data(), "d");
  EXPECT_STREQ(wake_modes_text(WAKE_MAGIC).data(), "g");
  // The letters come in a fixed order whatever the order of the bits, p for link, u, m and b for
  // unicast, multicast and broadcast, g for the magic packet. No bit at all is written d.
  EXPECT_STREQ(wake_modes_text(WAKE_PHY | WAKE_UCAST | WAKE_MCAST | WAKE_BCAST | WAKE_MAGIC).data(), "pumbg");
  // The bits are named here as s, a, f and still come out as a, s, f.
  EXPECT_STREQ(wake_modes_text(WAKE_MAGICSECURE | WAKE_ARP | WAKE_FILTER).data(), "asf");
}

TEST(SleepAddresses, HandedOverOnlyWhereTheyWillStillBeAnswered) {
  struct row {
    const char* address;
    std::uint32_t flags;
    bool handed_over;
  };
  const row rows[] = {
      {"192.0.2.10", 0, true},
      {"127.0.0.1", 0, false},
      {"2001:db8::10", IFA_F_PERMANENT, true},
      {"2001:db8::10", IFA_F_MANAGETEMPADDR, true},  // the stable one temporary addresses come from
      {"fd00::10", 0, true},                         // unique-local
      {"fc00::10", 0, true},
      {"2001:db8::99", IFA_F_TEMPORARY, false},
      {"2001:db8::98", IFA_F_DEPRECATED, false},
      {"2001:db8::97", IFA_F_TENTATIVE, false},
      {"2001:db8::96", IFA_F_DADFAILED, false},
      {"fe80::10", IFA_F_PERMANENT, false},
      {"::1", IFA_F_PERMANENT, false},
      {"ff02::1", 0, false},
  };
  for (const row& r : rows) {
    own_addresses out;
    // The message names interface 3 and so does the call, which leaves the address and its flags
    // as the only grounds for refusal.
    take_address_messages(address_message(3, r.address, r.flags), 3, out);
    EXPECT_EQ(out.count, r.handed_over ? 1U : 0U) << r.address << " " << r.flags;
    EXPECT_EQ(out.all_count, 1U) << r.address;
    // EXPECT does not end the test, so the entry is looked at only once the count shows that it
    // was filled.
    if (r.handed_over && out.count == 1) {
      EXPECT_EQ(out.addresses[0], ip(r.address));
    }
  }
  // IFA_FLAGS is the whole word: the header's octet holds only its first eight bits.
  own_addresses out;
  // The header says 0 here, so a reader that used it in place of the attribute would hand over
  // this temporary address and count 1.
  take_address_messages(address_message(3, "2001:db8::99", IFA_F_TEMPORARY, true), 3, out);
  EXPECT_EQ(out.count, 0U);
}

TEST(SleepAddresses, OnlyTheInterfacesOwnEachOnceAndCutShortIgnored) {
  // Four messages in one dump: an address of interface 3, one of interface 4, the first again, and
  // an IPv6 one of interface 3. Two remain, in the order the dump gave them.
  bytes dump = address_message(3, "192.0.2.10", 0);
  const bytes other = address_message(4, "198.51.100.1", 0);
  const bytes again = address_message(3, "192.0.2.10", 0);
  const bytes six = address_message(3, "2001:db8::10", 0);
  dump.insert(dump.end(), other.begin(), other.end());
  dump.insert(dump.end(), again.begin(), again.end());
  dump.insert(dump.end(), six.begin(), six.end());
  own_addresses out;
  take_address_messages(dump, 3, out);
  ASSERT_EQ(out.count, 2U);
  EXPECT_EQ(out.addresses[0], ip("192.0.2.10"));
  EXPECT_EQ(out.addresses[1], ip("2001:db8::10"));
  // Every cut of one message: nothing read past its end.
  const bytes one = address_message(3, "2001:db8::10", 0);
  for (std::size_t n = 0; n < one.size(); ++n) {
    // Each cut is a copy with its own storage, so a read past the end leaves the buffer, where a
    // memory checker can see it. The header, once whole, still claims the full length; only the
    // size of the span tells that the message is cut.
    const bytes cut(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(n));
    own_addresses part;
    take_address_messages(cut, 3, part);
    EXPECT_EQ(part.count, 0U) << n;
  }
}

TEST(SleepListeners, PortsAnInterfaceServes) {
  // Interface 3 has 192.0.2.10, 2001:db8::10 (and 127.0.0.2); interface 4 has 198.51.100.1.
  struct row {
    const char* address;
    std::uint16_t port;
    int bound_to;
    bool six_socket;
    bool handed_over;
  };
  const row rows[] = {
      {"0.0.0.0", 2222, 0, false, true},
      {"::", 8443, 0, true, true},
      {"192.0.2.10", 80, 0, false, true},
      {"2001:db8::10", 443, 0, true, true},
      {"::ffff:192.0.2.10", 8080, 0, true, true},  // IPv4 on an IPv6 socket
      {"127.0.0.1", 6000, 0, false, false},
      {"127.0.0.53", 53, 0, false, false},
      {"::1", 6001, 0, true, false},
      {"198.51.100.1", 9000, 0, false, false},  // another interface's address
      {"0.0.0.0", 9001, 4, false, false},      // bound to another interface
      {"0.0.0.0", 9002, 3, false, true},       // bound to this one
      {"192.0.2.99", 9003, 0, false, false},   // an address it does not have (IP_FREEBIND)
      {"127.0.0.2", 6002, 0, false, false},    // loopback, though the card was given it too
  };
  const std::array<ip_address, 3> own{ip("192.0.2.10"), ip("2001:db8::10"), ip("127.0.0.2")};
  for (const row& r : rows) {
    listener_table table;
    take_listener_messages(listener_message(r.address, r.port, r.bound_to, r.six_socket), table);
    // The table takes every listener in, loopback ones and those of other interfaces too. The
    // choice is made later, in ports_for_interface, so one table can be asked about several
    // interfaces.
    ASSERT_EQ(table.count, 1U) << r.address;
    std::array<std::uint16_t, kMaxPorts> ports{};
    // A port counts when its socket is bound to no interface or to interface 3, and its address is
    // the wildcard of either family or one in `own` that is not loopback.
    const std::size_t n = ports_for_interface(table, 3, own, ports);
    EXPECT_EQ(n, r.handed_over ? 1U : 0U) << r.address << " " << r.port;
    if (n == 1) {
      EXPECT_EQ(ports[0], r.port);
    }
  }
}

TEST(SleepListeners, AscendingEachOnceFromAWholeDump) {
  // Five sockets give three ports: 6000 listens on loopback alone, and 2222 is open on both
  // wildcards but is wanted once. The dump is out of order, so 22, 2222, 8080 shows that the
  // result is sorted.
  bytes dump;
  for (const auto& [address, port] : std::vector<std::pair<const char*, std::uint16_t>>{
           {"0.0.0.0", 8080}, {"127.0.0.1", 6000}, {"0.0.0.0", 2222}, {"::", 2222}, {"::", 22}})
    for (const std::uint8_t o : listener_message(address, port, 0, std::strchr(address, ':') != nullptr))
      dump.push_back(o);
  listener_table table;
  take_listener_messages(dump, table);
  ASSERT_EQ(table.count, 5U);
  std::array<std::uint16_t, kMaxPorts> ports{};
  const std::array<ip_address, 1> own{ip("192.0.2.10")};
  ASSERT_EQ(ports_for_interface(table, 3, own, ports), 3U);
  EXPECT_EQ(ports[0], 22);
  EXPECT_EQ(ports[1], 2222);
  EXPECT_EQ(ports[2], 8080);
  // A message whose length leaves no room for the socket's record,
  // though the octets after it would make one: not taken.
  bytes short_one = listener_message("0.0.0.0", 2222, 0);
  // nlmsg_len is the first field of the header, so overwriting the first four octets changes the
  // length and nothing else. It becomes 16 + 8 = 24, while the octets of the full record still
  // follow in the buffer.
  const std::uint32_t short_length = sizeof(nlmsghdr) + 8;
  std::memcpy(short_one.data(), &short_length, 4);
  listener_table none;
  take_listener_messages(short_one, none);
  EXPECT_EQ(none.count, 0U);
  // Every cut of a message: nothing taken, nothing read past its end.
  const bytes one = listener_message("0.0.0.0", 2222, 0);
  for (std::size_t n = 0; n < one.size(); ++n) {
    listener_table part;
    // Here the span is shortened over the whole message, so the missing octets are still in memory
    // behind it. A reader that trusted nlmsg_len would find a complete record there and count 1.
    take_listener_messages({one.data(), n}, part);
    EXPECT_EQ(part.count, 0U) << n;
  }
}

// The name is what stands before the first dot, with .local put after it. That first part must
// have 1 to 63 octets, the limit of a DNS label, and blanks and tabs are refused.
TEST(SleepHostName, OneLabelUnderLocal) {
  struct row {
    const char* host;
    const char* name;  // null: refused
  };
  const row rows[] = {
      {"nas", "nas.local"},
      {"nas.example.org", "nas.local"},
      {"a-b_c", "a-b_c.local"},
      {"", nullptr},
      {".example", nullptr},
      {"with space", nullptr},
      {"tab\tname", nullptr},
      {"x123456789012345678901234567890123456789012345678901234567890123", nullptr},  // 64 octets
      {"x12345678901234567890123456789012345678901234567890123456789012", "x12345678901234567890123456789012345678901234567890123456789012.local"},
  };
  for (const row& r : rows) {
    local_name out{};
    // The buffer is compared only for accepted names; what it holds after a refusal is not laid
    // down here.
    EXPECT_EQ(make_local_name(r.host, out), r.name != nullptr) << r.host;
    if (r.name != nullptr) {
      EXPECT_STREQ(out.data(), r.name);
    }
  }
}

TEST(SleepSequence, TheFilesNumber) {
  struct row {
    const char* text;
    bool taken;
    std::uint32_t number;
  };
  // Taken are decimal digits that fit 32 bits, with at most one newline after them; a sign, a
  // blank or a second newline refuses the text. The last row would wrap to 1 in 64-bit arithmetic,
  // so a range check made only after adding up all the digits would let it through.
  const row rows[] = {{"7\n", true, 7},          {"7", true, 7},           {"0\n", true, 0},
                      {"4294967295\n", true, 4294967295U}, {"4294967296\n", false, 0}, {"", false, 0},
                      {"\n", false, 0},          {"-1\n", false, 0},       {"7\n\n", false, 0},
                      {" 7\n", false, 0},        {"7x\n", false, 0},       {"99999999999\n", false, 0},
                      {"18446744073709551617\n", false, 0}};  // 2^64 + 1
  for (const row& r : rows) {
    // A starting value that no row expects, so a parser that said yes without storing its number
    // would be caught.
    std::uint32_t n = 12345;
    EXPECT_EQ(parse_sequence(r.text, n), r.taken) << r.text;
    if (r.taken) {
      EXPECT_EQ(n, r.number);
    }
  }
}

TEST(SleepSequence, OneMoreEachRunKeptInTheDirectory) {
  std::array<char, 64> dir{};
  (void)std::snprintf(dir.data(), dir.size(), "/tmp/sleep-unit-XXXXXX");
  // mkdtemp replaces the six X's in place, so `dir` holds the real path only from here on.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // next_sequence is given the directory alone and picks the file's name itself. The test writes
  // to that same file below, so the two names must agree.
  const std::string file = std::string(dir.data()) + "/sequence";
  const sequence_step first = next_sequence(dir.data());
  EXPECT_EQ(first.error, 0);
  // `fresh` says that no usable number was found and counting began at 1. A missing file is no
  // error: error stays 0.
  EXPECT_TRUE(first.fresh);
  EXPECT_EQ(first.number, 1U);
  // Each call reads what the one before it wrote, so these steps cannot be reordered.
  EXPECT_EQ(next_sequence(dir.data()).number, 2U);
  std::array<char, 32> text{};
  // The return value is the number of octets read, here the digit and its newline. The number kept
  // is the one last given out, not the next one.
  ASSERT_EQ(read_whole_file(file.c_str(), text), 2);
  EXPECT_STREQ(text.data(), "2\n");
  // Past the Owner option's octet it wraps.
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  (void)std::fputs("255\n", f);
  (void)std::fclose(f);
  // 255 + 1 = 256 does not fit one octet, so 0 comes next. Zero is a normal number in the file, as
  // the parser's table shows, and not a sign of damage.
  EXPECT_EQ(next_sequence(dir.data()).number, 0U);
  // A damaged file starts again at 1, and is mended.
  f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  (void)std::fputs("garbage", f);
  (void)std::fclose(f);
  const sequence_step mended = next_sequence(dir.data());
  EXPECT_TRUE(mended.fresh);
  EXPECT_EQ(mended.number, 1U);
  // Getting 2 proves that the 1 was written over the damaged text; had it only been returned, this
  // run would begin at 1 again.
  EXPECT_EQ(next_sequence(dir.data()).number, 2U);
  // A directory it cannot write to: the number still comes, and says why.
  const sequence_step nowhere = next_sequence("/nonexistent-sleep-dir");
  // The error is an errno value. It comes beside a usable number, so a caller can report the
  // failure and still register.
  EXPECT_EQ(nowhere.error, ENOENT);
  EXPECT_EQ(nowhere.number, 1U);
  (void)unlink(file.c_str());
  (void)rmdir(dir.data());
}

// An accepted address is rewritten in one form, always with its port: 5353 when none is given, and
// brackets round IPv6. An IPv6 address is full of colons, so a port can follow it only after
// brackets. The port is plain digits from 1 to 65535, and host names, bracketed IPv4 and mapped
// addresses are refused.
TEST(SleepRelayAddress, AsWritten) {
  struct row {
    const char* to;
    const char* text;  // null: refused
  };
  const row rows[] = {
      {"192.0.2.1", "192.0.2.1:5353"},
      {"192.0.2.1:53", "192.0.2.1:53"},
      {"192.0.2.1:65535", "192.0.2.1:65535"},
      {"2001:db8::1", "[2001:db8::1]:5353"},
      {"[2001:db8::1]", "[2001:db8::1]:5353"},
      {"[2001:db8::1]:5300", "[2001:db8::1]:5300"},
      {"192.0.2.1:", nullptr},
      {"192.0.2.1:0", nullptr},
      {"192.0.2.1:65536", nullptr},
      {"192.0.2.1:5x", nullptr},
      {"192.0.2.1:+53", nullptr},
      {"[2001:db8::1]:", nullptr},
      {"[2001:db8::1]x", nullptr},
      {"[2001:db8::1", nullptr},
      {"[192.0.2.1]:53", nullptr},
      {"[::ffff:192.0.2.1]:53", nullptr},
      {"relay.local", nullptr},
      {"", nullptr},
      {":53", nullptr},
  };
  for (const row& r : rows) {
    relay_address out;
    EXPECT_EQ(parse_relay_address(r.to, out), r.text != nullptr) << r.to;
    if (r.text != nullptr) {
      EXPECT_STREQ(out.text.data(), r.text);
    }
  }
}

// A registration with all that the report prints, except outcome, wake and code, which each caller
// sets for its own case.
interface_registration sample() {
  interface_registration r;
  // Five octets: the four letters and the terminating null.
  std::memcpy(r.name.data(), "eth0", 5);
  r.mac = {0x02, 0, 0, 0, 0, 0x10};
  r.addresses.addresses[0] = ip("192.0.2.10");
  r.addresses.addresses[1] = ip("2001:db8::10");
  r.addresses.count = 2;
  r.relay_known = parse_relay_address("192.0.2.1", r.relay);
  r.ports[0] = 2222;
  r.ports[1] = 8080;
  r.port_count = 2;
  return r;
}

TEST(SleepReport, Lines) {
  // The 7200 s in the expected lines is set neither here nor in sample(), so a change of that
  // default shows up in this test.
  sleep_settings s;
  s.name = "nas.local";
  s.sequence = 7;
  struct row {
    sleep_outcome outcome;
    card_wake wake;
    int code;
    bool json;
    const char* line;
  };
  // The code matters only for `refused`: 5 and 9 are printed with their DNS names, while 12 has
  // none and is printed as a bare number. A card that cannot say whether it wakes adds no warning
  // to the line.
  const row rows[] = {
      {sleep_outcome::registered, card_wake::magic, 0, false,
       "eth0: registered nas.local (card 02:00:00:00:00:10, sequence 7) with 192.0.2.1:5353 for 7200 s: "
       "addresses 192.0.2.10 2001:db8::10; ports 2222 8080"},
      {sleep_outcome::would_register, card_wake::cannot_say, 0, false,
       "eth0: would register nas.local (card 02:00:00:00:00:10, sequence 7) with 192.0.2.1:5353 for 7200 s: "
       "addresses 192.0.2.10 2001:db8::10; ports 2222 8080"},
      {sleep_outcome::card_off, card_wake::off, 0, false,
       "eth0: its card will not wake on a magic packet (wake-on d): ethtool -s eth0 wol g, and to keep it "
       "across boots a systemd .link file's WakeOnLan=magic; nothing registered (--force registers it all the same)"},
      {sleep_outcome::card_off, card_wake::unable, 0, false,
       "eth0: its card cannot wake on a magic packet (wake-on modes d, none is g): nothing registered "
       "(--force registers it all the same)"},
      {sleep_outcome::no_answer, card_wake::magic, 0, false, "eth0: no relay answered at 192.0.2.1:5353: nothing registered"},
      {sleep_outcome::refused, card_wake::magic, 5, false, "eth0: refused by the relay at 192.0.2.1:5353: REFUSED (5)"},
      {sleep_outcome::refused, card_wake::magic, 9, false, "eth0: refused by the relay at 192.0.2.1:5353: NOTAUTH (9)"},
      {sleep_outcome::refused, card_wake::magic, 12, false, "eth0: refused by the relay at 192.0.2.1:5353: code 12"},
      {sleep_outcome::refused, card_wake::magic, 5, true,
       "{\"interface\":\"eth0\",\"outcome\":\"refused\",\"card\":\"02:00:00:00:00:10\",\"wake_on\":\"magic\","
       "\"code\":5,\"code_name\":\"REFUSED\",\"relay\":\"192.0.2.1:5353\",\"name\":\"nas.local\",\"sequence\":7,"
       "\"lease\":7200,\"addresses\":[\"192.0.2.10\",\"2001:db8::10\"],\"ports\":[2222,8080]}"},
  };
  for (const row& r : rows) {
    // A new sample for each row keeps one row's outcome from leaking into the next. The settings
    // are shared, which is why json is set every time, to false as well as to true.
    interface_registration reg = sample();
    reg.outcome = r.outcome;
    reg.wake.wake = r.wake;
    reg.code = r.code;
    s.json = r.json;
    std::array<char, 2048> line{};
    (void)outcome_line(reg, s, line);
    EXPECT_STREQ(line.data(), r.line);
  }
}

TEST(SleepUpdate, ReverseNames) {
  struct row {
    const char* address;
    const char* name;
  };
  // IPv4 is turned round by octets and IPv6 by half-octets, lowest first, with no zeros dropped:
  // fd12:3456::abcd begins d.c.b.a and has 32 digits in all.
  const row rows[] = {
      {"192.0.2.12", "12.2.0.192.in-addr.arpa"},
      {"2001:db8::10", "0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
      {"fd12:3456::abcd", "d.c.b.a.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.6.5.4.3.2.1.d.f.ip6.arpa"},
  };
  for (const row& r : rows) {
    dns_name got;
    dns_name want;
    ASSERT_TRUE(reverse_name(ip(r.address), got)) << r.address;
    ASSERT_TRUE(dns_name_of(r.name, want));
    // Both sides are compared as wire-form names, so the text in the table must itself be a name
    // that dns_name_of accepts.
    EXPECT_TRUE(got == want) << r.address;
  }
}

// The update read back by the wire unit's own reader: what the relay
// will find in it.
TEST(SleepUpdate, TheRegistrationAsTheRelayReadsIt) {
  dns_name host;
  ASSERT_TRUE(dns_name_of("nas.local", host));
  const std::array<ip_address, 2> addresses{ip("192.0.2.10"), ip("2001:db8::10")};
  const std::array<std::uint16_t, 2> ports{2222, 8080};
  update_parts p;
  p.id = 0x1234;
  // The host is held by pointer, so the name must outlive every use of `p`.
  p.host = &host;
  p.addresses = addresses;
  p.ports = ports;
  p.card = {0x02, 0, 0, 0, 0, 0x10};
  p.sequence = 7;
  p.lease = 600;
  std::array<std::uint8_t, 1440> out{};
  const std::size_t n = build_registration(out, p);
  ASSERT_GT(n, 0U);
  dns_update u;
  ASSERT_EQ(decode_update({out.data(), n}, u), update_outcome::ok);
  EXPECT_EQ(u.id, 0x1234);
  EXPECT_FALSE(u.response);
  dns_name local;
  ASSERT_TRUE(dns_name_of("local", local));
  EXPECT_TRUE(u.zone == local);
  // Two addresses and two ports give six records: A and AAAA, one reverse PTR for each address,
  // one SRV for each port. The checks below go by position, so they also fix this order.
  ASSERT_EQ(u.record_count, 6U);
  EXPECT_EQ(u.prerequisite_count, 0U);
  EXPECT_EQ(u.records[0].type, kTypeA);
  EXPECT_EQ(u.records[0].address_length, 4U);
  EXPECT_TRUE(u.records[0].unique);
  EXPECT_EQ(u.records[0].ttl, kRecordTtl);
  EXPECT_EQ(u.records[1].type, kTypeAaaa);
  EXPECT_EQ(u.records[2].type, kTypePtr);
  // The reverse names and the services both point at the host's name, so the relay can tell that
  // they belong to one machine.
  EXPECT_TRUE(u.records[2].target == host);
  EXPECT_EQ(u.records[3].type, kTypePtr);
  EXPECT_EQ(u.records[4].type, kTypeSrv);
  EXPECT_EQ(u.records[4].port, 2222);
  EXPECT_TRUE(u.records[4].target == host);
  EXPECT_EQ(u.records[5].port, 8080);
  for (std::size_t i = 0; i < u.record_count; ++i)
    EXPECT_EQ(u.records[i].op, update_op::add) << i;
  ASSERT_TRUE(u.edns.owner.present);
  EXPECT_EQ(u.edns.owner.version, 0);
  EXPECT_EQ(u.edns.owner.sequence, 7);
  // The card's address goes in as the primary one. With no separate wake address beside it,
  // has_wake stays clear.
  EXPECT_EQ(u.edns.owner.primary, p.card);
  EXPECT_FALSE(u.edns.owner.has_wake);
  ASSERT_TRUE(u.edns.lease.present);
  EXPECT_EQ(u.edns.lease.lease, 600U);
  EXPECT_FALSE(u.tsig.present);
  // Too little room: nothing.
  EXPECT_EQ(build_registration({out.data(), n - 1}, p), 0U);
}

TEST(SleepUpdate, SignedWithTheRegistrationKey) {
  dns_name host;
  ASSERT_TRUE(dns_name_of("nas.local", host));
  const std::array<ip_address, 1> addresses{ip("192.0.2.10")};
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x5A);
  dns_name key_name;
  ASSERT_TRUE(dns_name_of(kRegistrationKeyName, key_name));
  tsig_key key;
  prepare_tsig_key(key, key_name, secret);
  update_parts p;
  p.host = &host;
  p.addresses = addresses;
  // A key in the parts is what makes the update signed; the test before this one sets none and
  // finds no TSIG record.
  p.key = &key;
  p.time = 1800000000;
  std::array<std::uint8_t, 1440> out{};
  const std::size_t n = build_registration(out, p);
  ASSERT_GT(n, 0U);
  dns_update u;
  ASSERT_EQ(decode_update({out.data(), n}, u), update_outcome::ok);
  ASSERT_TRUE(u.tsig.present);
  // The check needs the raw message as well as the decoded record, since the signature is over the
  // octets as sent. It is made at the signing time, so the allowed clock difference plays no part.
  EXPECT_EQ(verify_tsig({out.data(), n}, u.tsig, key, p.time), tsig_outcome::ok);
  // The second key has the same name and is checked at the same time. Only the secret differs, so
  // the failure must come from the signature itself.
  secret.fill(0x5B);
  tsig_key other;
  prepare_tsig_key(other, key_name, secret);
  EXPECT_EQ(verify_tsig({out.data(), n}, u.tsig, other, p.time), tsig_outcome::bad_sig);
}

TEST(SleepUpdate, TheRelaysAnswer) {
  // The registration being answered, cut down to its header. Its first two octets are the id
  // 0x1234 that an answer has to repeat.
  std::array<std::uint8_t, 12> message{0x12, 0x34, 0x28, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  dns_name zone;
  ASSERT_TRUE(dns_name_of("local", zone));
  struct row {
    std::uint16_t id;
    std::uint8_t rcode;
    int code;
  };
  // The relay's response code is handed back as it is, so 0 is success and a refusal is an answer
  // too. -1 means that the datagram is not an answer to this message, as with the id 0x1235, even
  // though its code says no error.
  const row rows[] = {{0x1234, kRcodeNoError, 0}, {0x1234, kRcodeRefused, 5}, {0x1234, kRcodeNotAuth, 9},
                      {0x1235, kRcodeNoError, -1}};
  for (const row& r : rows) {
    std::array<std::uint8_t, 512> answer{};
    update_lease granted;
    granted.present = true;
    granted.lease = 600;
    const std::size_t n = build_update_response(answer, r.id, r.rcode, &zone, granted);
    ASSERT_GT(n, 0U);
    // Set anew for each row, so a lease left from the row before cannot pass for this one's.
    std::uint32_t lease = 0;
    EXPECT_EQ(registration_answer({answer.data(), n}, message, lease), r.code) << r.id << " " << int{r.rcode};
    // The lease the relay grants is the one said, not the one asked.
    EXPECT_EQ(lease, r.code >= 0 ? 600U : 0U) << r.id;
    // Every cut of it is no answer.
    for (std::size_t k = 0; k < n; ++k)
      EXPECT_EQ(registration_answer({answer.data(), k}, message, lease), -1) << k;
  }
  // The update itself, echoed back (QR clear), is no answer.
  dns_name host;
  ASSERT_TRUE(dns_name_of("nas.local", host));
  update_parts p;
  p.id = 0x1234;
  p.host = &host;
  std::array<std::uint8_t, 512> update{};
  // Built with the same id as `message`, so a check of the id alone would accept it and read code
  // 0, a success no relay ever gave.
  const std::size_t n = build_registration(update, p);
  ASSERT_GT(n, 0U);
  std::uint32_t lease = 0;
  EXPECT_EQ(registration_answer({update.data(), n}, message, lease), -1);
}

// A judge simple enough to follow by eye: a three-octet datagram that begins with the message's
// two octets gives its third as the code, and anything else gives -1, not ours. The size is tested
// first, so a shorter datagram is never indexed. `granted` is set either way.
int echo_judge(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> message, std::uint32_t& granted) {
  granted = 60;
  return answer.size() == 3 && answer[0] == message[0] && answer[1] == message[1] ? answer[2] : -1;
}

TEST(SleepExchange, AnsweredAtOnceAndBoundedAtFiveSeconds) {
  EXPECT_EQ(exchange_bound_ms(), 5000);
  std::array<int, 2> ends{};
  // Datagram sockets keep each send apart, so the stray and the answer arrive as two messages,
  // just as over UDP.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  const std::array<std::uint8_t, 2> message{0xAB, 0xCD};
  // A stray datagram first, then the answer (code 5): the stray is
  // passed over, the answer taken after the first send.
  const std::array<std::uint8_t, 3> stray{0x00, 0x00, 0};
  const std::array<std::uint8_t, 3> answer{0xAB, 0xCD, 5};
  // Both datagrams are queued before the exchange starts. It therefore finds its answer without
  // waiting, and one send is enough.
  ASSERT_EQ(send(ends[1], stray.data(), stray.size(), 0), 3);
  ASSERT_EQ(send(ends[1], answer.data(), answer.size(), 0), 3);
  std::array<exchange, 1> all{};
  all[0].fd = ends[0];
  all[0].message = message;
  // The judge is passed in, so the sending and waiting can be tested without any DNS message.
  run_exchanges(all, echo_judge);
  EXPECT_TRUE(all[0].done);
  EXPECT_EQ(all[0].rcode, 5);
  EXPECT_EQ(all[0].granted, 60U);
  EXPECT_EQ(all[0].sends, 1);
  std::array<std::uint8_t, 8> sent{};
  // The far end holds exactly one copy of the two-octet message. MSG_DONTWAIT makes the second
  // recv return -1 at once; without it the test would hang on the empty socket.
  EXPECT_EQ(recv(ends[1], sent.data(), sent.size(), MSG_DONTWAIT), 2);
  EXPECT_EQ(recv(ends[1], sent.data(), sent.size(), MSG_DONTWAIT), -1);
  (void)close(ends[0]);
  (void)close(ends[1]);
}

// A name in wire form from its labels (underscores and spaces too).
dns_name labels(std::initializer_list<const char*> parts) {
  dns_name n;
  for (const char* part : parts) {
    const std::size_t k = std::strlen(part);
    // Each label is its length and then its octets, and a zero ends the name: {"relay", "local"}
    // takes 6 + 6 + 1 = 13 octets. Dots inside a label stay ordinary octets, which a name parsed
    // from text could not give. Nothing checks the sizes, so labels must stay under 64 octets and
    // the name within its array.
    n.octets[n.length++] = static_cast<std::uint8_t>(k);
    std::memcpy(n.octets.data() + n.length, part, k);
    n.length += k;
  }
  n.octets[n.length++] = 0;
  return n;
}

TEST(SleepBrowse, TheInstancesNumbers) {
  struct row {
    const char* label;
    bool ranked;
    std::array<std::uint32_t, 4> rank;
  };
  // A rank is four numbers joined by hyphens at the very start of the instance. A dot or the
  // label's end must follow: "10-34-10-70 relay" fails on its blank, "10-34-10.1 three" for having
  // only three numbers.
  const row rows[] = {
      {"10-34-10-70.1 relay", true, {10, 34, 10, 70}},
      {"70-35-60-63.1 spare", true, {70, 35, 60, 63}},
      {"10-34-10-70.", true, {10, 34, 10, 70}},
      {"10-34-10.1 three", false, {}},
      {"10-34-10-70 relay", false, {}},
      {"10-34-x-70.1 relay", false, {}},
      {"relay", false, {}},
      {"10-34-10-70", true, {10, 34, 10, 70}},  // a name split at its dots (below)
      {"10-34-10", false, {}},
  };
  for (const row& r : rows) {
    std::array<std::uint32_t, 4> rank{};
    EXPECT_EQ(instance_rank(labels({r.label, "_sleep-proxy", "_udp", "local"}), rank), r.ranked) << r.label;
    if (r.ranked) {
      EXPECT_EQ(rank, r.rank) << r.label;
    }
  }
  // As python3-zeroconf writes "10-34-10-70.1 relay": two labels.
  std::array<std::uint32_t, 4> rank{};
  EXPECT_TRUE(instance_rank(labels({"10-34-10-70", "1 relay", "_sleep-proxy", "_udp", "local"}), rank));
  EXPECT_EQ(rank, (std::array<std::uint32_t, 4>{10, 34, 10, 70}));
  // The name's end is no separator.
  EXPECT_FALSE(instance_rank(labels({"10-34-10-70"}), rank));
}

// An answer as a responder writes it: the PTR of each instance, then
// their SRV records and the host's address.
std::size_t browse_answer(std::span<std::uint8_t> out, std::initializer_list<std::pair<const char*, std::uint16_t>> offers,
                          std::uint32_t ttl = 120, bool response = true) {
  const dns_name service = labels({"_sleep-proxy", "_udp", "local"});
  const dns_name host = labels({"relay", "local"});
  dns_writer w{out, out.size()};
  // 0x84 has the top bit set, which marks a response; 0x00 makes the same records part of a query.
  EXPECT_TRUE(build_dns_header(w, 0, nullptr, response ? 0x84 : 0x00));
  for (const auto& [instance, port] : offers) {
    const dns_name name = labels({instance, "_sleep-proxy", "_udp", "local"});
    // The given TTL goes on the PTR alone; the SRV and address records keep 120. With a TTL of 0
    // the PTR is therefore the only sign that the instance is leaving.
    EXPECT_TRUE(build_dns_record(w, service, kTypePtr, kClassIn, ttl, dns_octets(name)));
  }
  for (const auto& [instance, port] : offers) {
    dns_srv srv;
    srv.port = port;
    srv.host = host;
    EXPECT_TRUE(build_dns_srv(w, labels({instance, "_sleep-proxy", "_udp", "local"}), kClassIn, 120, srv));
  }
  // Not the address the tests name as the datagram's source, so the result shows whether the relay
  // was taken from its own record or from the sender.
  const std::array<std::uint8_t, 4> address{198, 51, 100, 7};
  EXPECT_TRUE(build_dns_address(w, host, address, kClassIn, 120));
  return w.length;
}

TEST(SleepBrowse, TheBestRelayOfTheAnswers) {
  std::array<std::uint8_t, 1500> out{};
  const ip_address source = ip("192.0.2.1");
  relay_offer best;
  // The better relay is listed second, so its place cannot be what wins: the numbers are compared
  // from the left and the lower is preferred, 10 before 70. browse_answer fills `out` and returns
  // its length inside the braces, so the span covers the answer just written.
  take_browse_answer({out.data(), browse_answer(out, {{"70-35-60-63.1 spare", 5354}, {"10-34-10-70.1 relay", 5300}})},
                     source, best);
  ASSERT_TRUE(best.found);
  EXPECT_STREQ(best.relay.text.data(), "198.51.100.7:5300");  // its SRV's port, its host's address
  // Of two that rank nothing, the first.
  relay_offer unranked;
  take_browse_answer({out.data(), browse_answer(out, {{"spare", 5354}, {"relay", 5300}})}, source, unranked);
  EXPECT_STREQ(unranked.relay.text.data(), "198.51.100.7:5354");
  // A later answer with a worse one, or one that ranks nothing: kept.
  take_browse_answer({out.data(), browse_answer(out, {{"80-35-60-63.1 worse", 5355}, {"unranked", 5356}})}, source, best);
  EXPECT_STREQ(best.relay.text.data(), "198.51.100.7:5300");
  // A goodbye (TTL 0) is no relay.
  relay_offer gone;
  take_browse_answer({out.data(), browse_answer(out, {{"10-34-10-70.1 relay", 5300}}, 0)}, source, gone);
  EXPECT_FALSE(gone.found);
  // Another host's query, its known answers naming a relay: no answer.
  relay_offer asked;
  take_browse_answer({out.data(), browse_answer(out, {{"10-34-10-70.1 relay", 5300}}, 120, false)}, source, asked);
  EXPECT_FALSE(asked.found);
  // An unranked one alone is taken; every cut of an answer is nothing.
  relay_offer only;
  const std::size_t n = browse_answer(out, {{"unranked", 5356}});
  take_browse_answer({out.data(), n}, source, only);
  EXPECT_STREQ(only.relay.text.data(), "198.51.100.7:5356");
  // The PTR comes before the records that complete it, so many of these cuts hold it whole. An
  // offer still needs the entire message to decode.
  for (std::size_t k = 0; k < n; ++k) {
    relay_offer cut;
    take_browse_answer({out.data(), k}, source, cut);
    EXPECT_FALSE(cut.found) << k;
  }
}

TEST(SleepBrowse, TheQuery) {
  std::array<std::uint8_t, 64> out{};
  const std::size_t n = build_browse_query(out);
  dns_message m;
  ASSERT_TRUE(decode_dns({out.data(), n}, m));
  EXPECT_FALSE(m.response);
  ASSERT_EQ(m.question_count, 1U);
  EXPECT_TRUE(m.questions[0].name == labels({"_sleep-proxy", "_udp", "local"}));
  EXPECT_EQ(m.questions[0].type, kTypePtr);
  // The question leaves the unicast-reply bit clear, so responders answer by multicast.
  EXPECT_FALSE(m.questions[0].unicast);
}

// A responder's answers: the types it lists, then a type's instance
// with its SRV and TXT.
std::size_t services_answer(std::span<std::uint8_t> out, bool types) {
  const dns_name meta = labels({"_services", "_dns-sd", "_udp", "local"});
  const dns_name ssh = labels({"_ssh", "_tcp", "local"});
  const dns_name instance = labels({"nas", "_ssh", "_tcp", "local"});
  dns_writer w{out, out.size()};
  EXPECT_TRUE(build_dns_header(w, 0, nullptr));
  // The two halves of a lookup: first the list of service types, then the instances of one type.
  // They never come in the same message here.
  if (types) {
    EXPECT_TRUE(build_dns_record(w, meta, kTypePtr, kClassIn, 4500, dns_octets(ssh)));
    return w.length;
  }
  EXPECT_TRUE(build_dns_record(w, ssh, kTypePtr, kClassIn, 4500, dns_octets(instance)));
  dns_srv srv;
  srv.port = 2222;
  srv.host = labels({"nas", "local"});
  // SRV and TXT belong to one host and carry the top bit of the class, mDNS's cache-flush mark,
  // while the shared PTR does not. A reader has to mask that bit before it compares the class.
  EXPECT_TRUE(build_dns_srv(w, instance, kClassIn | kClassTopBit, 120, srv));
  // TXT strings carry their length in front: 6 for the six characters of path=/.
  const std::uint8_t txt[] = {6, 'p', 'a', 't', 'h', '=', '/'};
  EXPECT_TRUE(build_dns_record(w, instance, kTypeTxt, kClassIn | kClassTopBit, 4500, txt));
  return w.length;
}

TEST(SleepServices, ItsOwnRespondersAnswersAlone) {
  const std::array<ip_address, 1> own{ip("192.0.2.10")};
  std::array<std::uint8_t, 1500> out{};
  own_services got;
  // Another host's answers: nothing taken.
  take_service_answer({out.data(), services_answer(out, true)}, ip("192.0.2.1"), own, got);
  EXPECT_EQ(got.type_count, 0U);
  take_service_answer({out.data(), services_answer(out, true)}, own[0], own, got);
  ASSERT_EQ(got.type_count, 1U);
  EXPECT_TRUE(got.types[0] == labels({"_ssh", "_tcp", "local"}));
  take_service_answer({out.data(), services_answer(out, false)}, ip("192.0.2.1"), own, got);
  EXPECT_EQ(got.count, 0U);
  // `got` still holds the type from the earlier answer; the instance is asked for under a type
  // already learned, so the two answers are given in this order.
  take_service_answer({out.data(), services_answer(out, false)}, own[0], own, got);
  ASSERT_EQ(got.count, 1U);
  EXPECT_TRUE(got.services[0].instance == labels({"nas", "_ssh", "_tcp", "local"}));
  EXPECT_TRUE(got.services[0].has_srv);
  EXPECT_EQ(got.services[0].port, 2222);
  ASSERT_TRUE(got.services[0].has_txt);
  // The TXT data is kept in wire form, length octet included, seven octets in all. The escape \x06
  // ends where it should only because p is not a hexadecimal digit.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.services[0].txt.data()), got.services[0].txt_length),
            "\x06path=/");
}

TEST(SleepServices, TheQueries) {
  std::array<std::uint8_t, 256> out{};
  const std::array<dns_name, 2> names{labels({"_ssh", "_tcp", "local"}), labels({"_http", "_tcp", "local"})};
  // Both names go into one message, one question each, in the order given.
  const std::size_t n = build_ptr_query(out, names);
  dns_message m;
  ASSERT_TRUE(decode_dns({out.data(), n}, m));
  EXPECT_FALSE(m.response);
  ASSERT_EQ(m.question_count, 2U);
  EXPECT_TRUE(m.questions[0].name == names[0]);
  EXPECT_TRUE(m.questions[1].name == names[1]);
  EXPECT_EQ(m.questions[1].type, kTypePtr);
  EXPECT_EQ(m.questions[1].qclass, kClassIn);
  // Twenty octets hold the 12-octet header and leave 8, while the first question needs 17 for its
  // name and 4 for type and class. The result is 0, not a query with fewer questions.
  EXPECT_EQ(build_ptr_query({out.data(), 20}, names), 0U);
}

}  // namespace
