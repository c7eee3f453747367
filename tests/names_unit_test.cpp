// SPDX-License-Identifier: MIT
// Wake on demand's names: multicast DNS messages as the stand-in reads
// them (every length checked, names through backward pointers only),
// the answers it gives for a sleeping target's names, the claims of
// other cards, and the datagrams they travel in.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/octets.hpp"
#include "relay/standin/dns.hpp"
#include "relay/standin/frame.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/state.hpp"
#include "relay/standin/status.hpp"
#include "relay/standin/udp.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// The left operand is taken by value, so a chain of additions grows a copy and constants such as
// kNas stay as they were. Messages are put together from left to right, so an offset is the size
// of what stands before it: the first question's name begins at 12, right after the header, which
// is why so many names below are the pointer {0xC0, 12}.
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The name's buffer is larger than the name, so just its first length octets are copied.
// "nas.local" gives 3 n a s 5 l o c a l 0: eleven octets, the closing zero counted.
bytes wire(const std::string& text) {
  dns_name n;
  EXPECT_TRUE(dns_name_of(text, n)) << text;
  return bytes(n.octets.begin(), n.octets.begin() + static_cast<long>(n.length));
}

// Network order: the first octet takes the highest shift. be(0x8400, 2) shifts by 8 and then by 0,
// giving 84 00; whatever of v does not fit into n octets is cut off at the top.
bytes be(std::uint32_t v, std::size_t n) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  return b;
}

// A header: id, flags, then the four counts.
bytes header(std::uint16_t questions, std::uint16_t answers = 0, std::uint16_t authority = 0,
             std::uint16_t flags = 0, std::uint16_t id = 0) {
  // On the wire the id and the flags come before the counts, though as parameters they come last
  // so that most calls can leave them out. The fourth count is written as zero, so no message
  // built here announces additional records. Twelve octets in all.
  return be(id, 2) + be(flags, 2) + be(questions, 2) + be(answers, 2) + be(authority, 2) + be(0, 2);
}

// Four octets after the name. The top bit of qclass is the asker's wish for a unicast answer (QU),
// so a case asks for it with kClassIn | kClassTopBit.
bytes question(const bytes& name, std::uint16_t type = kTypeA, std::uint16_t qclass = kClassIn) {
  return name + be(type, 2) + be(qclass, 2);
}

// The length field is taken from data, so a record built here is consistent in itself; a case with
// a lying length has to write its octets by hand. By default the class carries the top bit, which
// in a record means cache-flush and not QU.
bytes record(const bytes& name, std::uint16_t type, std::uint32_t ttl, const bytes& data,
             std::uint16_t rclass = kClassIn | kClassTopBit) {
  return name + be(type, 2) + be(rclass, 2) + be(ttl, 4) + be(static_cast<std::uint32_t>(data.size()), 2) + data;
}

// Eleven octets, a size the offsets in the tests rest on. The address below it is the one nas()
// holds and the one in the policy text of the learning test; change one and the known-answer,
// claim and learning cases no longer speak of the same target.
const bytes kNas = wire("nas.local");
const bytes kTarget4 = {192, 0, 2, 20};

// The string ends at the first zero octet of the buffer, which starts out all zeros.
std::string text_of(const dns_name& n) {
  std::array<char, 256> t{};
  dns_name_text(n, t);
  return t.data();
}

// The table covers whole messages, accepted and refused; the part after it looks into the fields
// of a single message that holds both a question and a record.
TEST(Dns, ReadsAsWrittenAndRefusesWhatRunsPastItsEnd) {
  // The first question spells the name out, the other 999 point back at it with six octets each.
  // The message is valid to its end, so it tests the cap on what is kept and not a refusal.
  bytes thousand = header(1000) + question(kNas);
  for (int i = 1; i < 1000; ++i)
    thousand = thousand + bytes{0xC0, 12} + be(kTypeA, 2) + be(kClassIn, 2);
  // Five labels of 63 octets, each as long as a label may be, make 5 * 64 + 1 = 321 octets. Only
  // the total breaks a rule, so the case cannot pass because of the label check.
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
      {"its name in capitals", header(1) + question(bytes{3, 'N', 'A', 'S', 5, 'L', 'o', 'c', 'a', 'l', 0}), true, 1,
       "nas.local"},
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
  // An ASSERT that fails here leaves the whole test, so the cases after it do not run; the trace
  // names the one that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dns_message m;
    // Refusal is for the message as a whole: one bad name or one count too high and nothing of it
    // is used, which is why the refused cases carry 0 and an empty name.
    ASSERT_EQ(decode_dns(c.message, m), c.read);
    if (!c.read)
      continue;
    // This counts the questions kept, not the number in the header: the message with a thousand
    // gives kMaxQuestions and is still read.
    EXPECT_EQ(m.question_count, c.questions);
    EXPECT_EQ(text_of(m.questions[0].name), c.first);
  }
  // A known answer's address, the QU bit apart from the class.
  dns_message m;
  // The record's name is a pointer to the question's, so this also shows that names in records are
  // followed in the same way as names in questions.
  ASSERT_TRUE(decode_dns(header(1, 1, 0, 0, 7) + question(kNas, kTypeA, kClassIn | kClassTopBit) +
                             record(bytes{0xC0, 12}, kTypeA, 100, kTarget4),
                         m));
  // The class on the wire is 0x8001. The decoder takes the top bit out into unicast and leaves
  // plain 1 in qclass; code that compares classes need not mask it again.
  EXPECT_TRUE(m.questions[0].unicast);
  EXPECT_EQ(m.questions[0].qclass, kClassIn);
  ASSERT_EQ(m.record_count, 1U);
  EXPECT_EQ(m.answer_count, 1U);
  EXPECT_EQ(m.records[0].ttl, 100U);
  EXPECT_EQ(text_of(m.records[0].name), "nas.local");
  // Four octets are compared because that is the length of an A record's data; the range for it
  // must not reach further than the data does.
  EXPECT_EQ(bytes(m.records[0].data.begin(), m.records[0].data.begin() + 4), kTarget4);
}

// nas.local at 192.0.2.20 and 2001:db8::20.
target_names nas() {
  // Every call builds a fresh set, so a test may change its copy (more addresses, another life)
  // without touching the other cases.
  target_names t;
  EXPECT_TRUE(dns_name_of("nas.local", t.names[0]));
  // This life is the 120 in the expected summaries, and the figure against which a known answer
  // counts as fresh or stale.
  t.ttl[0] = kNameTtl;
  t.count = 1;
  t.has_v4 = true;
  t.v4 = {192, 0, 2, 20};
  (void)inet_pton(AF_INET6, "2001:db8::20", t.v6[0].data());
  // Tells how many of the v6 slots are in use; with it at 1, an AAAA or ANY question yields one
  // AAAA record.
  t.v6_count = 1;
  return t;
}

// The answer's records as "TYPE CLASS TTL" each, after its header's id
// and counts.
std::string summary(const bytes& m) {
  // The answer is read with the same decoder as a query, so an answer with a wrong count or length
  // shows up as "unreadable" and fails the comparison.
  dns_message d;
  if (!decode_dns(m, d))
    return "unreadable";
  std::array<char, 512> s{};
  // snprintf returns what it would have written, so at can pass the end of the buffer. The loop's
  // condition checks for that, and for a negative result, before the next write; without it the
  // remaining size would wrap around.
  int at = std::snprintf(s.data(), s.size(), "id %u q %zu:", static_cast<unsigned>(d.id), d.question_count);
  for (std::size_t i = 0; i < d.record_count && at > 0 && static_cast<std::size_t>(at) < s.size(); ++i)
    at += std::snprintf(s.data() + at, s.size() - static_cast<std::size_t>(at), " %s %u",
                        d.records[i].type == kTypeA ? "A" : "AAAA", static_cast<unsigned>(d.records[i].ttl));
  // Anything that is not an A is shown as AAAA, so the text suits answers made of these two types.
  // For ANY on nas.local it reads "id 0 q 0: A 120 AAAA 120".
  return s.data();
}

// Where an answer goes is settled by the asker's port and the QU bit; what goes into it by type,
// class and the answers the asker already knows.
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
    // All the queries must decode, those that get no answer too: it is answer_names that turns
    // them down, not the decoder.
    ASSERT_TRUE(decode_dns(c.query, m));
    std::array<std::uint8_t, 1500> out{};
    // The query's size is passed along with the decoded message because the length of the answer
    // is bounded by it.
    const names_reply r = answer_names(m, c.query.size(), c.port, nas(), out);
    EXPECT_EQ(r.to, c.to);
    // With nobody to send to, neither the length nor the buffer is looked at.
    if (r.to == names_to::nobody)
      continue;
    EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(r.length))), c.answer);
    // (The flags: a response, authoritative; the cache-flush bit on a
    // multicast answer's records, none on a legacy resolver's.)
    EXPECT_EQ(be16(out.data() + 2), 0x8400);
    // Finds the class of the first record: past the header, past the repeated question if there is
    // one (name, type, class), then past the record's own name and type. That is 12 + 11 + 2 = 25
    // for multicast and 12 + 15 + 11 + 2 = 40 for a legacy resolver. It counts on the first
    // record's name being written out in full and not as a pointer.
    const std::size_t first_class = 12 + (c.to == names_to::legacy ? kNas.size() + 4 : 0) + kNas.size() + 2;
    EXPECT_EQ(be16(out.data() + first_class), c.to == names_to::legacy ? kClassIn : kClassIn | kClassTopBit);
  }
  // Never more than kAnswerFactor times the query: eight addresses for
  // the name, asked for all at once by a query of 27 octets.
  target_names many = nas();
  // Fills every slot, the first included, with 2001:db8::1 and upwards, so that the addresses all
  // differ.
  for (std::size_t k = 0; k < many.v6.size(); ++k)
    many.v6[k] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(k + 1)};
  many.v6_count = many.v6.size();
  const bytes any = header(1) + question(kNas, kTypeAny);
  dns_message m;
  ASSERT_TRUE(decode_dns(any, m));
  std::array<std::uint8_t, 1500> out{};
  const names_reply r = answer_names(m, any.size(), 5353, many, out);
  // The bound alone would also hold for an empty answer, so the summary after it pins down what is
  // still sent: the A and four of the eight AAAA. The records beyond the bound are left out whole,
  // since the answer still decodes.
  EXPECT_LE(r.length, any.size() * kAnswerFactor);
  EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(r.length))),
            "id 0 q 0: A 120 AAAA 120 AAAA 120 AAAA 120 AAAA 120");
  // A name learnt with the life its target gave it: answered with that
  // life (a legacy resolver's still short).
  target_names learnt = nas();
  // The life belongs to the name and not to the record type, so it replaces the 120 on all records
  // of this name.
  learnt.ttl[0] = 4500;
  // The braces with the type spelled out keep both list elements std::uint16_t. 5353 is a
  // multicast DNS peer and gets 4500, 40000 a legacy resolver and gets 10.
  for (const std::uint16_t port : {std::uint16_t{5353}, std::uint16_t{40000}}) {
    const bytes q = header(1) + question(kNas);
    ASSERT_TRUE(decode_dns(q, m));
    const names_reply l = answer_names(m, q.size(), port, learnt, out);
    EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(l.length))),
              port == 5353 ? "id 0 q 0: A 4500" : "id 0 q 1: A 10");
  }
  // The announcement: every record, to the group.
  const std::size_t n = announce_names(nas(), out);
  EXPECT_EQ(summary(bytes(out.begin(), out.begin() + static_cast<long>(n))), "id 0 q 0: A 120 AAAA 120");
}

// LLMNR, as a Windows client asks for a single label: "nas" for
// nas.local, its id and question back, 30 s lives, no AA bit.
TEST(Names, LlmnrForTheNamesFirstLabel) {
  // LLMNR asks for the bare label, without .local; it is compared with the first label of the
  // target's name.
  const bytes label = {3, 'n', 'a', 's', 0};
  // The label must match at its full length, in either case of letters: "na" and "nasx" are both
  // turned down. A query must hold exactly one question and no answer; anything else gets silence
  // and not an error reply. The id comes back as sent, 0x4242 being 16962.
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
    // A length of 0 means that nothing is to be sent; the table writes that as an empty answer.
    const std::size_t n = answer_llmnr(m, c.query.size(), nas(), out);
    EXPECT_EQ(n == 0 ? std::string() : summary(bytes(out.begin(), out.begin() + static_cast<long>(n))), c.answer);
    // 0x8000 is the response bit alone, whereas multicast DNS answers above carry 0x8400 with the
    // authoritative bit. There are no flags to read when nothing was written.
    if (n != 0) {
      EXPECT_EQ(be16(out.data() + 2), 0x8000);
    }
  }
}

TEST(Names, AnotherCardsClaim) {
  // claimed is the index of the name in the target's list, 0 for nas.local here, and -1 for no
  // claim. The target's own address is no claim, since it may be its own announcement, nor is a
  // TTL of 0, which withdraws a record. A probe is a query whose proposed records stand in the
  // authority section, hence header(1, 0, 1).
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
    EXPECT_EQ(claimed_name(m, nas()), c.claimed);
  }
}

// A datagram as the relay sends it reads back as one it hears, over
// either family; one octet changed, or another port, and it is none.
TEST(Names, DatagramsBuiltAndRead) {
  // A whole query of 27 octets, though reading the frame back depends on addresses, ports and
  // checksum.
  const bytes payload = header(1) + question(kNas);
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    udp_fields u;
    u.v6 = v6;
    u.to = {0x01, 0x00, 0x5E, 0, 0, 0xFB};
    u.from = {0x02, 0, 0, 0, 0, 0x30};
    if (v6) {
      (void)inet_pton(AF_INET6, "fe80::30", u.source.data());
      (void)inet_pton(AF_INET6, "ff02::fb", u.dest.data());
    } else {
      // IPv4 addresses are kept in the 16-octet mapped form, so that source and dest have one type
      // for both families and can be compared directly.
      u.source = mapped_v4({192, 0, 2, 30});
      u.dest = mapped_v4({224, 0, 0, 251});
    }
    u.source_port = 5353;
    u.dest_port = 5353;
    std::array<std::uint8_t, 1518> frame{};
    const std::size_t n = build_udp(frame, u, payload);
    // Ethernet, IP and UDP headers and then the payload: 14 + 20 + 8 + 27 = 69 octets over IPv4
    // and 89 over IPv6.
    ASSERT_EQ(n, 14 + (v6 ? 40U : 20U) + 8 + payload.size());
    // The span ends at n and not at the end of the array, so the zeros behind the frame are not
    // taken for part of it.
    const segment_frame f = decode_segment_frame({frame.data(), n});
    ASSERT_EQ(f.kind, link_kind::mdns);
    EXPECT_EQ(f.hop_limit, 255);
    EXPECT_EQ(f.source_ip, u.source);
    EXPECT_EQ(f.source_port, 5353);
    // An ASSERT, because the ranges compared next are built from this length and position.
    ASSERT_EQ(f.payload_length, payload.size());
    EXPECT_EQ(bytes(frame.begin() + static_cast<long>(f.payload_at),
                    frame.begin() + static_cast<long>(f.payload_at + f.payload_length)),
              payload);
    // The last octet belongs to the payload, so changing one bit of it leaves all headers valid
    // and only the UDP checksum wrong. The work is done on a copy to keep the good frame.
    std::array<std::uint8_t, 1518> changed = frame;
    changed[n - 1] ^= 1;
    EXPECT_EQ(decode_segment_frame({changed.data(), n}).kind, link_kind::other);
    // (Sent from its host with the checksum still the card's to fill in.)
    EXPECT_EQ(decode_segment_frame({changed.data(), n}, 0, true).kind, link_kind::mdns);
    // The frame is built anew, so its checksum fits the new port; the port alone makes it other.
    u.dest_port = 5354;
    const std::size_t m = build_udp(frame, u, payload);
    EXPECT_EQ(decode_segment_frame({frame.data(), m}).kind, link_kind::other);
  }
}

// What a target's own announcements teach, and what the relay then
// answers for and shows: nas.local is written, the rest learnt.
TEST(Names, LearntFromTheTargetsOwnAnnouncements) {
  static relay_policy policy;  // (large)
  config_error e;
  // The ethers text may be empty because the target is given by its address. The names word makes
  // nas.local a written name, which the learnt ones are later told apart from.
  ASSERT_TRUE(parse_policy("target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22 names nas.local\n",
                           "", "/etc/ethers", policy, e));
  static standin_table table;
  // The table takes its slots from the policy, so this must come before any call with target
  // number 0.
  standin_adopt(table, policy, 0);
  // 0x8400 marks a response; the same kind of record under flags of 0 is the query case, from
  // which nothing is taken.
  const auto response = [](const bytes& records, std::uint16_t count) {
    return header(0, count, 0, 0x8400) + records;
  };
  // The rows share one table and their order matters: desk.local is new in the first row and
  // already known in the second. Announced and learnt are separate answers: nas.local is announced
  // but, being written, never becomes a learnt name.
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
    // Passing on the n names found, possibly none, must report false when nothing is new. All
    // learning is stamped 1000, the moment from which the last check counts.
    EXPECT_EQ(learn_names(table, policy, 0, {names.data(), n}, 1000), c.learnt);
  }
  // Held awake and asleep; answered for only asleep, and a claimed one
  // no more.
  const target_names held = held_names(table, policy, 0, 2000);
  // Written names come first and learnt ones after them, so index 1 is desk.local.
  ASSERT_EQ(held.count, 2U);
  EXPECT_EQ(text_of(held.names[1]), "desk.local");
  // The target has not been marked asleep yet, so the relay must stay silent for it and leave the
  // answering to the target itself.
  EXPECT_EQ(standin_names(table, policy, 0, 2000).count, 0U);
  table.slots[0].phase = standin_phase::asleep;
  EXPECT_EQ(standin_names(table, policy, 0, 2000).count, 2U);
  // The claim goes by the entry that held keeps for the name, not by its place in the list. The
  // first claim changes the table and returns true; the same card again changes nothing and
  // returns false.
  EXPECT_TRUE(claim_name(table, 0, held.held[1], {0x02, 0, 0, 0, 0, 0x66}));
  EXPECT_FALSE(claim_name(table, 0, held.held[1], {0x02, 0, 0, 0, 0, 0x66}));
  const target_names answered = standin_names(table, policy, 0, 2000);
  ASSERT_EQ(answered.count, 1U);
  EXPECT_EQ(text_of(answered.names[0]), "nas.local");
  // --status: each name, whence, and the claim; the state line reads back.
  const standin_status st = status_of(table.slots[0], policy.targets[0], 2000, 1800000000);
  std::array<char, 2048> line{};
  text_writer w{line.data(), line.data() + line.size()};
  format_state_line(w, st);
  // The length comes from how far the writer has moved, so no closing zero is needed. The copy
  // also lets the same buffer serve for the second writer below.
  const std::string written(line.data(), static_cast<std::size_t>(w.at - line.data()));
  EXPECT_NE(written.find(" written-name=nas.local claimed-learnt-name=desk.local"), std::string::npos) << written;
  standin_status back;
  // The text shown to people is made from what was read back and not from st, so a name or claim
  // lost in the state line would show up there.
  ASSERT_TRUE(parse_state_line(written, back));
  text_writer v{line.data(), line.data() + line.size()};
  format_status(v, back, false);
  const std::string shown(line.data(), static_cast<std::size_t>(v.at - line.data()));
  EXPECT_NE(shown.find("; names nas.local (written), desk.local (learnt, claimed by another card)"), std::string::npos)
      << shown;
  // Each is added to a line known to be good, so the addition is what gets it refused: an empty
  // label, an unknown origin of a name, an empty name.
  for (const char* bad : {" written-name=nas..local", " sent-name=nas.local", " written-name="})
    EXPECT_FALSE(parse_state_line(written + bad, back)) << bad;
  // Forgotten kLearntMs after it was last announced.
  EXPECT_EQ(held_names(table, policy, 0, 1000 + kLearntMs + 1).count, 1U);
}

}  // namespace
