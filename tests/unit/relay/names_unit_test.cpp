// SPDX-License-Identifier: MIT
// Wake on demand's names: multicast DNS messages as the stand-in reads
// them (every length checked, names through backward pointers only),
// the answers it gives for a sleeping target's names, the claims of
// other cards, and the datagrams they travel in.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/octets.hpp"
#include "lib/wire/dns.hpp"
#include "relay/standin/frame.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/on_link.hpp"
#include "relay/standin/socket.hpp"
#include "relay/standin/state.hpp"
#include "relay/standin/state_names.hpp"
#include "relay/files/status.hpp"
#include "lib/wire/udp.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes wire(const std::string& text) {
  dns_name n;
  EXPECT_TRUE(dns_name_of(text, n)) << text;
  return bytes(n.octets.begin(), n.octets.begin() + static_cast<long>(n.length));
}

bytes be(std::uint32_t v, std::size_t n) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  return b;
}

// A header: id, flags, then the four counts.
bytes header(std::uint16_t questions, std::uint16_t answers = 0, std::uint16_t authority = 0,
             std::uint16_t flags = 0, std::uint16_t id = 0) {
  return be(id, 2) + be(flags, 2) + be(questions, 2) + be(answers, 2) + be(authority, 2) + be(0, 2);
}

bytes question(const bytes& name, std::uint16_t type = kTypeA, std::uint16_t qclass = kClassIn) {
  return name + be(type, 2) + be(qclass, 2);
}

bytes record(const bytes& name, std::uint16_t type, std::uint32_t ttl, const bytes& data,
             std::uint16_t rclass = kClassIn | kClassTopBit) {
  return name + be(type, 2) + be(rclass, 2) + be(ttl, 4) + be(static_cast<std::uint32_t>(data.size()), 2) + data;
}

const bytes kNas = wire("nas.local");
const bytes kTarget4 = {192, 0, 2, 20};

std::string text_of(const dns_name& n) {
  std::array<char, 256> t{};
  dns_name_text(n, t);
  return t.data();
}

TEST(Dns, ReadsAsWrittenAndRefusesWhatRunsPastItsEnd) {
  bytes thousand = header(1000) + question(kNas);
  for (int i = 1; i < 1000; ++i)
    thousand = thousand + bytes{0xC0, 12} + be(kTypeA, 2) + be(kClassIn, 2);
  bytes long_name;
  for (int i = 0; i < 5; ++i)
    long_name = long_name + bytes{63} + bytes(63, 'a');
  long_name.push_back(0);
  const struct {
    const char* name;
    bytes message;
    bool read;
    std::size_t questions;
    std::string first;  // the first question's name
  } cases[] = {
      {"a query for nas.local", header(1) + question(kNas), true, 1, "nas.local"},
      {"its name in capitals, as written", header(1) + question(bytes{3, 'N', 'A', 'S', 5, 'L', 'o', 'c', 'a', 'l', 0}),
       true, 1, "NAS.Local"},
      {"a second question pointing at the first's name", header(2) + question(kNas) + bytes{0xC0, 12, 0, 28, 0, 1},
       true, 2, "nas.local"},
      {"a label behind a pointer", header(2) + question(kNas) + bytes{3, 'w', 'w', 'w', 0xC0, 16, 0, 1, 0, 1}, true,
       2, "nas.local"},
      {"a thousand questions: the first 16 read", thousand, true, kMaxQuestions, "nas.local"},
      {"a name that points at itself", header(1) + bytes{0xC0, 12, 0, 1, 0, 1}, false, 0, ""},
      {"a pointer forward", header(1) + bytes{0xC0, 14, 3, 'n', 'a', 's', 0, 0, 1, 0, 1}, false, 0, ""},
      {"two names pointing at each other",
       header(2) + bytes{3, 'n', 'a', 's', 0xC0, 20, 0, 1, 0, 1} + bytes{3, 'w', 'w', 'w', 0xC0, 12, 0, 1, 0, 1},
       false, 0, ""},
      {"a pointer past the end", header(1) + bytes{0xC0, 0xFF, 0, 1, 0, 1}, false, 0, ""},
      {"a pointer cut in half", header(1) + bytes{0xC0}, false, 0, ""},
      {"a label of 64 octets", header(1) + bytes{64} + bytes(64, 'a') + bytes{0, 0, 1, 0, 1}, false, 0, ""},
      {"a name of more than 255 octets", header(1) + question(long_name), false, 0, ""},
      {"a label past the end", header(1) + bytes{9, 'n', 'a', 's'}, false, 0, ""},
      {"a question without its type", header(1) + kNas, false, 0, ""},
      {"a count that lies", header(2) + question(kNas), false, 0, ""},
      {"an answer count that lies", header(1, 1) + question(kNas), false, 0, ""},
      {"a record whose data runs past the end", header(0, 1) + kNas + be(kTypeA, 2) + be(1, 2) + be(120, 4) +
                                                    be(4, 2) + bytes{192, 0},
       false, 0, ""},
      {"a header cut short", bytes(11, 0), false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_EQ(decode_dns(c.message, m), c.read);
    if (!c.read)
      continue;
    EXPECT_EQ(m.question_count, c.questions);
    EXPECT_EQ(text_of(m.questions[0].name), c.first);
    // (Names compare without regard to case.)
    dns_name nas;
    ASSERT_TRUE(dns_name_of("nas.local", nas));
    EXPECT_EQ(m.questions[0].name == nas, c.first == "nas.local" || c.first == "NAS.Local");
  }
  // A known answer's address, the QU bit apart from the class.
  dns_message m;
  ASSERT_TRUE(decode_dns(header(1, 1, 0, 0, 7) + question(kNas, kTypeA, kClassIn | kClassTopBit) +
                             record(bytes{0xC0, 12}, kTypeA, 100, kTarget4),
                         m));
  EXPECT_TRUE(m.questions[0].unicast);
  EXPECT_EQ(m.questions[0].qclass, kClassIn);
  ASSERT_EQ(m.record_count, 1U);
  EXPECT_EQ(m.answer_count, 1U);
  EXPECT_EQ(m.records[0].ttl, 100U);
  EXPECT_EQ(text_of(m.records[0].name), "nas.local");
  EXPECT_EQ(bytes(m.records[0].data.begin(), m.records[0].data.begin() + 4), kTarget4);
}

// nas.local at 192.0.2.20 and 2001:db8::20.
target_names nas() {
  target_names t;
  EXPECT_TRUE(dns_name_of("nas.local", t.names[0]));
  t.ttl[0] = kNameTtl;
  t.count = 1;
  t.has_v4 = true;
  t.v4 = {192, 0, 2, 20};
  (void)inet_pton(AF_INET6, "2001:db8::20", t.v6[0].data());
  t.v6_count = 1;
  return t;
}

// The answer's records as "TYPE TTL" each (a PTR's and an SRV's with
// ">NAME" and ">HOST:PORT", an additional record's with "+" first),
// after its header's id and question count.
std::string summary(const bytes& m) {
  dns_message d;
  if (!decode_dns(m, d))
    return "unreadable";
  std::array<char, 2048> s{};
  std::size_t at = 0;
  const auto put = [&](const char* format, auto... v) {
    const int n = std::snprintf(s.data() + at, s.size() - at, format, v...);
    at = n < 0 ? at : std::min(s.size() - 1, at + static_cast<std::size_t>(n));
  };
  put("id %u q %zu:", static_cast<unsigned>(d.id), d.question_count);
  for (std::size_t i = 0; i < d.record_count; ++i) {
    const dns_record& r = d.records[i];
    put(" %s%s %u", i >= d.answer_count + d.authority_count ? "+" : "",
        r.type == kTypeA      ? "A"
        : r.type == kTypeAaaa ? "AAAA"
        : r.type == kTypePtr  ? "PTR"
        : r.type == kTypeSrv  ? "SRV"
        : r.type == kTypeTxt  ? "TXT"
                              : "?",
        static_cast<unsigned>(r.ttl));
    dns_name n;
    if (r.type == kTypePtr && decode_dns_name(m, r.data_at, r.data_at + r.raw_length, n))
      put(" >%s", text_of(n).c_str());
    if (r.type == kTypeSrv && r.raw_length > 6 && decode_dns_name(m, r.data_at + 6, r.data_at + r.raw_length, n))
      put(" >%s:%u", text_of(n).c_str(), static_cast<unsigned>(be16(m.data() + r.data_at + 4)));
  }
  return s.data();
}

TEST(Names, AnswersWhatIsAskedAsTheAskerWantsIt) {
  const bytes qm = header(1) + question(kNas);
  const struct {
    const char* name;
    bytes query;
    std::uint16_t port;
    names_to to;
    std::string answer;
  } cases[] = {
      {"A, to the group", qm, 5353, names_to::group, "id 0 q 0: A 120"},
      {"AAAA", header(1) + question(kNas, kTypeAaaa), 5353, names_to::group, "id 0 q 0: AAAA 120"},
      {"ANY", header(1) + question(kNas, kTypeAny), 5353, names_to::group, "id 0 q 0: A 120 AAAA 120"},
      {"QU: to the asker", header(1) + question(kNas, kTypeA, kClassIn | kClassTopBit), 5353, names_to::asker,
       "id 0 q 0: A 120"},
      {"QU and QM: to the group", header(2) + question(kNas, kTypeA, kClassIn | kClassTopBit) +
                                      question(bytes{0xC0, 12}, kTypeAaaa),
       5353, names_to::group, "id 0 q 0: A 120 AAAA 120"},
      {"a legacy resolver: its id and question, short lives", header(1, 0, 0, 0, 0x1234) + question(kNas), 40000,
       names_to::legacy, "id 4660 q 1: A 10"},
      {"another name", header(1) + question(wire("desk.local")), 5353, names_to::nobody, ""},
      {"another class", header(1) + question(kNas, kTypeA, 3), 5353, names_to::nobody, ""},
      {"another type", header(1) + question(kNas, 16), 5353, names_to::nobody, ""},
      {"a response", header(1, 0, 0, 0x8400) + question(kNas), 5353, names_to::nobody, ""},
      {"another opcode", header(1, 0, 0, 0x2800) + question(kNas), 5353, names_to::nobody, ""},
      {"the A known with 60 s left", header(1, 1) + question(kNas) + record(bytes{0xC0, 12}, kTypeA, 60, kTarget4),
       5353, names_to::nobody, ""},
      {"the A known with 59 s left", header(1, 1) + question(kNas) + record(bytes{0xC0, 12}, kTypeA, 59, kTarget4),
       5353, names_to::group, "id 0 q 0: A 120"},
      {"another A known", header(1, 1) + question(kNas) + record(bytes{0xC0, 12}, kTypeA, 120, {192, 0, 2, 99}),
       5353, names_to::group, "id 0 q 0: A 120"},
      {"ANY, the A known: the AAAA alone", header(1, 1) + question(kNas, kTypeAny) +
                                               record(bytes{0xC0, 12}, kTypeA, 120, kTarget4),
       5353, names_to::group, "id 0 q 0: AAAA 120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_TRUE(decode_dns(c.query, m));
    std::array<std::uint8_t, 1500> out{};
    const names_reply r = answer_names(m, c.query, c.port, nas(), out);
    EXPECT_EQ(r.to, c.to);
    if (r.to == names_to::nobody)
      continue;
    EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(r.length))), c.answer);
    // (The flags: a response, authoritative; the cache-flush bit on a
    // multicast answer's records, none on a legacy resolver's.)
    EXPECT_EQ(be16(out.data() + 2), 0x8400);
    const std::size_t first_class = 12 + (c.to == names_to::legacy ? kNas.size() + 4 : 0) + kNas.size() + 2;
    EXPECT_EQ(be16(out.data() + first_class), c.to == names_to::legacy ? kClassIn : kClassIn | kClassTopBit);
  }
  // Never more than kAnswerFactor times the query: eight addresses for
  // the name, asked for all at once by a query of 27 octets.
  target_names many = nas();
  for (std::size_t k = 0; k < many.v6.size(); ++k)
    many.v6[k] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(k + 1)};
  many.v6_count = many.v6.size();
  const bytes any = header(1) + question(kNas, kTypeAny);
  dns_message m;
  ASSERT_TRUE(decode_dns(any, m));
  std::array<std::uint8_t, 1500> out{};
  const names_reply r = answer_names(m, any, 5353, many, out);
  EXPECT_LE(r.length, any.size() * kAnswerFactor);
  EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(r.length))),
            "id 0 q 0: A 120 AAAA 120 AAAA 120 AAAA 120 AAAA 120");
  // A name learnt with the life its target gave it: answered with that
  // life (a legacy resolver's still short).
  target_names learnt = nas();
  learnt.ttl[0] = 4500;
  for (const std::uint16_t port : {std::uint16_t{5353}, std::uint16_t{40000}}) {
    const bytes q = header(1) + question(kNas);
    ASSERT_TRUE(decode_dns(q, m));
    const names_reply l = answer_names(m, q, port, learnt, out);
    EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(l.length))),
              port == 5353 ? "id 0 q 0: A 4500" : "id 0 q 1: A 10");
  }
  // The announcement: every record, to the group.
  const std::size_t n = announce_names(nas(), out);
  EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(n))),
            "id 0 q 0: A 120 AAAA 120 PTR 120 >nas.local PTR 120 >nas.local");
}

// LLMNR, as a Windows client asks for a single label: "nas" for
// nas.local, its id and question back, 30 s lives, no AA bit.
TEST(Names, LlmnrForTheNamesFirstLabel) {
  const bytes label = {3, 'n', 'a', 's', 0};
  const struct {
    const char* name;
    bytes query;
    std::string answer;  // "" for none
  } cases[] = {
      {"nas, A", header(1, 0, 0, 0, 0x4242) + question(label), "id 16962 q 1: A 30"},
      {"NAS, AAAA", header(1, 0, 0, 0, 7) + question(bytes{3, 'N', 'A', 'S', 0}, kTypeAaaa), "id 7 q 1: AAAA 30"},
      {"nas, ANY", header(1) + question(label, kTypeAny), "id 0 q 1: A 30 AAAA 30"},
      {"nas.local (no single label)", header(1) + question(kNas), ""},
      {"na (a label's start)", header(1) + question(bytes{2, 'n', 'a', 0}), ""},
      {"nasx", header(1) + question(bytes{4, 'n', 'a', 's', 'x', 0}), ""},
      {"desk", header(1) + question(bytes{4, 'd', 'e', 's', 'k', 0}), ""},
      {"two questions", header(2) + question(label) + question(label), ""},
      {"an answer beside it", header(1, 1) + question(label) + record(label, kTypeA, 30, kTarget4), ""},
      {"a response", header(1, 0, 0, 0x8000) + question(label), ""},
      {"another type", header(1) + question(label, 16), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_TRUE(decode_dns(c.query, m));
    std::array<std::uint8_t, 1500> out{};
    const std::size_t n = answer_llmnr(m, c.query.size(), nas(), out);
    EXPECT_EQ(n == 0 ? std::string() : summary(bytes(out.begin(), out.begin() + static_cast<long>(n))), c.answer);
    if (n != 0) {
      EXPECT_EQ(be16(out.data() + 2), 0x8000);
    }
  }
}

TEST(Names, AnotherCardsClaim) {
  const struct {
    const char* name;
    bytes message;
    int claimed;
  } cases[] = {
      {"an answer with another address", header(0, 1, 0, 0x8400) + record(kNas, kTypeA, 120, {192, 0, 2, 99}), 0},
      {"an answer with its own address", header(0, 1, 0, 0x8400) + record(kNas, kTypeA, 120, kTarget4), -1},
      {"a goodbye (TTL 0)", header(0, 1, 0, 0x8400) + record(kNas, kTypeA, 0, {192, 0, 2, 99}), -1},
      {"an answer for another name", header(0, 1, 0, 0x8400) + record(wire("desk.local"), kTypeA, 120, {192, 0, 2, 99}),
       -1},
      {"a probe for the name", header(1, 0, 1) + question(kNas, kTypeAny) + record(bytes{0xC0, 12}, kTypeA, 120,
                                                                                  {192, 0, 2, 99}),
       0},
      {"a query alone", header(1) + question(kNas), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_TRUE(decode_dns(c.message, m));
    EXPECT_EQ(contested_name(m, nas()), c.claimed);
  }
}

// Its goodbyes (any answer with TTL 0) and a query for its names:
// what starts a round of probes at once.
TEST(Names, GoodbyesAndQueriesForItsNames) {
  const bytes a = record(kNas, kTypeA, 120, kTarget4);
  const bytes bye = record(kNas, kTypeA, 0, kTarget4);
  const struct {
    const char* name;
    bytes message;
    bool goodbye;
    bool asks;
  } cases[] = {
      {"an announcement", header(0, 1, 0, 0x8400) + a, false, false},
      {"a goodbye", header(0, 1, 0, 0x8400) + bye, true, false},
      {"a goodbye among announcements", header(0, 2, 0, 0x8400) + a + bye, true, false},
      {"a goodbye for another class", header(0, 1, 0, 0x8400) + record(kNas, kTypeA, 0, kTarget4, 3), false, false},
      {"TTL 0 in the additional section alone", bytes{0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 1} + a + bye, false, false},
      {"TTL 0 in a query's known answers", header(1, 1) + question(wire("desk.local")) + bye, false, false},
      {"a query for its name", header(1) + question(kNas), false, true},
      {"a query for its name, any type", header(1) + question(kNas, kTypeAny), false, true},
      {"a query for another name", header(1) + question(wire("desk.local")), false, false},
      {"a response for its name", header(0, 1, 0, 0x8400) + a, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_TRUE(decode_dns(c.message, m));
    EXPECT_EQ(says_goodbye(m), c.goodbye);
    EXPECT_EQ(asks_for_names(m, nas()), c.asks);
  }
}

// A client's datagram to multicast DNS's group, over either family,
// from `port`.
udp_fields to_group(bool v6, std::uint16_t port) {
  udp_fields u;
  u.v6 = v6;
  u.to = {0x01, 0x00, 0x5E, 0, 0, 0xFB};
  u.from = {0x02, 0, 0, 0, 0, 0x30};
  if (v6) {
    (void)inet_pton(AF_INET6, "fe80::30", u.source.data());
    (void)inet_pton(AF_INET6, "ff02::fb", u.dest.data());
  } else {
    u.source = mapped_v4({192, 0, 2, 30});
    u.dest = mapped_v4({224, 0, 0, 251});
  }
  u.source_port = port;
  u.dest_port = 5353;
  return u;
}

// A datagram as the relay sends it reads back as one it hears, over
// either family; one octet changed, or another port, and it is none.
TEST(Names, DatagramsBuiltAndRead) {
  const bytes payload = header(1) + question(kNas);
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    udp_fields u = to_group(v6, 5353);
    std::array<std::uint8_t, 1518> frame{};
    const std::size_t n = build_udp(frame, u, payload);
    ASSERT_EQ(n, 14 + (v6 ? 40U : 20U) + 8 + payload.size());
    const segment_frame f = decode_segment_frame({frame.data(), n});
    ASSERT_EQ(f.kind, link_kind::mdns);
    EXPECT_EQ(f.hop_limit, 255);
    EXPECT_EQ(f.source_ip, u.source);
    EXPECT_EQ(f.source_port, 5353);
    ASSERT_EQ(f.payload_length, payload.size());
    EXPECT_EQ(bytes(frame.begin() + static_cast<long>(f.payload_at),
                    frame.begin() + static_cast<long>(f.payload_at + f.payload_length)),
              payload);
    std::array<std::uint8_t, 1518> changed = frame;
    changed[n - 1] ^= 1;
    EXPECT_EQ(decode_segment_frame({changed.data(), n}).kind, link_kind::other);
    // (Sent from its host with the checksum still the card's to fill in.)
    EXPECT_EQ(decode_segment_frame({changed.data(), n}, 0, true).kind, link_kind::mdns);
    if (!v6) {
      // An IPv4 header whose checksum is wrong: not read, whether the
      // datagram's own checksum is right or 0 (none); 0 with the header
      // right is read.
      const struct {
        const char* name;
        bool header_right;
        bool udp_zero;
        link_kind want;
      } rows[] = {
          {"the header's checksum wrong", false, false, link_kind::other},
          {"the header's checksum wrong, the datagram's 0", false, true, link_kind::other},
          {"the datagram's checksum 0, the header's right", true, true, link_kind::mdns},
      };
      for (const auto& r : rows) {
        std::array<std::uint8_t, 1518> odd = frame;
        if (r.udp_zero)
          odd[14 + 20 + 6] = odd[14 + 20 + 7] = 0;
        if (!r.header_right)
          odd[14 + 11] ^= 1;
        EXPECT_EQ(decode_segment_frame({odd.data(), n}).kind, r.want) << r.name;
      }
    }
    u.dest_port = 5354;
    const std::size_t m = build_udp(frame, u, payload);
    EXPECT_EQ(decode_segment_frame({frame.data(), m}).kind, link_kind::other);
  }
}

// A query as it is answered: condensed to its questions and the known
// answers that bear on them, all of them (not only the first
// kMaxRecords read), a PTR's data written whole; a truncated query's
// next packets of known answers alone added to it.
TEST(Names, KnownAnswersCondensed) {
  bytes others;
  for (int i = 1; i <= 40; ++i)
    others = others + record(wire("host" + std::to_string(i) + ".local"), kTypeA, 120,
                             {192, 0, 2, static_cast<std::uint8_t>(100 + i)});
  const auto answered = [](const bytes& query, std::uint16_t port, bytes* condensed = nullptr) {
    dns_message m;
    EXPECT_TRUE(decode_dns(query, m));
    std::array<std::uint8_t, 6144> out{};
    dns_writer w{out, out.size()};
    EXPECT_TRUE(build_dns_condensed(query, m, w));
    const bytes c(out.begin(), out.begin() + static_cast<long>(w.length));
    if (condensed != nullptr)
      *condensed = c;
    dns_message cm;
    EXPECT_TRUE(decode_dns(c, cm));
    std::array<std::uint8_t, 1500> answer{};
    const names_reply r = answer_names(cm, c, port, nas(), answer);
    return r.to == names_to::nobody ? std::string("none")
                                    : summary(bytes(answer.begin(), answer.begin() + static_cast<long>(r.length)));
  };
  const struct {
    const char* name;
    bytes query;
    std::uint16_t port;
    std::string answer;
  } cases[] = {
      {"a query alone", header(1) + question(kNas), 5353, "id 0 q 0: A 120"},
      {"the A known, behind 40 known answers for other names", header(1, 41) + question(kNas) + others +
                                                                    record(bytes{0xC0, 12}, kTypeA, 120, kTarget4),
       5353, "none"},
      {"ANY, the A known behind them: the AAAA alone", header(1, 41) + question(kNas, kTypeAny) + others +
                                                           record(bytes{0xC0, 12}, kTypeA, 120, kTarget4),
       5353, "id 0 q 0: AAAA 120"},
      {"the A known with too little life left", header(1, 41) + question(kNas) + others +
                                                    record(bytes{0xC0, 12}, kTypeA, 59, kTarget4),
       5353, "id 0 q 0: A 120"},
      {"a legacy resolver's: its id and question kept", header(1, 0, 0, 0, 0x1234) + question(kNas), 40000,
       "id 4660 q 1: A 10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answered(c.query, c.port), c.answer) << c.name;
  // (Read as it came, the known answer past the first kMaxRecords is not
  // seen: the A went all the same.)
  {
    const bytes q = header(1, 41) + question(kNas) + others + record(bytes{0xC0, 12}, kTypeA, 120, kTarget4);
    dns_message m;
    ASSERT_TRUE(decode_dns(q, m));
    std::array<std::uint8_t, 1500> out{};
    EXPECT_EQ(answer_names(m, q, 5353, nas(), out).to, names_to::group);
  }
  // QU stays QU; only known answers for a name asked for are kept, a
  // PTR's data whole (it pointed back into the query).
  bytes c;
  const bytes ptr_query = header(2, 2) + question(kNas, kTypeA, kClassIn | kClassTopBit) +
                          question(bytes{4, '_', 's', 'm', 'b', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0},
                                   kTypePtr) +
                          record(bytes{0xC0, 27}, kTypePtr, 4500, bytes{4, 'H', 'o', 'm', 'e', 0xC0, 27}) + others;
  (void)answered(ptr_query, 5353, &c);
  dns_message cm;
  ASSERT_TRUE(decode_dns(c, cm));
  ASSERT_EQ(cm.question_count, 2U);
  EXPECT_TRUE(cm.questions[0].unicast);
  ASSERT_EQ(cm.answer_count, 1U);
  dns_name to;
  ASSERT_TRUE(decode_dns_name(c, cm.records[0].data_at, cm.records[0].data_at + cm.records[0].raw_length, to));
  EXPECT_EQ(text_of(to), "Home._smb._tcp.local");
  // At most kMaxRecords known answers, of 40 for the name.
  bytes many = header(1, 40) + question(kNas);
  for (int i = 1; i <= 40; ++i)
    many = many + record(bytes{0xC0, 12}, kTypeA, 120, {192, 0, 2, static_cast<std::uint8_t>(100 + i)});
  (void)answered(many, 5353, &c);
  ASSERT_TRUE(decode_dns(c, cm));
  EXPECT_EQ(cm.answer_count, kMaxRecords);
  // Questions that do not fit: not condensed.
  {
    dns_message m;
    ASSERT_TRUE(decode_dns(header(1) + question(kNas), m));
    std::array<std::uint8_t, 20> small{};
    dns_writer w{small, small.size()};
    EXPECT_FALSE(build_dns_condensed(header(1) + question(kNas), m, w));
  }
  // A truncated query (TC), then the rest of its known answers in a
  // packet of its own: the A known there is not sent; one for another
  // name there is not kept.
  const bytes truncated = header(1, 0, 0, 0x0200) + question(kNas);
  dns_message m;
  ASSERT_TRUE(decode_dns(truncated, m));
  EXPECT_TRUE(m.truncated);
  std::array<std::uint8_t, 6144> out{};
  dns_writer w{out, out.size()};
  ASSERT_TRUE(build_dns_condensed(truncated, m, w));
  build_dns_known(header(0, 1) + record(wire("desk.local"), kTypeA, 120, kTarget4), {m.questions.data(), 1}, w);
  EXPECT_EQ(w.answers, 0);
  build_dns_known(header(0, 1) + record(kNas, kTypeA, 120, kTarget4), {m.questions.data(), 1}, w);
  EXPECT_EQ(w.answers, 1);
  ASSERT_TRUE(decode_dns({out.data(), w.length}, cm));
  std::array<std::uint8_t, 1500> answer{};
  EXPECT_EQ(answer_names(cm, {out.data(), w.length}, 5353, nas(), answer).to, names_to::nobody);
}

// Messages larger than a standard frame: read whole up to what RFC
// 6762 allows (9000 octets with their headers), over either family;
// one cut at that length, or the first of its fragments, marked as cut
// (counted, its message unread); cut shorter (a frame the filter does
// not take whole), or a later fragment, none.
TEST(Names, LargeDatagrams) {
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    udp_fields u = to_group(v6, 40000);
    const std::size_t headers = 14 + (v6 ? 40U : 20U) + 8;
    std::vector<std::uint8_t> frame(9200);
    // (The largest: 9000 octets with its IP and UDP headers.)
    const std::size_t largest = 14 + 9000;
    EXPECT_GE(kStandinWhole, largest);  // (what the filter passes whole)
    for (const std::size_t size : {std::size_t{3000}, largest - headers}) {
      SCOPED_TRACE(size);
      const bytes payload = header(1) + question(kNas) + bytes(size - 12 - kNas.size() - 4, 0);
      const std::size_t n = build_udp(frame, u, payload);
      ASSERT_EQ(n, headers + size);
      const segment_frame f = decode_segment_frame({frame.data(), n});
      ASSERT_EQ(f.kind, link_kind::mdns);
      EXPECT_FALSE(f.cut);
      EXPECT_EQ(f.payload_length, size);
    }
    const bytes payload = header(1) + question(kNas) + bytes(9100 - 12 - kNas.size() - 4, 0);
    const std::size_t n = build_udp(frame, u, payload);
    ASSERT_EQ(n, headers + 9100);
    segment_frame f = decode_segment_frame({frame.data(), largest}, n);
    EXPECT_EQ(f.kind, link_kind::mdns);
    EXPECT_TRUE(f.cut);
    EXPECT_EQ(f.payload_length, 0U);
    EXPECT_EQ(f.source_port, 40000);
    EXPECT_EQ(f.source_ip, u.source);
    EXPECT_EQ(decode_segment_frame({frame.data(), largest - 1}, n).kind, link_kind::other);
    EXPECT_EQ(decode_segment_frame({frame.data(), kStandinSnap}, n).kind, link_kind::other);
    if (v6)
      continue;
    // The first of its fragments (more to come, offset 0), as a link of
    // a 1500-octet MTU carries it; then a later one.
    std::vector<std::uint8_t> first(frame.begin(), frame.begin() + 1514);
    put16(first.data() + 14 + 2, 1500);
    put16(first.data() + 14 + 6, 0x2000);
    put16(first.data() + 14 + 10, 0);
    put16(first.data() + 14 + 10, folded(sum16(first.data() + 14, 20)));
    f = decode_segment_frame(first);
    EXPECT_EQ(f.kind, link_kind::mdns);
    EXPECT_TRUE(f.cut);
    EXPECT_EQ(f.payload_length, 0U);
    std::vector<std::uint8_t> later = first;
    put16(later.data() + 14 + 6, 0x2000 | 185);
    put16(later.data() + 14 + 10, 0);
    put16(later.data() + 14 + 10, folded(sum16(later.data() + 14, 20)));
    EXPECT_EQ(decode_segment_frame(later).kind, link_kind::other);
    // (Its header's checksum wrong: nobody's.)
    first[14 + 11] ^= 1;
    EXPECT_EQ(decode_segment_frame(first).kind, link_kind::other);
  }
}

// A line of /proc/net/route as this host's kernel prints one: each
// address's 32 bits, held in network order, as a number of the host's
// own order.
std::string route_line(const char* interface, const std::array<std::uint8_t, 4>& dest,
                       const std::array<std::uint8_t, 4>& gateway, unsigned flags, const std::array<std::uint8_t, 4>& mask) {
  const auto number = [](const std::array<std::uint8_t, 4>& a) {
    std::uint32_t v = 0;
    std::memcpy(&v, a.data(), 4);
    return static_cast<unsigned>(v);
  };
  std::array<char, 160> line{};
  (void)std::snprintf(line.data(), line.size(), "%s\t%08X\t%08X\t%04X\t0\t0\t0\t%08X\t0\t0\t0", interface,
                      number(dest), number(gateway), flags, number(mask));
  return line.data();
}

ip_address v6_of(const char* text) {
  ip_address a{};
  EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
  return a;
}

// The networks of a link, from the kernel's routes: only those on the
// interface, up, with no gateway and not the default.
TEST(OnLink, NetworksFromTheRoutes) {
  const struct {
    const char* name;
    std::string line;
    bool network;
    unsigned length;
  } rows[] = {
      {"lan0's own network", route_line("lan0", {192, 0, 2, 0}, {}, 0x0001, {255, 255, 255, 0}), true, 96 + 24},
      {"a /30", route_line("lan0", {192, 0, 2, 4}, {}, 0x0001, {255, 255, 255, 252}), true, 96 + 30},
      {"another interface's", route_line("lan1", {192, 0, 2, 0}, {}, 0x0001, {255, 255, 255, 0}), false, 0},
      {"an interface whose name starts alike", route_line("lan00", {192, 0, 2, 0}, {}, 0x0001, {255, 255, 255, 0}),
       false, 0},
      {"through a gateway", route_line("lan0", {198, 51, 100, 0}, {192, 0, 2, 254}, 0x0003, {255, 255, 255, 0}), false,
       0},
      {"the default", route_line("lan0", {}, {}, 0x0001, {}), false, 0},
      {"not up", route_line("lan0", {192, 0, 2, 0}, {}, 0x0000, {255, 255, 255, 0}), false, 0},
      {"a reject route", route_line("lan0", {192, 0, 2, 0}, {}, 0x0201, {255, 255, 255, 0}), false, 0},
      {"the heading", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT", false, 0},
      {"cut short", "lan0\t000200C0\t00000000\t0001", false, 0},
      {"not hex", "lan0\t000200CX\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0", false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    link_network n;
    ASSERT_EQ(route_network4(r.line, "lan0", n), r.network);
    if (r.network) {
      EXPECT_EQ(n.length, r.length);
    }
  }
  link_network n;
  ASSERT_TRUE(route_network4(route_line("lan0", {192, 0, 2, 0}, {}, 0x0001, {255, 255, 255, 0}), "lan0", n));
  EXPECT_EQ(n.prefix, mapped_v4({192, 0, 2, 0}));
  const struct {
    const char* name;
    const char* line;
    bool network;
    unsigned length;
  } rows6[] = {
      {"lan0's own prefix",
       "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
       "00000100 00000001 00000000 00000001     lan0",
       true, 64},
      {"another interface's",
       "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
       "00000100 00000001 00000000 00000001     lan1",
       false, 0},
      {"through a router",
       "20010db8000100000000000000000000 40 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
       "00000400 00000001 00000000 00000003     lan0",
       false, 0},
      {"the groups' route",
       "ff000000000000000000000000000000 08 00000000000000000000000000000000 00 00000000000000000000000000000000 "
       "00000100 00000001 00000000 00000001     lan0",
       false, 0},
      {"the default, on the link",
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
       "00000400 00000001 00000000 00000001     lan0",
       false, 0},
      {"a reject route",
       "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
       "00000100 00000001 00000000 00000201     lan0",
       false, 0},
      {"cut short", "20010db8000000000000000000000000 40", false, 0},
  };
  for (const auto& r : rows6) {
    SCOPED_TRACE(r.name);
    link_network m;
    ASSERT_EQ(route_network6(r.line, "lan0", m), r.network);
    if (r.network) {
      EXPECT_EQ(m.length, r.length);
      EXPECT_EQ(m.prefix, v6_of("2001:db8::"));
    }
  }
}

// Which askers a network holds: its hosts, not its IPv4 broadcast
// address, nor another network's; link-local ones are on every link.
TEST(OnLink, AddressesWithinANetwork) {
  const link_network lan{mapped_v4({192, 0, 2, 0}), 96 + 24};
  const link_network pair{mapped_v4({192, 0, 2, 8}), 96 + 31};
  const link_network lan6{v6_of("2001:db8::"), 64};
  const struct {
    const char* name;
    ip_address address;
    const link_network& network;
    bool within;
  } rows[] = {
      {"a host of it", mapped_v4({192, 0, 2, 30}), lan, true},
      {"its broadcast address", mapped_v4({192, 0, 2, 255}), lan, false},
      {"another network's host", mapped_v4({198, 51, 100, 7}), lan, false},
      {"one bit off at its end", mapped_v4({192, 0, 3, 30}), lan, false},
      {"a /31's two ends (no broadcast)", mapped_v4({192, 0, 2, 9}), pair, true},
      {"beside a /31", mapped_v4({192, 0, 2, 10}), pair, false},
      {"an IPv6 host of it", v6_of("2001:db8::30"), lan6, true},
      {"another IPv6 prefix's", v6_of("2001:db8:1::30"), lan6, false},
      {"an IPv4 host, against an IPv6 prefix", mapped_v4({192, 0, 2, 30}), lan6, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(within_network(r.address, r.network), r.within) << r.name;
  EXPECT_TRUE(link_local_address(mapped_v4({169, 254, 7, 1})));
  EXPECT_TRUE(link_local_address(v6_of("fe80::30")));
  EXPECT_TRUE(link_local_address(v6_of("febf::30")));
  EXPECT_FALSE(link_local_address(v6_of("fec0::30")));
  EXPECT_FALSE(link_local_address(mapped_v4({169, 253, 7, 1})));
  EXPECT_FALSE(link_local_address(mapped_v4({192, 0, 2, 30})));
}

// nas.local's machine as a policy writes it, and its slot.
void adopt_nas(relay_policy& policy, standin_table& table) {
  config_error e;
  ASSERT_TRUE(parse_policy("target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22 names nas.local\n",
                           "", "/etc/ethers", policy, e));
  standin_adopt(table, policy, 0);
}

// What a target's own announcements teach, and what the relay then
// answers for and shows: nas.local is written, the rest learnt.
TEST(Names, LearntFromTheTargetsOwnAnnouncements) {
  static relay_policy policy;  // (large)
  static standin_table table;
  adopt_nas(policy, table);
  const auto response = [](const bytes& records, std::uint16_t count) {
    return header(0, count, 0, 0x8400) + records;
  };
  const struct {
    const char* name;
    bytes message;
    std::string announced;  // the names it gives its addresses to, or ""
    bool learnt;            // one of them new
  } cases[] = {
      {"its host name at its address", response(record(wire("desk.local"), kTypeA, 120, kTarget4), 1), "desk.local 120",
       true},
      {"the same again", response(record(wire("desk.local"), kTypeA, 120, kTarget4), 1), "desk.local 120", false},
      {"more than one label before .local (no host's own name)",
       response(record(wire("desk.lab.local"), kTypeA, 120, kTarget4), 1), "", false},
      {"a name at another address", response(record(wire("other.local"), kTypeA, 120, {192, 0, 2, 99}), 1), "", false},
      {"a goodbye", response(record(wire("bye.local"), kTypeA, 0, kTarget4), 1), "", false},
      {"a name outside .local", response(record(wire("desk.example"), kTypeA, 120, kTarget4), 1), "", false},
      {"the name written already: not learnt", response(record(kNas, kTypeA, 120, kTarget4), 1), "nas.local 120",
       false},
      {"a query", header(0, 1) + record(wire("asked.local"), kTypeA, 120, kTarget4), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_TRUE(decode_dns(c.message, m));
    std::array<announced_name, kMaxNames> names{};
    const std::size_t n = names_announced(m, held_names(table, policy, 0, 0), names);
    EXPECT_EQ(n == 0 ? std::string() : std::string(names[0].name.data()) + " " + std::to_string(names[0].ttl),
              c.announced);
    EXPECT_EQ(learn_names(table, policy, 0, {names.data(), n}, 1000), c.learnt);
  }
  // Held awake and asleep; answered for only asleep, and a claimed one
  // no more.
  const target_names held = held_names(table, policy, 0, 2000);
  ASSERT_EQ(held.count, 2U);
  EXPECT_EQ(text_of(held.names[1]), "desk.local");
  EXPECT_EQ(standin_names(table, policy, 0, 2000).count, 0U);
  table.slots[0].phase = standin_phase::asleep;
  EXPECT_EQ(standin_names(table, policy, 0, 2000).count, 2U);
  EXPECT_TRUE(yield_name(table, 0, held.held[1], {0x02, 0, 0, 0, 0, 0x66}, 2000));
  EXPECT_FALSE(yield_name(table, 0, held.held[1], {0x02, 0, 0, 0, 0, 0x66}, 2000));
  const target_names answered = standin_names(table, policy, 0, 2000);
  ASSERT_EQ(answered.count, 1U);
  EXPECT_EQ(text_of(answered.names[0]), "nas.local");
  // (Claimed against what the relay holds, claimed or not: a claimant
  // that speaks up again is heard.)
  EXPECT_EQ(defended_names(table, policy, 0, 2000).count, 2U);
  // --status: each name, whence, and the claim; the state line reads back.
  const standin_status st = status_of(table.slots[0], policy.targets[0], 2000, 1800000000000);
  std::array<char, 2048> line{};
  text_writer w{line.data(), line.data() + line.size()};
  format_state_line(w, st);
  const std::string written(line.data(), static_cast<std::size_t>(w.at - line.data()));
  EXPECT_NE(written.find(" written-name=nas.local claimed-learnt-name=desk.local"), std::string::npos) << written;
  standin_status back;
  ASSERT_TRUE(parse_state_line(written, back));
  text_writer v{line.data(), line.data() + line.size()};
  format_status(v, back, false);
  const std::string shown(line.data(), static_cast<std::size_t>(v.at - line.data()));
  EXPECT_NE(shown.find("; names nas.local (written), desk.local (learnt, claimed by another card)"), std::string::npos)
      << shown;
  for (const char* bad : {" written-name=nas..local", " sent-name=nas.local", " written-name="})
    EXPECT_FALSE(parse_state_line(written + bad, back)) << bad;
  // Held two days after it was last announced (at 1000 ms), written out
  // as numbers: an hour on, 47 hours on, two days on; forgotten after.
  for (const std::int64_t held_at : {3601000LL, 169201000LL, 172801000LL})
    EXPECT_EQ(held_names(table, policy, 0, held_at).count, 2U) << held_at;
  EXPECT_EQ(held_names(table, policy, 0, 172801001LL).count, 1U);
}

// A name is answered with the life its machine gave it: 4500 s learnt
// is 4500 s answered, not a default; 120 s is 120 s.
TEST(Names, AnsweredWithTheLifeItWasLearntWith) {
  for (const std::uint32_t life : {4500U, 120U}) {
    SCOPED_TRACE(life);
    static relay_policy policy;  // (large)
    static standin_table table;
    adopt_nas(policy, table);
    dns_message m;
    const bytes announced = header(0, 1, 0, 0x8400) + record(wire("desk.local"), kTypeA, life, kTarget4);
    ASSERT_TRUE(decode_dns(announced, m));
    std::array<announced_name, kMaxNames> names{};
    const std::size_t n = names_announced(m, held_names(table, policy, 0, 1000), names);
    ASSERT_EQ(n, 1U);
    (void)learn_names(table, policy, 0, {names.data(), n}, 1000);  // (the second: the life renewed)
    table.slots[0].phase = standin_phase::asleep;
    const bytes asks = header(1) + question(wire("desk.local"), kTypeA);
    ASSERT_TRUE(decode_dns(asks, m));
    std::array<std::uint8_t, 1500> out{};
    const names_reply r = answer_names(m, asks, 5353, standin_names(table, policy, 0, 2000), out);
    std::array<char, 32> want{};
    (void)std::snprintf(want.data(), want.size(), "id 0 q 0: A %u", static_cast<unsigned>(life));
    EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(r.length))), want.data());
  }
}

// A claim to a name ends once its claimant has been quiet for ten
// seconds (a forged probe sent once stops nothing for the whole sleep),
// is prolonged, unsaid, while it speaks up, and is said again when it
// comes back after its end; the hand-back ends it at once.  What is
// shown changes when it ends: the round that falls due then counts a
// change.
TEST(Names, AClaimEndsOnceItsClaimantIsQuiet) {
  static relay_policy policy;  // (large)
  static standin_table table;
  adopt_nas(policy, table);
  table.slots[0].phase = standin_phase::asleep;
  const mac_address other{0x02, 0, 0, 0, 0, 0x66};
  const std::size_t nas_held = held_names(table, policy, 0, 0).held[0];
  const auto answered = [](std::int64_t at) { return standin_names(table, policy, 0, at).count; };
  const struct {
    std::int64_t at;
    bool claim;       // a claim heard then (else only looked at)
    bool said;        // that claim said
    std::size_t names;  // nas.local answered for then
  } rows[] = {
      {1000, true, true, 0},  {10999, false, false, 0}, {11000, false, false, 1}, {11000, true, true, 0},
      {15000, true, false, 0}, {24999, false, false, 0}, {25000, false, false, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.at);
    if (r.claim) {
      EXPECT_EQ(yield_name(table, 0, nas_held, other, r.at), r.said);
    }
    EXPECT_EQ(answered(r.at), r.names);
  }
  EXPECT_EQ(first_yield_end(table.slots[0], 24999), 25000);
  EXPECT_EQ(first_yield_end(table.slots[0], 25000), INT64_MAX);
  // The round at its end counts a change (the state file is written).
  std::array<standin_timer, 64> steps{};
  table.next_ms = 0;
  const std::uint64_t before = table.changes;
  (void)steps_due(table, policy, 24999, steps);
  EXPECT_EQ(table.changes, before);
  EXPECT_LE(table.next_ms, 25000);
  (void)steps_due(table, policy, 25000, steps);
  EXPECT_EQ(table.changes, before + 1);
}

}  // namespace

namespace {

// A name's labels as written, underscores and all (a service's).
bytes labels(const std::string& text) {
  bytes b;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    b.push_back(static_cast<std::uint8_t>(dot - at));
    b.insert(b.end(), text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(dot));
    at = dot + 1;
  }
  b.push_back(0);
  return b;
}

const bytes kSmb = labels("_smb._tcp.local");
// "Home NAS._smb._tcp.local": an instance's label holds a space.
const bytes kHome = bytes{8, 'H', 'o', 'm', 'e', ' ', 'N', 'A', 'S'} + kSmb;

bytes srv(std::uint16_t port, const bytes& host) {
  return be(0, 2) + be(0, 2) + be(port, 2) + host;
}

// nas.local, with Home NAS's SMB service on 445.
struct nas_with_service {
  dns_service smb;
  target_names t = nas();
  nas_with_service() {
    dns_message m;
    const bytes a = header(0, 2, 0, 0x8400) + record(kSmb, kTypePtr, 4500, kHome, kClassIn) +
                    record(kHome, kTypeSrv, 120, srv(445, kNas));
    EXPECT_TRUE(decode_dns(a, m));
    EXPECT_EQ(target_services(a, m, t, {}, {&smb, 1}), 1U);
    const bytes txt = bytes{12} + bytes{'m', 'o', 'd', 'e', 'l', '=', 'X', 's', 'e', 'r', 'v', 'e'};
    std::copy(txt.begin(), txt.end(), smb.txt.begin());
    smb.txt_length = txt.size();
    smb.txt_kept = true;
    t.services[0] = &smb;
    t.service_count = 1;
  }
};

TEST(Services, NamesAsTextAndReverseNames) {
  dns_name n;
  ASSERT_TRUE(decode_dns_name(kHome, 0, kHome.size(), n));
  EXPECT_EQ(text_of(n), "Home\\032NAS._smb._tcp.local");
  const bytes odd = bytes{5, 'a', '.', 'b', '"', '\n'} + kSmb;
  ASSERT_TRUE(decode_dns_name(odd, 0, odd.size(), n));
  EXPECT_EQ(text_of(n), "a\\.b\\034\\010._smb._tcp.local");
  EXPECT_FALSE(decode_dns_name(kHome, 0, kHome.size() - 1, n));  // (runs past the record's end)
  dns_name type;
  const struct {
    bytes instance;
    std::string type;  // "" for none
  } types[] = {
      {kHome, "_smb._tcp.local"},
      {bytes{1, 'x'} + labels("_ipp._udp.local"), "_ipp._udp.local"},
      {kSmb, ""},  // (a type is no instance)
      {bytes{1, 'x'} + labels("smb._tcp.local"), ""},
      {bytes{1, 'x'} + labels("_smb._sctp.local"), ""},
      {bytes{1, 'x'} + labels("_smb._tcp.example"), ""},
      {bytes{1, 'x'} + labels("_smb._tcp.local.example"), ""},
  };
  for (const auto& c : types) {
    ASSERT_TRUE(decode_dns_name(c.instance, 0, c.instance.size(), n));
    SCOPED_TRACE(text_of(n));
    EXPECT_EQ(service_type(n, type) ? text_of(type) : "", c.type);
  }
  EXPECT_EQ(text_of(reverse_name(kTarget4)), "20.2.0.192.in-addr.arpa");
  EXPECT_EQ(text_of(reverse_name(nas().v6[0])), "0.2.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
  EXPECT_EQ(text_of(services_meta_name()), "_services._dns-sd._udp.local");
}

// What the target's own announcement teaches of its services.
TEST(Services, LearntFromTheTargetsOwnAnnouncement) {
  const bytes ptr = record(kSmb, kTypePtr, 4500, kHome, kClassIn);
  const bytes txt = record(kHome, kTypeTxt, 4500, bytes{7, 'v', 'e', 'r', 's', '=', '1', '2'});
  const auto response = [](const bytes& records, std::uint16_t answers, std::uint16_t additional = 0) {
    bytes h = header(0, answers, 0, 0x8400);
    h[11] = static_cast<std::uint8_t>(additional);
    return h + records;
  };
  nas_with_service known;
  known.smb.port = 139;
  const struct {
    const char* name;
    bytes message;
    std::string learnt;  // "INSTANCE PORT TTL TXT-LENGTH" ("-": none kept), or ""
  } cases[] = {
      {"PTR, SRV and TXT, as zeroconf announces them",
       response(ptr + record(kHome, kTypeSrv, 120, srv(445, kNas)) + txt, 3), "Home\\032NAS._smb._tcp.local 445 4500 8"},
      {"the SRV and TXT as additional records, the host's name compressed",
       response(ptr + record(bytes{0xC0, 12 + 17 + 10}, kTypeSrv, 120, srv(445, bytes{3, 'n', 'a', 's', 0xC0, 12 + 10})) + txt,
                1, 2),
       "Home\\032NAS._smb._tcp.local 445 4500 8"},
      {"no SRV", response(ptr + txt, 2), ""},
      {"an SRV for another host", response(ptr + record(kHome, kTypeSrv, 120, srv(445, wire("desk.local"))), 2), ""},
      {"a goodbye", response(record(kSmb, kTypePtr, 0, kHome, kClassIn) + record(kHome, kTypeSrv, 0, srv(445, kNas)), 2),
       ""},
      {"a PTR to another type's instance",
       response(record(labels("_ssh._tcp.local"), kTypePtr, 4500, labels("x._smb._tcp.local"), kClassIn) +
                    record(labels("x._smb._tcp.local"), kTypeSrv, 120, srv(445, kNas)),
                2),
       ""},
      {"a TXT of 320 octets, as printers' are: kept", response(ptr + record(kHome, kTypeSrv, 120, srv(445, kNas)) +
                                                                 record(kHome, kTypeTxt, 4500, bytes(320, 'a')),
                                                             3),
       "Home\\032NAS._smb._tcp.local 445 4500 320"},
      {"a TXT of 400 octets: kept", response(ptr + record(kHome, kTypeSrv, 120, srv(445, kNas)) +
                                                  record(kHome, kTypeTxt, 4500, bytes(400, 'a')),
                                              3),
       "Home\\032NAS._smb._tcp.local 445 4500 400"},
      {"a TXT too long to keep", response(ptr + record(kHome, kTypeSrv, 120, srv(445, kNas)) +
                                              record(kHome, kTypeTxt, 4500, bytes(401, 'a')),
                                          3),
       "Home\\032NAS._smb._tcp.local 445 4500 -"},
      {"a TXT with no strings at all (as zeroconf writes one with no keys): kept",
       response(ptr + record(kHome, kTypeSrv, 120, srv(445, kNas)) + record(kHome, kTypeTxt, 4500, bytes{}), 3),
       "Home\\032NAS._smb._tcp.local 445 4500 0"},
      {"no TXT", response(ptr + record(kHome, kTypeSrv, 120, srv(445, kNas)), 2),
       "Home\\032NAS._smb._tcp.local 445 4500 -"},
      {"an SRV alone for one held: its new port, the PTR's life and the TXT kept",
       response(record(kHome, kTypeSrv, 120, srv(8445, kNas)), 1), "Home\\032NAS._smb._tcp.local 8445 4500 13"},
      {"a query", header(0, 2) + ptr + record(kHome, kTypeSrv, 120, srv(445, kNas)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_TRUE(decode_dns(c.message, m));
    std::array<dns_service, kMaxServices> out{};
    const std::size_t n = target_services(c.message, m, nas(), {&known.smb, 1}, out);
    std::array<char, 300> learnt{};
    if (n != 0)
      (void)std::snprintf(learnt.data(), learnt.size(), "%s %u %u %s", text_of(out[0].instance).c_str(),
                          static_cast<unsigned>(out[0].port), static_cast<unsigned>(out[0].ttl),
                          out[0].txt_kept ? std::to_string(out[0].txt_length).c_str() : "-");
    EXPECT_EQ(learnt.data(), c.learnt);
  }
}

TEST(Services, AnsweredAsABrowserAsks) {
  const nas_with_service nas_smb;
  const bytes meta = labels("_services._dns-sd._udp.local");
  const struct {
    const char* name;
    bytes query;
    std::uint16_t port;
    names_to to;
    bool shared;
    std::string answer;
  } cases[] = {
      {"the type's PTR: shared, the rest as additional records", header(1) + question(kSmb, kTypePtr), 5353,
       names_to::group, true,
       "id 0 q 0: PTR 4500 >Home\\032NAS._smb._tcp.local +SRV 120 >nas.local:445 +TXT 4500 +A 120 +AAAA 120"},
      {"QU", header(1) + question(kSmb, kTypePtr, kClassIn | kClassTopBit), 5353, names_to::asker, true,
       "id 0 q 0: PTR 4500 >Home\\032NAS._smb._tcp.local +SRV 120 >nas.local:445 +TXT 4500 +A 120 +AAAA 120"},
      {"the types", header(1) + question(meta, kTypePtr), 5353, names_to::group, true, "id 0 q 0: PTR 4500 >_smb._tcp.local"},
      {"the SRV: unique, its host's addresses after it", header(1) + question(kHome, kTypeSrv), 5353, names_to::group,
       false, "id 0 q 0: SRV 120 >nas.local:445 +A 120 +AAAA 120"},
      {"the TXT", header(1) + question(kHome, kTypeTxt), 5353, names_to::group, false, "id 0 q 0: TXT 4500"},
      {"ANY for the instance", header(1) + question(kHome, kTypeAny), 5353, names_to::group, false,
       "id 0 q 0: SRV 120 >nas.local:445 TXT 4500 +A 120 +AAAA 120"},
      {"the PTR known with half its life left", header(1, 1) + question(kSmb, kTypePtr) +
                                                    record(bytes{0xC0, 12}, kTypePtr, 2250, kHome, kClassIn),
       5353, names_to::nobody, false, ""},
      {"another instance's PTR known", header(1, 1) + question(kSmb, kTypePtr) +
                                          record(bytes{0xC0, 12}, kTypePtr, 4500, bytes{1, 'x', 0xC0, 12}, kClassIn),
       5353, names_to::group, true,
       "id 0 q 0: PTR 4500 >Home\\032NAS._smb._tcp.local +SRV 120 >nas.local:445 +TXT 4500 +A 120 +AAAA 120"},
      {"a legacy resolver: its question, short lives", header(1, 0, 0, 0, 9) + question(kSmb, kTypePtr), 40000,
       names_to::legacy, true,
       "id 9 q 1: PTR 10 >Home\\032NAS._smb._tcp.local +SRV 10 >nas.local:445 +TXT 10 +A 10 +AAAA 10"},
      {"its IPv4 address's name", header(1) + question(wire("20.2.0.192.in-addr.arpa"), kTypePtr), 5353,
       names_to::group, false, "id 0 q 0: PTR 120 >nas.local"},
      {"its IPv6 address's name",
       header(1) + question(wire("0.2.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"), kTypePtr),
       5353, names_to::group, false, "id 0 q 0: PTR 120 >nas.local"},
      {"another address's name", header(1) + question(wire("99.2.0.192.in-addr.arpa"), kTypePtr), 5353,
       names_to::nobody, false, ""},
      {"another type", header(1) + question(labels("_ipp._tcp.local"), kTypePtr), 5353, names_to::nobody, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_TRUE(decode_dns(c.query, m));
    std::array<std::uint8_t, 1500> out{};
    const names_reply r = answer_names(m, c.query, c.port, nas_smb.t, out);
    EXPECT_EQ(r.to, c.to);
    if (r.to == names_to::nobody)
      continue;
    EXPECT_EQ(r.shared, c.shared);
    EXPECT_LE(r.length, c.query.size() * kAnswerFactor);
    EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(r.length))), c.answer);
  }
  // The announcement: addresses, reverse names, then the service.
  std::array<std::uint8_t, 1500> out{};
  const std::size_t n = announce_names(nas_smb.t, out);
  EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(n))),
            "id 0 q 0: A 120 AAAA 120 PTR 120 >nas.local PTR 120 >nas.local PTR 4500 >Home\\032NAS._smb._tcp.local "
            "SRV 120 >nas.local:445 TXT 4500 PTR 4500 >_smb._tcp.local");
  // With no TXT kept (none heard, or one too long), none is served: not
  // an empty one, which with the cache-flush bit would flush the
  // machine's own from every cache.
  nas_with_service bare;
  bare.smb.txt_length = 0;
  bare.smb.txt_kept = false;
  dns_message m;
  const bytes asks_txt = header(1) + question(kHome, kTypeTxt);
  ASSERT_TRUE(decode_dns(asks_txt, m));
  EXPECT_EQ(answer_names(m, asks_txt, 5353, bare.t, out).to, names_to::nobody);
  const bytes browse = header(1) + question(kSmb, kTypePtr);
  ASSERT_TRUE(decode_dns(browse, m));
  const names_reply r = answer_names(m, browse, 5353, bare.t, out);
  EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(r.length))),
            "id 0 q 0: PTR 4500 >Home\\032NAS._smb._tcp.local +SRV 120 >nas.local:445 +A 120 +AAAA 120");
  const std::size_t b = announce_names(bare.t, out);
  EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(b))).find("TXT"), std::string::npos);
}

TEST(Services, AnotherCardsClaim) {
  const nas_with_service nas_smb;
  const std::array<const dns_service*, 1> held = {&nas_smb.smb};
  const struct {
    const char* name;
    bytes message;
    int claimed;
  } cases[] = {
      {"its SRV with another port", header(0, 1, 0, 0x8400) + record(kHome, kTypeSrv, 120, srv(446, kNas)), 0},
      {"its SRV with another host", header(0, 1, 0, 0x8400) + record(kHome, kTypeSrv, 120, srv(445, wire("x.local"))),
       0},
      {"the same SRV (a cache's)", header(0, 1, 0, 0x8400) + record(kHome, kTypeSrv, 120, srv(445, kNas)), -1},
      {"a goodbye", header(0, 1, 0, 0x8400) + record(kHome, kTypeSrv, 0, srv(446, kNas)), -1},
      {"a probe for it", header(1, 0, 1) + question(kHome, kTypeAny) + record(bytes{0xC0, 12}, kTypeSrv, 120, srv(1, kNas)),
       0},
      {"a query for it", header(1) + question(kHome, kTypeAny), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    ASSERT_TRUE(decode_dns(c.message, m));
    EXPECT_EQ(contested_service(c.message, m, held), c.claimed);
  }
}

// Learnt into a slot, answered for asleep alone, a claimed one no more,
// and shown.
TEST(Services, HeldShownAndClaimed) {
  static relay_policy policy;  // (large)
  static standin_table table;
  adopt_nas(policy, table);
  const nas_with_service nas_smb;
  std::array<bool, 1> fresh{};
  learn_services(table, 0, {&nas_smb.smb, 1}, 1000, fresh);
  EXPECT_TRUE(fresh[0]);
  learn_services(table, 0, {&nas_smb.smb, 1}, 1500, fresh);
  EXPECT_FALSE(fresh[0]);  // (said once)
  // Announced again on another port: new (said again), held on that port,
  // shown so; then back.
  for (const std::uint16_t port : {std::uint16_t{8445}, std::uint16_t{445}}) {
    dns_service moved = nas_smb.smb;
    moved.port = port;
    learn_services(table, 0, {&moved, 1}, 1500, fresh);
    EXPECT_TRUE(fresh[0]) << port;
    const target_names held = held_names(table, policy, 0, 1500);
    ASSERT_EQ(held.service_count, 1U);
    EXPECT_EQ(held.services[0]->port, port);
    const standin_status moved_st = status_of(table.slots[0], policy.targets[0], 1500, 1800000000000);
    EXPECT_EQ(moved_st.service_port[0], port);
  }
  EXPECT_EQ(held_names(table, policy, 0, 2000).service_count, 1U);
  EXPECT_EQ(standin_names(table, policy, 0, 2000).service_count, 0U);
  table.slots[0].phase = standin_phase::asleep;
  EXPECT_EQ(standin_names(table, policy, 0, 2000).service_count, 1U);
  EXPECT_TRUE(yield_service(table, 0, 0, {0x02, 0, 0, 0, 0, 0x66}, 2000));
  EXPECT_FALSE(yield_service(table, 0, 0, {0x02, 0, 0, 0, 0, 0x66}, 2000));
  EXPECT_EQ(standin_names(table, policy, 0, 2000).service_count, 0U);
  const standin_status st = status_of(table.slots[0], policy.targets[0], 2000, 1800000000000);
  std::array<char, 2048> line{};
  text_writer w{line.data(), line.data() + line.size()};
  format_state_line(w, st);
  const std::string written(line.data(), static_cast<std::size_t>(w.at - line.data()));
  EXPECT_NE(written.find(" claimed-unlisted-learnt-service=Home\\032NAS._smb._tcp.local:445"), std::string::npos)
      << written;
  standin_status back;
  ASSERT_TRUE(parse_state_line(written, back));
  for (const bool json : {false, true}) {
    text_writer v{line.data(), line.data() + line.size()};
    format_status(v, back, json);
    const std::string shown(line.data(), static_cast<std::size_t>(v.at - line.data()));
    EXPECT_NE(shown.find(json ? R"("services":[{"name":"Home\\032NAS._smb._tcp.local","port":445,"from":"learnt",)"
                                R"("listed":false,"claimed":true}])"
                              : "; services Home\\032NAS._smb._tcp.local on 445 (learnt, not among its ports, "
                                "claimed by another card)"),
              std::string::npos)
        << shown;
  }
  for (const char* bad : {" learnt-service=x:0", " learnt-service=x", " learnt-service=:22", " odd-learnt-service=x:22",
                          " learnt-service=x:65536"})
    EXPECT_FALSE(parse_state_line(written + bad, back)) << bad;
  // Held two days after it was last announced (at 1500 ms), written out
  // as numbers; forgotten after.
  for (const std::int64_t held_at : {3601500LL, 169201500LL, 172801500LL})
    EXPECT_EQ(held_names(table, policy, 0, held_at).service_count, 1U) << held_at;
  EXPECT_EQ(held_names(table, policy, 0, 172801501LL).service_count, 0U);
}

// A new learnt record takes a free place, one forgotten, or else the
// one announced longest ago, but never one the machine announced since
// it last woke: a burst of forged ones pushes out none of those (it is
// not learnt itself then).  Names and services alike.
TEST(Names, ANewRecordPushesOutNoneAnnouncedSinceTheMachineWoke) {
  const auto announced = [](const std::string& name) {
    announced_name a;
    std::copy(name.begin(), name.end(), a.name.begin());
    a.ttl = 120;
    return a;
  };
  const auto service = [](const std::string& instance) {
    dns_service v;
    const bytes b = labels(instance);
    std::copy(b.begin(), b.end(), v.instance.octets.begin());
    v.instance.length = b.size();
    v.port = 445;
    return v;
  };
  const std::int64_t kForgotten = 1000 + kLearntMs + 1;
  const struct {
    const char* name;
    std::vector<std::int64_t> held;  // a.local (and a's service) on, each announced then
    std::int64_t woke;               // found awake since (INT64_MAX: not found awake)
    std::int64_t now;
    bool learnt;
    std::string names;  // the learnt ones held after, in their places
  } rows[] = {
      {"a free place", {1000, 2000, 3000}, 500, 4000, true, "a b c e"},
      {"all held, none announced since it woke: the oldest gives way", {1000, 2000, 3000, 4000}, 5000, 6000,
       true, "e b c d"},
      {"the two announced before it woke give way, the older first", {2000, 1000, 6000, 7000}, 5000, 8000, true,
       "a e c d"},
      {"all announced since it woke: none gives way, not learnt", {1000, 2000, 3000, 4000}, 500, 6000, false,
       "a b c d"},
      {"all announced since it woke, one of them forgotten: its place", {1000, 2000, 3000, 4000}, 500,
       kForgotten, true, "e b c d"},
      {"not found awake: the oldest gives way", {1000, 2000, 3000, 4000}, INT64_MAX, 6000, true, "e b c d"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    static relay_policy policy;  // (large)
    static standin_table table;
    table.slots[0] = standin_slot{};  // (each row from nothing)
    adopt_nas(policy, table);
    standin_slot& slot = table.slots[0];
    std::array<bool, 1> fresh{};
    for (std::size_t k = 0; k < r.held.size(); ++k) {
      const std::string label(1, static_cast<char>('a' + k));
      const announced_name n = announced(label + ".local");
      ASSERT_TRUE(learn_names(table, policy, 0, {&n, 1}, r.held[k]));
      const dns_service v = service(label + "._smb._tcp.local");
      learn_services(table, 0, {&v, 1}, r.held[k], fresh);
      ASSERT_TRUE(fresh[0]);
    }
    slot.shown = r.woke == INT64_MAX ? standin_phase::probing : standin_phase::awake;
    slot.since_ms = r.woke == INT64_MAX ? 0 : r.woke;
    const announced_name e = announced("e.local");
    EXPECT_EQ(learn_names(table, policy, 0, {&e, 1}, r.now), r.learnt);
    const dns_service v = service("e._smb._tcp.local");
    learn_services(table, 0, {&v, 1}, r.now, fresh);
    EXPECT_EQ(fresh[0], r.learnt);
    std::string names;
    std::string services;
    for (std::size_t k = 0; k < kMaxNames; ++k) {
      if (slot.learnt_names[k].name[0] != '\0' && r.now - slot.learnt_names_ms[k] <= kLearntMs)
        names += std::string(names.empty() ? "" : " ") + slot.learnt_names[k].name.data()[0];
      if (slot.learnt_services[k].instance.length != 0 && r.now - slot.learnt_services_ms[k] <= kLearntMs)
        services += std::string(services.empty() ? "" : " ") + text_of(slot.learnt_services[k].instance)[0];
    }
    EXPECT_EQ(names, r.names);
    EXPECT_EQ(services, r.names);
  }
}

// A name's answers carry the addresses the policy writes and those the
// machine itself gives its names, not those learnt from its traffic
// alone (a link-local one, say), which are stood in for all the same;
// the answers come from its link-local address.
TEST(Names, AnsweredWithTheAddressesItsNamesStandFor) {
  static relay_policy policy;  // (large)
  static standin_table table;
  config_error err;
  ASSERT_TRUE(parse_policy("target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20,2001:db8:1::20 ports 22 "
                           "names nas.local\n",
                           "", "/etc/ethers", policy, err));
  standin_adopt(table, policy, 0);
  standin_slot& slot = table.slots[0];
  const auto v6 = [](const char* text) {
    ip_address a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
    return a;
  };
  ASSERT_TRUE(learn_address6(slot.v6, v6("fe80::ff:fe00:20"), 0));
  ASSERT_TRUE(learn_address6(slot.v6, v6("2001:db8:1::99"), 0));
  slot.phase = standin_phase::asleep;
  const bytes asks = header(1) + question(kNas, kTypeAaaa);
  const auto answered = [&asks](std::int64_t at) {
    dns_message m;
    EXPECT_TRUE(decode_dns(asks, m));
    const target_names t = standin_names(table, policy, 0, at);
    std::array<std::uint8_t, 1500> out{};
    const names_reply r = answer_names(m, asks, 5353, t, out);
    dns_message d;
    EXPECT_TRUE(decode_dns({out.data(), r.length}, d));
    std::string s;
    for (std::size_t i = 0; i < d.record_count; ++i) {
      std::array<char, INET6_ADDRSTRLEN> text{};
      if (d.records[i].type == kTypeAaaa && d.records[i].data_length == 16)
        s += std::string(s.empty() ? "" : " ") + inet_ntop(AF_INET6, d.records[i].data.data(), text.data(), text.size());
    }
    std::array<char, INET6_ADDRSTRLEN> from{};
    return s + " from " + (t.has_link_local6 ? inet_ntop(AF_INET6, t.link_local6.data(), from.data(), from.size()) : "-");
  };
  EXPECT_EQ(answered(1000), "2001:db8:1::20 from fe80::ff:fe00:20");
  // Learnt from its traffic: still stood in for (neighbour discovery).
  for (const char* a : {"fe80::ff:fe00:20", "2001:db8:1::99"}) {
    const address6_entry* e = find_address6(slot.v6, v6(a), 1000);
    ASSERT_NE(e, nullptr) << a;
    EXPECT_TRUE(standing_in6(slot, *e, 1000)) << a;
  }
  // The machine's own announcement gives 2001:db8:1::99 to nas.local
  // (another name's address, a goodbye and an address it does not hold
  // give nothing): answered too from then, for two days.
  const auto aaaa = [&v6](const bytes& name, std::uint32_t ttl, const char* text) {
    const ip_address a = v6(text);
    return record(name, kTypeAaaa, ttl, bytes(a.begin(), a.end()));
  };
  const bytes announcement = header(0, 4, 0, 0x8400) + aaaa(kNas, 120, "2001:db8:1::99") +
                             aaaa(wire("other.local"), 120, "fe80::ff:fe00:20") + aaaa(kNas, 0, "fe80::ff:fe00:20") +
                             aaaa(kNas, 120, "2001:db8:1::77");
  dns_message m;
  ASSERT_TRUE(decode_dns(announcement, m));
  std::array<ip_address, kMaxNameAddresses6> named{};
  const std::size_t n = addresses_announced(m, held_names(table, policy, 0, 2000), named);
  ASSERT_EQ(n, 2U);  // (::99 and ::77: the second not held, so it names nothing)
  learn_named_addresses(table, 0, {named.data(), n}, 2000);
  EXPECT_EQ(answered(2000), "2001:db8:1::20 2001:db8:1::99 from fe80::ff:fe00:20");
  // Its traffic keeps both addresses; what its names stand for lasts two
  // days from the announcement.
  (void)learn_address6(slot.v6, v6("fe80::ff:fe00:20"), kLearntMs);
  (void)learn_address6(slot.v6, v6("2001:db8:1::99"), kLearntMs);
  EXPECT_EQ(answered(2000 + kLearntMs), "2001:db8:1::20 2001:db8:1::99 from fe80::ff:fe00:20");
  EXPECT_EQ(answered(2001 + kLearntMs), "2001:db8:1::20 from fe80::ff:fe00:20");
}

}  // namespace
