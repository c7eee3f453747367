// SPDX-License-Identifier: MIT
// DNS messages as multicast DNS carries them (RFC 1035 §4, RFC 6762):
// a message's questions and the answers it holds read, every length
// checked before it is read, names followed through their compression
// pointers only backwards (so that no name can point into itself) and
// never longer than 255 octets; and an answer written.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_DNS_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_DNS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeAny = 255;
inline constexpr std::uint16_t kClassIn = 1;
// The class's top bit: a question's "unicast response wanted" (QU), an
// answer's "flush the cache" (a unique record).
inline constexpr std::uint16_t kClassTopBit = 0x8000;

// A name in wire form (length-prefixed labels, the root's 0 last),
// lower-cased: names compare octet for octet.
struct dns_name {
  std::array<std::uint8_t, 255> octets{};
  std::size_t length = 0;
  bool operator==(const dns_name& o) const {
    return length == o.length && std::equal(octets.begin(), octets.begin() + static_cast<long>(length), o.octets.begin());
  }
};

struct dns_question {
  dns_name name;
  std::uint16_t type = 0;
  std::uint16_t qclass = 0;  // its top bit cleared
  bool unicast = false;      // QU
};

// A record as read: A and AAAA records' data kept (known answers and a
// claim are compared by it).
struct dns_record {
  dns_name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = 0;  // its top bit cleared
  std::uint32_t ttl = 0;
  std::array<std::uint8_t, 16> data{};
  std::size_t data_length = 0;  // 4 or 16 for A and AAAA, else 0 (not kept)
};

// The questions and records a message's decision looks at: the first
// kMaxQuestions and kMaxRecords (answers, then authority records: a
// probe's proposed records); those beyond are not read.
inline constexpr std::size_t kMaxQuestions = 16;
inline constexpr std::size_t kMaxRecords = 32;

struct dns_message {
  std::uint16_t id = 0;
  bool response = false;  // QR
  std::uint8_t opcode = 0;
  std::uint8_t rcode = 0;
  std::array<dns_question, kMaxQuestions> questions{};
  std::size_t question_count = 0;
  std::array<dns_record, kMaxRecords> records{};
  std::size_t record_count = 0;
  std::size_t answer_count = 0;  // of records: the first this many are answers, the rest authority
};

// Reads a message; false when any question or record it reads runs
// past the end, or a name is malformed (a label over 63 octets, a
// pointer forward or to itself, a label type other than 0 or a
// pointer, more than 255 octets in all).
bool decode_dns(std::span<const std::uint8_t> message, dns_message& out);

// A name from text ("nas.local"), lower-cased; false when it is not a
// host name of labels of 1 to 63 letters, digits and hyphens.
bool dns_name_of(std::string_view text, dns_name& out);

// The name as text, dotted ("nas.local"), into `out`.
void dns_name_text(const dns_name& name, std::span<char> out);

// An answer being written: the header, then records one at a time,
// each only while it fits in `limit` octets.
struct dns_writer {
  std::span<std::uint8_t> out;
  std::size_t limit = 0;
  std::size_t length = 0;
  std::uint16_t answers = 0;
};

// The header (QR and AA set, or the first flags octet given: LLMNR has
// no AA; `id` as given), and the question echoed for a legacy querier
// (null: none).  False when it does not fit.
bool dns_begin(dns_writer& w, std::uint16_t id, const dns_question* echoed, std::uint8_t flags = 0x84);

// One A or AAAA record (the data's length says which); false when it
// does not fit, and nothing is written.
bool dns_add_address(dns_writer& w, const dns_name& name, std::span<const std::uint8_t> address,
                     std::uint16_t rclass, std::uint32_t ttl);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_DNS_HPP
