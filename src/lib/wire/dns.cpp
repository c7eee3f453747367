// SPDX-License-Identifier: MIT
#include "lib/wire/dns.hpp"

#include <algorithm>
#include <cstring>

#include "lib/octets.hpp"

namespace {

// Pointers followed in one name, at most: each goes backwards, so a
// message of at most 64 KiB cannot hold more, but a name of 255 octets
// needs no more than this many labels anyway.
constexpr unsigned kMaxJumps = 128;

std::uint8_t lower(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c | 0x20) : c;
}

// The name at `at` into `out`; `next` is where what follows it begins.
bool read_name(std::span<const std::uint8_t> m, std::size_t at, dns_name& out, std::size_t& next) {
  out.length = 0;
  bool jumped = false;
  unsigned jumps = 0;
  std::size_t floor = at;  // a pointer must go below where the name it is in began
  for (;;) {
    if (at >= m.size())
      return false;
    const std::uint8_t n = m[at];
    // The top two bits tell a pointer (11) from a label (00); a pointer's other 14 bits are an
    // offset from the message's start: 0xC0 0x0C points to octet 12, the first after the header.
    if ((n & 0xC0) == 0xC0) {
      if (at + 1 >= m.size())
        return false;
      const std::size_t to = static_cast<std::size_t>(n & 0x3F) << 8 | m[at + 1];
      // `floor` falls with each pointer taken, so a loop is impossible even without the jump
      // count: a pointer to the start of the piece it is in, or beyond, is refused.
      if (to >= floor || ++jumps > kMaxJumps)
        return false;
      if (!jumped)
        next = at + 2;
      jumped = true;
      floor = to;
      at = to;
      continue;
    }
    if ((n & 0xC0) != 0)
      return false;  // the extended and the binary labels of old
    // Both sides are checked before the copy: the label must lie within the message, and the name
    // with it within the 255 octets of `out`. The root's zero passes through here as well, as a
    // label of no octets, so it is counted in `length`.
    if (at + 1 + n > m.size() || out.length + 1 + n > out.octets.size())
      return false;
    out.octets[out.length++] = n;
    std::memcpy(out.octets.data() + out.length, m.data() + at + 1, n);
    out.length += n;
    at += 1 + n;
    if (n == 0)
      break;
  }
  if (!jumped)
    next = at;
  return true;
}

void put_name(std::uint8_t* p, const dns_name& name) {
  std::memcpy(p, name.octets.data(), name.length);
}

}  // namespace

// Decodes the header, then questions, then records, `at` moving along so that each item starts
// where the last one ended. read_name leaves `at` no further than the message's end, so `m.size()
// - at` cannot wrap. On false, `out` may be partly filled, its counts covering only the items read
// whole.
bool decode_dns(std::span<const std::uint8_t> m, dns_message& out) {
  if (m.size() < kDnsHeader)
    return false;
  out.id = be16(m.data());
  out.response = (m[2] & 0x80) != 0;
  out.truncated = (m[2] & 0x02) != 0;
  out.opcode = static_cast<std::uint8_t>((m[2] >> 3) & 0x0F);
  out.rcode = static_cast<std::uint8_t>(m[3] & 0x0F);
  const std::size_t questions = be16(m.data() + 4);
  const std::size_t answers = be16(m.data() + 6);
  const std::size_t authority = be16(m.data() + 8);
  const std::size_t additional = be16(m.data() + 10);
  out.question_count = 0;
  out.record_count = 0;
  out.answer_count = 0;
  out.authority_count = 0;
  std::size_t at = kDnsHeader;
  // (Counts that lie run past the end: the message is refused then.)
  for (std::size_t q = 0; q < questions && q < kMaxQuestions; ++q) {
    dns_question& d = out.questions[out.question_count];
    if (!read_name(m, at, d.name, at) || m.size() - at < 4)
      return false;
    d.type = be16(m.data() + at);
    d.unicast = (m[at + 2] & 0x80) != 0;
    d.qclass = be16(m.data() + at + 2) & 0x7FFF;
    at += 4;
    ++out.question_count;
  }
  if (questions > kMaxQuestions)
    return true;  // its records are behind the questions not read
  // The three sections are read as one run, `r` telling which a record is in: with 2 answers and 3
  // authority records, 0 and 1 are answers, 2 to 4 authority records, and the rest additional.
  for (std::size_t r = 0; r < answers + authority + additional && r < kMaxRecords; ++r) {
    dns_record& d = out.records[out.record_count];
    if (!read_name(m, at, d.name, at) || m.size() - at < 10)
      return false;
    d.type = be16(m.data() + at);
    d.rclass = be16(m.data() + at + 2) & 0x7FFF;
    d.ttl = be32(m.data() + at + 4);
    const std::size_t length = be16(m.data() + at + 8);
    at += 10;
    if (m.size() - at < length)
      return false;
    d.data_at = at;
    d.raw_length = length;
    // Stays zero unless the data is copied below; an A record of a wrong length is still kept,
    // only without its data.
    d.data_length = 0;
    if ((d.type == kTypeA && length == 4) || (d.type == kTypeAaaa && length == 16)) {
      std::memcpy(d.data.data(), m.data() + at, length);
      d.data_length = length;
    }
    at += length;
    ++out.record_count;
    if (r < answers)
      ++out.answer_count;
    else if (r < answers + authority)
      ++out.authority_count;
  }
  return true;
}

bool decode_dns_name_next(std::span<const std::uint8_t> message, std::size_t at, dns_name& out, std::size_t& next) {
  return read_name(message, at, out, next);
}

// `next <= end` lets the name end before the record does but not run past it; octets reached
// through a pointer may lie outside the record, which is how compression works.
bool decode_dns_name(std::span<const std::uint8_t> message, std::size_t at, std::size_t end, dns_name& out) {
  std::size_t next = 0;
  return end <= message.size() && at < end && read_name(message, at, out, next) && next <= end;
}

// Encodes label by label, `text` shrinking past each dot: "NAS.local" becomes 3 n a s 5 l o c a l
// 0, 11 octets. One final dot is dropped first; an empty label, as in "a..b", is refused.
bool dns_name_of(std::string_view text, dns_name& out) {
  out.length = 0;
  if (!text.empty() && text.back() == '.')
    text.remove_suffix(1);
  while (!text.empty()) {
    const std::size_t dot = text.find('.');
    const std::size_t n = dot == std::string_view::npos ? text.size() : dot;
    // The last 1 keeps room for the root's zero, so the write after the loop fits without a check
    // of its own.
    if (n == 0 || n > 63 || out.length + 1 + n + 1 > out.octets.size())
      return false;
    out.octets[out.length++] = static_cast<std::uint8_t>(n);
    for (std::size_t k = 0; k < n; ++k) {
      const auto c = static_cast<std::uint8_t>(text[k]);
      const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
      if (!letter && !(c >= '0' && c <= '9') && c != '-')
        return false;
      out.octets[out.length++] = lower(c);
    }
    text = dot == std::string_view::npos ? std::string_view{} : std::string_view{text.data() + n + 1, text.size() - n - 1};
    if (dot != std::string_view::npos && text.empty())
      return false;
  }
  if (out.length == 0)
    return false;
  out.octets[out.length++] = 0;
  return true;
}

void dns_name_text(const dns_name& name, std::span<char> out) {
  std::size_t w = 0;
  // (Each octet as one, two or four characters, only while the whole
  // of it fits.)
  auto put = [&](std::uint8_t c) {
    if (c > ' ' && c < 0x7F && c != '.' && c != '\\' && c != '"') {
      // Each size counts the closing NUL too: 2 for a plain character, 3 for one behind a
      // backslash, 5 for a backslash and three digits.
      if (w + 2 <= out.size())
        out[w++] = static_cast<char>(c);
    } else if (c == '.' || c == '\\') {
      if (w + 3 <= out.size()) {
        out[w++] = '\\';
        out[w++] = static_cast<char>(c);
      }
    } else if (w + 5 <= out.size()) {
      // Three digits even for small values: a space (32) gives \032.
      out[w++] = '\\';
      out[w++] = static_cast<char>('0' + c / 100);
      out[w++] = static_cast<char>('0' + c / 10 % 10);
      out[w++] = static_cast<char>('0' + c % 10);
    }
  };
  for (std::size_t at = 0; at < name.length && name.octets[at] != 0;) {
    const std::size_t n = name.octets[at];
    for (std::size_t k = 0; k < n && at + 1 + k < name.length; ++k)
      put(name.octets[at + 1 + k]);
    at += 1 + n;
    if (at < name.length && name.octets[at] != 0 && w + 2 <= out.size())
      out[w++] = '.';
  }
  if (!out.empty())
    out[w < out.size() ? w : out.size() - 1] = '\0';
}

// Starts the message over: it sets `length` and resets the counters, so it must come before any
// record, which is appended at `length`. The question count is written only when a question is
// echoed.
bool build_dns_header(dns_writer& w, std::uint16_t id, const dns_question* echoed, std::uint8_t flags) {
  const std::size_t need = kDnsHeader + (echoed != nullptr ? echoed->name.length + 4 : 0);
  if (need > w.limit || need > w.out.size())
    return false;
  std::uint8_t* p = w.out.data();
  std::memset(p, 0, kDnsHeader);
  put16(p, id);
  p[2] = flags;  // a response (authoritative, for multicast DNS)
  if (echoed != nullptr) {
    p[5] = 1;
    put_name(p + kDnsHeader, echoed->name);
    put16(p + kDnsHeader + echoed->name.length, echoed->type);
    put16(p + kDnsHeader + echoed->name.length + 2, echoed->qclass);
  }
  w.length = need;
  w.answers = 0;
  w.additionals = 0;
  w.additional = false;
  return true;
}

bool build_dns_address(dns_writer& w, const dns_name& name, std::span<const std::uint8_t> address,
                     std::uint16_t rclass, std::uint32_t ttl) {
  // A length of 4 means A and any other AAAA, so the caller passes 4 or 16 octets.
  return build_dns_record(w, name, address.size() == 4 ? kTypeA : kTypeAaaa, rclass, ttl, address);
}

// Appends at `length` once the size checks have passed, so a refusal leaves the writer as it was
// and a smaller record may be tried next. The header's count is rewritten with each record, so the
// message is complete after every call. `additional` chooses which count, so it is set only after
// the last answer: the sections follow each other on the wire.
bool build_dns_record(dns_writer& w, const dns_name& name, std::uint16_t type, std::uint16_t rclass,
                    std::uint32_t ttl, std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  const std::size_t data = head.size() + tail.size();
  const std::size_t need = name.length + 10 + data;
  if (data > 0xFFFF || w.length + need > w.limit || w.length + need > w.out.size())
    return false;
  std::uint8_t* p = w.out.data() + w.length;
  put_name(p, name);
  p += name.length;
  put16(p, type);
  put16(p + 2, rclass);
  put32(p + 4, ttl);
  put16(p + 8, static_cast<std::uint16_t>(data));
  if (!head.empty())
    std::memcpy(p + 10, head.data(), head.size());
  if (!tail.empty())
    std::memcpy(p + 10 + head.size(), tail.data(), tail.size());
  w.length += need;
  if (w.additional)
    put16(w.out.data() + 10, ++w.additionals);
  else
    put16(w.out.data() + 6, ++w.answers);
  return true;
}

bool decode_dns_srv(std::span<const std::uint8_t> message, const dns_record& r, dns_srv& out) {
  // 7 is the six fixed octets and the shortest name, the root's single one; the rest checks that
  // the record lies within this message, as `data_at` and `raw_length` are only offsets into it.
  if (r.raw_length < 7 || r.data_at > message.size() || message.size() - r.data_at < r.raw_length)
    return false;
  const std::uint8_t* p = message.data() + r.data_at;
  out.priority = be16(p);
  out.weight = be16(p + 2);
  out.port = be16(p + 4);
  return decode_dns_name(message, r.data_at + 6, r.data_at + r.raw_length, out.host);
}

bool build_dns_srv(dns_writer& w, const dns_name& name, std::uint16_t rclass, std::uint32_t ttl, const dns_srv& srv) {
  std::array<std::uint8_t, 6> head{};
  put16(head.data(), srv.priority);
  put16(head.data() + 2, srv.weight);
  put16(head.data() + 4, srv.port);
  return build_dns_record(w, name, kTypeSrv, rclass, ttl, head, dns_octets(srv.host));
}

namespace {

// Each answer of `m` (past all its questions, every one of them) given
// to `f` as its name, type, class, life and where its data is; false
// when one does not read.
template <typename F>
bool each_answer(std::span<const std::uint8_t> m, F f) {
  if (m.size() < kDnsHeader)
    return false;
  const std::size_t questions = be16(m.data() + 4);
  const std::size_t answers = be16(m.data() + 6);
  std::size_t at = kDnsHeader;
  dns_name name;
  // Walks past all the questions, with no cap at kMaxQuestions, since the answers begin only after
  // the last.
  for (std::size_t q = 0; q < questions; ++q) {
    if (!read_name(m, at, name, at) || m.size() - at < 4)
      return false;
    at += 4;
  }
  for (std::size_t r = 0; r < answers; ++r) {
    if (!read_name(m, at, name, at) || m.size() - at < 10)
      return false;
    const std::size_t length = be16(m.data() + at + 8);
    if (m.size() - at - 10 < length)
      return false;
    // The class goes on with its top bit as sent, unlike in decode_dns, which clears it.
    f(name, be16(m.data() + at), be16(m.data() + at + 2), be32(m.data() + at + 4), at + 10, length);
    at += 10 + length;
  }
  return true;
}

}  // namespace

bool build_dns_condensed(std::span<const std::uint8_t> message, const dns_message& m, dns_writer& w) {
  if (!build_dns_header(w, m.id, nullptr, 0))
    return false;
  for (std::size_t q = 0; q < m.question_count; ++q) {
    const dns_question& d = m.questions[q];
    if (w.length + d.name.length + 4 > w.limit || w.length + d.name.length + 4 > w.out.size())
      return false;
    std::uint8_t* p = w.out.data() + w.length;
    put_name(p, d.name);
    put16(p + d.name.length, d.type);
    // Puts back the top bit that decode_dns moved into `unicast`.
    put16(p + d.name.length + 2, static_cast<std::uint16_t>(d.qclass | (d.unicast ? kClassTopBit : 0)));
    w.length += d.name.length + 4;
    put16(w.out.data() + 4, static_cast<std::uint16_t>(q + 1));
  }
  build_dns_known(message, {m.questions.data(), m.question_count}, w);
  return true;
}

// Goes on after a record that does not fit, so a shorter one later can still be taken; answers
// copied before a malformed one stay.
void build_dns_known(std::span<const std::uint8_t> message, std::span<const dns_question> questions, dns_writer& w) {
  (void)each_answer(message, [&](const dns_name& name, std::uint16_t type, std::uint16_t rclass, std::uint32_t ttl,
                                 std::size_t at, std::size_t length) {
    const bool asked =
        std::any_of(questions.begin(), questions.end(), [&](const dns_question& q) { return q.name == name; });
    if (!asked || w.answers >= kMaxRecords)
      return;
    if ((type == kTypeA && length == 4) || (type == kTypeAaaa && length == 16)) {
      (void)build_dns_record(w, name, type, rclass, ttl, message.subspan(at, length));
    } else if (type == kTypePtr) {
      // The target may end in a pointer into the old message, whose offsets mean nothing in the
      // new one, so it is expanded and written whole.
      dns_name to;
      if (decode_dns_name(message, at, at + length, to))
        (void)build_dns_record(w, name, type, rclass, ttl, dns_octets(to));
    }
  });
}
