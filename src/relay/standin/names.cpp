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
    (void)build_dns_address(w, name, t.v4, rclass, ttl);
  for (std::size_t k = 0; k < t.v6_count; ++k)
    if ((type == kTypeAaaa || type == kTypeAny) && (q == nullptr || !known(*q, name, t.v6[k], ttl)))
      (void)build_dns_address(w, name, t.v6[k], rclass, ttl);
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

namespace {

// An answer being made: the writer, the query (its known answers), the
// class and life a unique record gets (a legacy resolver's: no
// cache-flush bit, short lives), what it holds.
struct answering {
  dns_writer w;
  const dns_message& query;
  std::span<const std::uint8_t> octets;
  std::uint16_t unique = kClassIn | kClassTopBit;
  std::uint32_t most = UINT32_MAX;
  bool shared = false;
  std::array<bool, kMaxServices> extra{};  // a service whose SRV, TXT and host's addresses follow
  std::array<bool, kMaxServices> given{};  // a service whose SRV went as an answer
};

bool asks(const dns_question& q, std::uint16_t type) {
  return q.type == type || q.type == kTypeAny;
}

bool add_ptr(answering& a, const dns_name& from, const dns_name& to, bool shared, std::uint32_t ttl) {
  if (known_ptr(a.octets, a.query, from, to, ttl))
    return false;
  if (!build_dns_record(a.w, from, kTypePtr, shared ? kClassIn : a.unique, std::min(ttl, a.most), dns_octets(to)))
    return false;
  a.shared = a.shared || shared;
  return true;
}

// The records `q` asks of the target's; whether any went.
bool answer_question(answering& a, const dns_question& q, const target_names& t) {
  const std::uint16_t before = a.w.answers;
  if (const int held = find_name(t, q.name); held >= 0)
    add_records(a.w, &a.query, q.name, q.type, t, a.unique, std::min(t.ttl[static_cast<std::size_t>(held)], a.most));
  // (Each service type once under the meta-query's name.)
  const bool meta = asks(q, kTypePtr) && q.name == services_meta_name();
  for (std::size_t i = 0; i < t.service_count; ++i) {
    const dns_service& s = *t.services[i];
    dns_name type;
    if (!service_type(s.instance, type))
      continue;
    bool listed = false;
    for (std::size_t k = 0; k < i && meta && !listed; ++k) {
      dns_name other;
      listed = service_type(t.services[k]->instance, other) && other == type;
    }
    if (meta && !listed)
      (void)add_ptr(a, q.name, type, true, s.ttl);
    if (asks(q, kTypePtr) && q.name == type && add_ptr(a, type, s.instance, true, s.ttl))
      a.extra[i] = true;
    if (q.name == s.instance && asks(q, kTypeSrv) && dns_add_srv(a.w, s, a.unique, std::min(s.srv_ttl, a.most)))
      a.extra[i] = a.given[i] = true;
    if (q.name == s.instance && asks(q, kTypeTxt))
      (void)dns_add_txt(a.w, s, a.unique, std::min(s.ttl, a.most));
  }
  // Its addresses' reverse names, to its first name.
  if (t.count != 0 && asks(q, kTypePtr)) {
    if (t.has_v4 && q.name == reverse_name(t.v4))
      (void)add_ptr(a, q.name, t.names[0], false, t.ttl[0]);
    for (std::size_t k = 0; k < t.v6_count; ++k)
      if (q.name == reverse_name(t.v6[k]))
        (void)add_ptr(a, q.name, t.names[0], false, t.ttl[0]);
  }
  return a.w.answers != before;
}

// What a browser asks next, as additional records: a service's SRV and
// TXT (those not answered already), and its host's addresses.
void add_extras(answering& a, const target_names& t) {
  a.w.additional = true;
  for (std::size_t i = 0; i < t.service_count; ++i) {
    if (!a.extra[i])
      continue;
    const dns_service& s = *t.services[i];
    if (!a.given[i])
      (void)dns_add_srv(a.w, s, a.unique, std::min(s.srv_ttl, a.most));
    if (!a.given[i])
      (void)dns_add_txt(a.w, s, a.unique, std::min(s.ttl, a.most));
    if (const int held = find_name(t, s.host); held >= 0)
      add_records(a.w, nullptr, s.host, kTypeAny, t, a.unique, std::min(t.ttl[static_cast<std::size_t>(held)], a.most));
  }
}

}  // namespace

names_reply answer_names(const dns_message& query, std::span<const std::uint8_t> octets, std::uint16_t source_port,
                         const target_names& t, std::span<std::uint8_t> out) {
  names_reply reply;
  if (query.response || query.opcode != 0 || query.rcode != 0 || t.count == 0)
    return reply;
  // A legacy resolver (not from port 5353) gets its first question
  // answered alone, with its id, the question back, short lives and no
  // cache-flush bit, to its own port.
  const bool legacy = source_port != kMdnsPort;
  answering a{{out, octets.size() * kAnswerFactor, 0, 0, 0, false}, query, octets};
  if (legacy) {
    a.unique = kClassIn;
    a.most = kLegacyTtl;
  }
  // (A legacy resolver's header echoes the question answered: which one
  // is tried first on a scratch writer.  Any other's header is the same
  // whatever is answered.)
  const dns_question* first = nullptr;
  for (std::size_t i = 0; legacy && i < query.question_count && first == nullptr; ++i) {
    const dns_question& q = query.questions[i];
    answering trial{{out, out.size(), 0, 0, 0, false}, query, octets};
    trial.unique = a.unique;
    trial.most = a.most;
    if (address_class(q.qclass) && build_dns_header(trial.w, 0, nullptr) && answer_question(trial, q, t))
      first = &q;
  }
  if ((legacy && first == nullptr) || !build_dns_header(a.w, legacy ? query.id : 0, first))
    return reply;
  bool all_unicast = true;
  for (std::size_t i = 0; i < query.question_count; ++i) {
    const dns_question& q = query.questions[i];
    if (!address_class(q.qclass) || (legacy && &q != first))
      continue;
    if (answer_question(a, q, t)) {
      if (reply.answered.length == 0)
        reply.answered = q.name;
      all_unicast = all_unicast && q.unicast;
    }
  }
  if (a.w.answers == 0)
    return reply;  // none of it fits
  add_extras(a, t);
  reply.length = a.w.length;
  reply.shared = a.shared;
  reply.to = legacy ? names_to::legacy : all_unicast ? names_to::asker : names_to::group;
  return reply;
}

std::size_t answer_llmnr(const dns_message& query, std::size_t query_length, const target_names& t,
                         std::span<std::uint8_t> out) {
  // (RFC 4795 §2.1.1: a query holds one question and nothing else.)
  // (An additional record, EDNS's, asks nothing.)
  if (query.response || query.opcode != 0 || query.question_count != 1 || query.answer_count != 0 ||
      query.authority_count != 0)
    return 0;
  const dns_question& q = query.questions[0];
  if (!address_class(q.qclass) || (q.type != kTypeA && q.type != kTypeAaaa && q.type != kTypeAny) ||
      q.name.length < 2 || q.name.octets[0] + 2U != q.name.length)
    return 0;  // a single label alone
  for (std::size_t i = 0; i < t.count; ++i) {
    const dns_name& n = t.names[i];
    // (Its first label alone, then the root, without regard to case.)
    dns_name label;
    label.length = n.octets[0] + 2U;
    std::memcpy(label.octets.data(), n.octets.data(), label.length - 1);
    if (!(label == q.name))
      continue;
    dns_writer w{out, query_length * kAnswerFactor, 0, 0, 0, false};
    if (!build_dns_header(w, query.id, &q, 0x80))
      return 0;
    add_records(w, nullptr, q.name, q.type, t, kClassIn, kLlmnrTtl);
    return w.answers != 0 ? w.length : 0;
  }
  return 0;
}

std::size_t announce_names(const target_names& t, std::span<std::uint8_t> out) {
  dns_writer w{out, out.size(), 0, 0, 0, false};
  if (t.count == 0 || !build_dns_header(w, 0, nullptr))
    return 0;
  for (std::size_t i = 0; i < t.count; ++i)
    add_records(w, nullptr, t.names[i], kTypeAny, t, kClassIn | kClassTopBit, t.ttl[i]);
  constexpr std::uint16_t unique = kClassIn | kClassTopBit;
  if (t.has_v4)
    (void)build_dns_record(w, reverse_name(t.v4), kTypePtr, unique, t.ttl[0], dns_octets(t.names[0]));
  for (std::size_t k = 0; k < t.v6_count; ++k)
    (void)build_dns_record(w, reverse_name(t.v6[k]), kTypePtr, unique, t.ttl[0], dns_octets(t.names[0]));
  const dns_name meta = services_meta_name();
  for (std::size_t i = 0; i < t.service_count; ++i) {
    const dns_service& s = *t.services[i];
    dns_name type;
    if (!service_type(s.instance, type))
      continue;
    (void)build_dns_record(w, type, kTypePtr, kClassIn, s.ttl, dns_octets(s.instance));
    (void)dns_add_srv(w, s, unique, s.srv_ttl);
    (void)dns_add_txt(w, s, unique, s.ttl);
    (void)build_dns_record(w, meta, kTypePtr, kClassIn, s.ttl, dns_octets(type));
  }
  return w.answers != 0 ? w.length : 0;
}

std::size_t names_announced(const dns_message& m, const target_names& t, std::span<announced_name> out) {
  std::size_t n = 0;
  if (!m.response)
    return 0;
  for (std::size_t r = 0; r < m.record_count && n < out.size(); ++r) {
    const dns_record& d = m.records[r];
    // (A goodbye, TTL 0, is the target going to sleep: what it said
    // before stands.)
    if (d.data_length == 0 || d.ttl == 0 || d.rclass != kClassIn ||
        !own_address(t, {d.data.data(), d.data_length}))
      continue;
    std::array<char, 256> text{};
    dns_name_text(d.name, text);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; });
    const std::string_view name(text.data());
    dns_name host;
    if (name.size() >= out[n].name.size() || !name.ends_with(".local") ||
        std::count(name.begin(), name.end(), '.') != 1 || !dns_name_of(name, host))
      continue;  // a host's own name in .local, of a host name's letters: no service's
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

std::size_t addresses_announced(const dns_message& m, const target_names& t, std::span<ip_address> out) {
  std::size_t n = 0;
  if (!m.response)
    return 0;
  for (std::size_t r = 0; r < m.record_count && n < out.size(); ++r) {
    const dns_record& d = m.records[r];
    if (d.type != kTypeAaaa || d.data_length != 16 || d.ttl == 0 || d.rclass != kClassIn || find_name(t, d.name) < 0)
      continue;
    std::memcpy(out[n++].data(), d.data.data(), 16);
  }
  return n;
}

int contested_name(const dns_message& m, const target_names& t) {
  // A probe: a query whose authority section proposes records for the
  // name (RFC 6762 §8.1), whatever their data.
  if (!m.response) {
    for (std::size_t r = m.answer_count; r < m.answer_count + m.authority_count; ++r)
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

bool says_goodbye(const dns_message& m) {
  if (!m.response)
    return false;
  for (std::size_t r = 0; r < m.answer_count && r < m.record_count; ++r)
    if (m.records[r].ttl == 0 && m.records[r].rclass == kClassIn)
      return true;
  return false;
}

bool asks_for_names(const dns_message& m, const target_names& t) {
  if (m.response)
    return false;
  for (std::size_t q = 0; q < m.question_count; ++q) {
    if (find_name(t, m.questions[q].name) >= 0)
      return true;
    for (std::size_t k = 0; k < t.service_count; ++k)
      if (t.services[k]->instance == m.questions[q].name)
        return true;
  }
  return false;
}

std::size_t target_services(std::span<const std::uint8_t> message, const dns_message& m, const target_names& t,
                            std::span<const dns_service> known, std::span<dns_service> out) {
  return services_announced(message, m, {t.names.data(), t.count}, known, out);
}
