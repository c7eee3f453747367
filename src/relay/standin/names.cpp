// SPDX-License-Identifier: MIT
#include "relay/standin/names.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

int find_name(const target_names& t, const dns_name& n) {
  for (std::size_t i = 0; i < t.count; ++i)
    if (t.names[i] == n)
      return static_cast<int>(i);
  return -1;
}

bool address_class(std::uint16_t c) {
  return c == kClassIn || c == kTypeAny;
}

// Whether the asker says it holds this record already, with at least
// half of its life (`ttl`) left (RFC 6762 §7.1).
bool known(const dns_message& q, const dns_name& name, std::span<const std::uint8_t> address, std::uint32_t ttl) {
  for (std::size_t r = 0; r < q.answer_count; ++r) {
    const dns_record& k = q.records[r];
    if (k.data_length == address.size() && k.ttl >= ttl / 2 && k.name == name &&
        std::memcmp(k.data.data(), address.data(), address.size()) == 0)
      return true;
  }
  return false;
}

// The records for `name` of type `type` (A, AAAA or ANY) that `q` does
// not hold already, while they fit.
void add_records(dns_writer& w, const dns_message* q, const dns_name& name, std::uint16_t type, const target_names& t,
                 std::uint16_t rclass, std::uint32_t ttl) {
  if ((type == kTypeA || type == kTypeAny) && t.has_v4 && (q == nullptr || !known(*q, name, t.v4, ttl)))
    (void)dns_add_address(w, name, t.v4, rclass, ttl);
  for (std::size_t k = 0; k < t.v6_count; ++k)
    if ((type == kTypeAaaa || type == kTypeAny) && (q == nullptr || !known(*q, name, t.v6[k], ttl)))
      (void)dns_add_address(w, name, t.v6[k], rclass, ttl);
}

// Whether `a` (4 or 16 octets) is one of the target's own addresses.
bool own_address(const target_names& t, std::span<const std::uint8_t> a) {
  if (a.size() == 4)
    return t.has_v4 && std::memcmp(a.data(), t.v4.data(), 4) == 0;
  for (std::size_t k = 0; k < t.v6_count; ++k)
    if (a.size() == 16 && std::memcmp(a.data(), t.v6[k].data(), 16) == 0)
      return true;
  return false;
}

}  // namespace

names_reply answer_names(const dns_message& query, std::size_t query_length, std::uint16_t source_port,
                         const target_names& t, std::span<std::uint8_t> out) {
  names_reply reply;
  if (query.response || query.opcode != 0 || query.rcode != 0 || t.count == 0)
    return reply;
  // A legacy resolver (not from port 5353) gets its question back with
  // its id, short lives and no cache-flush bit, to its own port.
  const bool legacy = source_port != kMdnsPort;
  dns_writer w{out, query_length * kAnswerFactor, 0, 0};
  const dns_question* first = nullptr;
  bool all_unicast = true;
  int first_answered = -1;
  for (std::size_t i = 0; i < query.question_count; ++i) {
    const dns_question& q = query.questions[i];
    if (address_class(q.qclass) && (q.type == kTypeA || q.type == kTypeAaaa || q.type == kTypeAny) &&
        find_name(t, q.name) >= 0 && first == nullptr)
      first = &q;
  }
  if (first == nullptr || !dns_begin(w, legacy ? query.id : 0, legacy ? first : nullptr))
    return reply;
  for (std::size_t i = 0; i < query.question_count; ++i) {
    const dns_question& q = query.questions[i];
    const int held = find_name(t, q.name);
    if (!address_class(q.qclass) || held < 0 || (legacy && &q != first))
      continue;
    const std::uint16_t before = w.answers;
    const std::uint32_t ttl = t.ttl[static_cast<std::size_t>(held)];
    add_records(w, &query, q.name, q.type, t, legacy ? kClassIn : kClassIn | kClassTopBit,
                legacy && ttl > kLegacyTtl ? kLegacyTtl : ttl);
    if (w.answers != before && first_answered < 0)
      first_answered = held;
    if (w.answers != before)
      all_unicast = all_unicast && q.unicast;
  }
  if (w.answers == 0)
    return reply;  // all of it known already
  reply.name = static_cast<std::size_t>(first_answered);
  reply.length = w.length;
  reply.to = legacy ? names_to::legacy : all_unicast ? names_to::asker : names_to::group;
  return reply;
}

std::size_t answer_llmnr(const dns_message& query, std::size_t query_length, const target_names& t,
                         std::span<std::uint8_t> out) {
  // (RFC 4795 §2.1.1: a query holds one question and nothing else.)
  if (query.response || query.opcode != 0 || query.question_count != 1 || query.record_count != 0)
    return 0;
  const dns_question& q = query.questions[0];
  if (!address_class(q.qclass) || (q.type != kTypeA && q.type != kTypeAaaa && q.type != kTypeAny) ||
      q.name.length < 2 || q.name.octets[0] + 2U != q.name.length)
    return 0;  // a single label alone
  for (std::size_t i = 0; i < t.count; ++i) {
    const dns_name& n = t.names[i];
    if (n.octets[0] + 1U > q.name.length ||
        !std::equal(q.name.octets.begin(), q.name.octets.begin() + q.name.octets[0] + 1, n.octets.begin()))
      continue;
    dns_writer w{out, query_length * kAnswerFactor, 0, 0};
    if (!dns_begin(w, query.id, &q, 0x80))
      return 0;
    add_records(w, nullptr, q.name, q.type, t, kClassIn, kLlmnrTtl);
    return w.answers != 0 ? w.length : 0;
  }
  return 0;
}

std::size_t announce_names(const target_names& t, std::span<std::uint8_t> out) {
  dns_writer w{out, out.size(), 0, 0};
  if (t.count == 0 || !dns_begin(w, 0, nullptr))
    return 0;
  for (std::size_t i = 0; i < t.count; ++i)
    add_records(w, nullptr, t.names[i], kTypeAny, t, kClassIn | kClassTopBit, t.ttl[i]);
  return w.answers != 0 ? w.length : 0;
}

std::size_t names_announced(const dns_message& m, const target_names& t, std::span<announced_name> out) {
  std::size_t n = 0;
  if (!m.response)
    return 0;
  for (std::size_t r = 0; r < m.answer_count && n < out.size(); ++r) {
    const dns_record& d = m.records[r];
    // (A goodbye, TTL 0, is the target going to sleep: what it said
    // before stands.)
    if (d.data_length == 0 || d.ttl == 0 || d.rclass != kClassIn ||
        !own_address(t, {d.data.data(), d.data_length}))
      continue;
    std::array<char, 256> text{};
    dns_name_text(d.name, text);
    const std::string_view name(text.data());
    if (name.size() >= out[n].name.size() || !name.ends_with(".local") ||
        std::count(name.begin(), name.end(), '.') != 1)
      continue;  // a host's own name in .local, no service's
    bool again = false;
    for (std::size_t k = 0; k < n && !again; ++k)
      again = std::string_view(out[k].name.data()) == name;
    if (again)
      continue;
    out[n] = announced_name{};
    std::memcpy(out[n].name.data(), name.data(), name.size());
    out[n++].ttl = d.ttl;
  }
  return n;
}

int claimed_name(const dns_message& m, const target_names& t) {
  // A probe: a query whose authority section proposes records for the
  // name (RFC 6762 §8.1), whatever their data.
  if (!m.response) {
    for (std::size_t r = m.answer_count; r < m.record_count; ++r)
      if (const int i = find_name(t, m.records[r].name); i >= 0)
        return i;
    return -1;
  }
  // An answer for the name that is not the target's: an address that is
  // none of its own (a goodbye, TTL 0, claims nothing).
  for (std::size_t r = 0; r < m.record_count; ++r) {
    const dns_record& d = m.records[r];
    const int i = find_name(t, d.name);
    if (i < 0 || d.ttl == 0 || d.data_length == 0)
      continue;
    if (!own_address(t, {d.data.data(), d.data_length}))
      return i;
  }
  return -1;
}
