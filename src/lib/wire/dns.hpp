// SPDX-License-Identifier: MIT
// DNS messages (RFC 1035 §4) as multicast DNS (RFC 6762) and DNS
// Update (RFC 2136) carry them: a message's questions and the records
// it holds read, every length checked before it is read, names followed
// through their compression pointers only backwards (so that no name can
// point into itself) and never longer than 255 octets; and records
// written.  Pure: no I/O.
#ifndef TAMBRISK_WOL_WIRE_DNS_HPP
#define TAMBRISK_WOL_WIRE_DNS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeSoa = 6;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeAny = 255;
inline constexpr std::uint16_t kTypeOpt = 41;
inline constexpr std::uint16_t kTypeTsig = 250;
inline constexpr std::uint16_t kClassIn = 1;
// A DNS Update's deletes (RFC 2136 §2.5): an RRset or a name's all
// (ANY), one record (NONE).
inline constexpr std::uint16_t kClassNone = 254;
inline constexpr std::uint16_t kClassAny = 255;
inline constexpr std::size_t kDnsHeader = 12;
// The class's top bit: a question's "unicast response wanted" (QU), an
// answer's "flush the cache" (a unique record).
inline constexpr std::uint16_t kClassTopBit = 0x8000;

// A name in wire form (length-prefixed labels, the root's 0 last), as
// written (a service's instance keeps its capitals: a browser shows
// them); names compare without regard to ASCII case (RFC 6762 §16).
struct dns_name {
  std::array<std::uint8_t, 255> octets{};
  std::size_t length = 0;
  bool operator==(const dns_name& o) const {
    const auto lower = [](std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c | 0x20) : c; };
    return length == o.length && std::equal(octets.begin(), octets.begin() + static_cast<long>(length), o.octets.begin(),
                                            [&](std::uint8_t a, std::uint8_t b) { return lower(a) == lower(b); });
  }
};

struct dns_question {
  dns_name name;
  std::uint16_t type = 0;
  std::uint16_t qclass = 0;  // its top bit cleared
  bool unicast = false;      // QU
};

// A record as read: A and AAAA records' data kept (known answers and a
// claim are compared by it); any record's data found in the message by
// `data_at` and `raw_length` (a PTR's or an SRV's name is read from
// there, through the message's pointers: decode_dns_name).
struct dns_record {
  dns_name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = 0;  // its top bit cleared
  std::uint32_t ttl = 0;
  std::array<std::uint8_t, 16> data{};
  std::size_t data_length = 0;  // 4 or 16 for A and AAAA, else 0 (not kept)
  std::size_t data_at = 0;      // in the message
  std::size_t raw_length = 0;   // its data's octets, whatever its type
};

// The questions and records a message's decision looks at: the first
// kMaxQuestions and kMaxRecords (answers, then authority records: a
// probe's proposed records, then additional ones: a service's SRV and
// TXT beside its PTR); those beyond are not read.
inline constexpr std::size_t kMaxQuestions = 16;
inline constexpr std::size_t kMaxRecords = 32;

struct dns_message {
  std::uint16_t id = 0;
  bool response = false;  // QR
  bool truncated = false;  // TC: a query's known answers go on in the asker's next packets (RFC 6762 §7.2)
  std::uint8_t opcode = 0;
  std::uint8_t rcode = 0;
  std::array<dns_question, kMaxQuestions> questions{};
  std::size_t question_count = 0;
  std::array<dns_record, kMaxRecords> records{};
  std::size_t record_count = 0;
  std::size_t answer_count = 0;     // of records: the first this many are answers,
  std::size_t authority_count = 0;  // these the authority records after them, the rest additional
};

// Reads a message; false when any question or record it reads runs
// past the end, or a name is malformed (a label over 63 octets, a
// pointer forward or to itself, a label type other than 0 or a
// pointer, more than 255 octets in all).
bool decode_dns(std::span<const std::uint8_t> message, dns_message& out);

// The name at `at` in `message` (a record's data: dns_record::data_at,
// for a PTR; 6 octets on, for an SRV), checked as every name is; false
// when it does not read or runs past `end`.
bool decode_dns_name(std::span<const std::uint8_t> message, std::size_t at, std::size_t end, dns_name& out);

// The name at `at` in `message`, through its pointers, checked as
// every name is; `next` is where what follows it begins (past its first
// pointer, where it has one).  False when it does not read.
bool decode_dns_name_next(std::span<const std::uint8_t> message, std::size_t at, dns_name& out, std::size_t& next);

// A name from text ("nas.local"), lower-cased; false when it is not a
// host name of labels of 1 to 63 letters, digits and hyphens.
bool dns_name_of(std::string_view text, dns_name& out);

// The name as text, dotted ("nas.local"), into `out`: a label's dot,
// backslash, quote, space and any octet that is not printable ASCII written as
// DNS's presentation form has them ("\.", "\\", "\032"), so that a
// service's instance name ("Home NAS") is one word.
void dns_name_text(const dns_name& name, std::span<char> out);

// An answer being written: the header, then records one at a time,
// each only while it fits in `limit` octets; answers, then (once
// `additional` is set) additional records.
struct dns_writer {
  std::span<std::uint8_t> out;
  std::size_t limit = 0;
  std::size_t length = 0;
  std::uint16_t answers = 0;
  std::uint16_t additionals = 0;
  bool additional = false;
};

// The header (QR and AA set, or the first flags octet given: LLMNR has
// no AA; `id` as given), and the question echoed for a legacy querier
// (null: none).  False when it does not fit.
bool build_dns_header(dns_writer& w, std::uint16_t id, const dns_question* echoed, std::uint8_t flags = 0x84);

// One A or AAAA record (the data's length says which); false when it
// does not fit, and nothing is written.
bool build_dns_address(dns_writer& w, const dns_name& name, std::span<const std::uint8_t> address,
                     std::uint16_t rclass, std::uint32_t ttl);

// One record of any type, its data the octets of `head` then those of
// `tail` (an SRV's six, then its target's name); false when it does
// not fit, and nothing is written.
bool build_dns_record(dns_writer& w, const dns_name& name, std::uint16_t type, std::uint16_t rclass,
                    std::uint32_t ttl, std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail = {});

// A query as it is answered: its id, the questions read (`m`'s), and
// of all its known answers, not only the first kMaxRecords, those
// that bear on them (an A, AAAA or PTR record of a name asked for, the
// PTR's data written whole), as answers, while they fit and kMaxRecords
// at most; the rest of the message left out.  False when the questions
// do not fit in `w` (begun here).
bool build_dns_condensed(std::span<const std::uint8_t> message, const dns_message& m, dns_writer& w);

// The known answers of `message` (another packet of a query whose
// questions are `questions`: the rest of its known answers) that bear
// on them, added to `w` (a condensed query) as build_dns_condensed takes them.
void build_dns_known(std::span<const std::uint8_t> message, std::span<const dns_question> questions, dns_writer& w);

// An SRV record's data (RFC 2782): its priority, weight, port and the
// host that serves it.
struct dns_srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  dns_name host;
};

// The SRV data of record `r` of `message`, its host through the
// message's pointers; false when it is shorter than its six octets and a
// name, or the name does not read within the record.
bool decode_dns_srv(std::span<const std::uint8_t> message, const dns_record& r, dns_srv& out);

// One SRV record; false when it does not fit, and nothing is written.
bool build_dns_srv(dns_writer& w, const dns_name& name, std::uint16_t rclass, std::uint32_t ttl, const dns_srv& srv);

// A name's octets, as a record's data takes them.
inline std::span<const std::uint8_t> dns_octets(const dns_name& n) {
  return {n.octets.data(), n.length};
}

#endif  // TAMBRISK_WOL_WIRE_DNS_HPP
