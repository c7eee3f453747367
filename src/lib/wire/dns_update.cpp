// SPDX-License-Identifier: MIT
#include "lib/wire/dns_update.hpp"

#include <algorithm>
#include <cstring>

#include "lib/octets.hpp"

namespace {

// A record's fixed fields after its name.
constexpr std::size_t kRecordFixed = 10;
// The UDP payload a response's OPT says this end takes: an Ethernet
// frame's, as multicast DNS's messages are sized.
constexpr std::uint16_t kResponseUdpSize = 1440;

// A record's name and fixed fields, its data's place; `at` moves past it.
struct raw_record {
  dns_name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = 0;  // as sent, its top bit kept
  std::uint32_t ttl = 0;
  std::size_t data_at = 0;
  std::size_t data_length = 0;
};

// Reads one record of any section and leaves `at` at the next. The failures are kept apart: no
// octet left means that the count was too high (malformed), while octets that do not form a name
// are bad_name. On ok the data lies wholly within `m`, which the readers below rely on when they
// index it.
update_outcome read_record(std::span<const std::uint8_t> m, std::size_t& at, raw_record& r) {
  if (at >= m.size())
    return update_outcome::malformed;  // (a count beyond the records there)
  if (!decode_dns_name_next(m, at, r.name, at))
    return update_outcome::bad_name;
  if (m.size() - at < kRecordFixed)
    return update_outcome::malformed;
  r.type = be16(m.data() + at);
  r.rclass = be16(m.data() + at + 2);
  r.ttl = be32(m.data() + at + 4);
  r.data_length = be16(m.data() + at + 8);
  at += kRecordFixed;
  if (m.size() - at < r.data_length)
    return update_outcome::malformed;
  r.data_at = at;
  at += r.data_length;
  return update_outcome::ok;
}

// Whether `length` octets at `at` are whole length-prefixed strings.
bool txt_strings(std::span<const std::uint8_t> m, std::size_t at, std::size_t length) {
  // `k` goes from length octet to length octet: `k < length` keeps each one read inside the data,
  // and a last string that claims too much takes `k` past `length`, so the two differ. For 2 a b 1
  // c it goes 0, 3, 5 and matches; with 4 in place of the 1 it ends at 8. No octets at all match
  // too.
  std::size_t k = 0;
  while (k < length) {
    k += 1 + static_cast<std::size_t>(m[at + k]);
  }
  return k == length;
}

// The class is compared as sent, top bit included: 0x00FF deletes, while 0x80FF counts as an add,
// whose class (255 once the bit is cleared) must then match the zone's in the update section.
update_op op_of(std::uint16_t rclass, std::uint16_t type) {
  if (rclass == kClassAny)
    return type == kTypeAny ? update_op::delete_name : update_op::delete_rrset;
  if (rclass == kClassNone)
    return update_op::delete_record;
  return update_op::add;
}

// A record's data read by its type into `d`; a delete of an RRset has
// none.
update_outcome read_data(std::span<const std::uint8_t> m, const raw_record& r, update_record& d) {
  d.data_at = r.data_at;
  d.data_length = r.data_length;
  // Deleting a whole RRset or name takes no data and a TTL of 0, so either one set is refused.
  // Deleting one record needs a TTL of 0 as well, but its data goes through the switch, being what
  // identifies the record.
  if (d.op == update_op::delete_rrset || d.op == update_op::delete_name)
    return r.data_length == 0 && r.ttl == 0 ? update_outcome::ok : update_outcome::bad_record;
  if (d.op == update_op::delete_record && r.ttl != 0)
    return update_outcome::bad_record;
  const std::size_t end = r.data_at + r.data_length;
  switch (r.type) {
    case kTypeA:
    case kTypeAaaa:
      if (r.data_length != (r.type == kTypeA ? 4U : 16U))
        return update_outcome::bad_record;
      std::memcpy(d.address.data(), m.data() + r.data_at, r.data_length);
      d.address_length = r.data_length;
      return update_outcome::ok;
    case kTypePtr: {
      std::size_t next = 0;
      // The message is cut at the record's end, so the name cannot run past it, while pointers
      // back to earlier octets still work; `next != end` refuses octets left over after the name.
      if (r.data_length == 0 || !decode_dns_name_next(m.first(end), r.data_at, d.target, next) || next != end)
        return update_outcome::bad_record;
      return update_outcome::ok;
    }
    case kTypeSrv: {
      std::size_t next = 0;
      if (r.data_length < 7)
        return update_outcome::bad_record;
      const std::uint8_t* p = m.data() + r.data_at;
      d.priority = be16(p);
      d.weight = be16(p + 2);
      d.port = be16(p + 4);
      if (!decode_dns_name_next(m.first(end), r.data_at + 6, d.target, next) || next != end)
        return update_outcome::bad_record;
      return update_outcome::ok;
    }
    case kTypeTxt:
      return txt_strings(m, r.data_at, r.data_length) ? update_outcome::ok : update_outcome::bad_record;
    default:
      return update_outcome::bad_record;
  }
}

// These are the types that read_data has a case for; one added here needs a case there, or adds of
// it are refused as bad_record.
bool kept_type(std::uint16_t type) {
  return type == kTypeA || type == kTypeAaaa || type == kTypePtr || type == kTypeSrv || type == kTypeTxt;
}

// A prerequisite or an update's record: kept where of a type kept (or
// ANY, deleting a name), else counted.
update_outcome read_update_record(std::span<const std::uint8_t> m, std::size_t& at, update_section section,
                                  dns_update& out) {
  raw_record r;
  const update_outcome read = read_record(m, at, r);
  if (read != update_outcome::ok)
    return read;
  const std::uint16_t rclass = r.rclass & 0x7FFF;
  const update_op op = op_of(r.rclass, r.type);
  if (r.type == kTypeOpt || r.type == kTypeTsig)
    return update_outcome::bad_record;  // (only in the additional section)
  if (section == update_section::update && op == update_op::add && rclass != out.zone_class)
    return update_outcome::bad_record;  // (an add is of the zone's class, RFC 2136 §3.4.1.3)
  if (!kept_type(r.type) && !(r.type == kTypeAny && op == update_op::delete_name)) {
    ++out.skipped;
    return update_outcome::ok;
  }
  // There is a slot because decode_update compares the two counts with kMaxUpdateRecords before
  // the first record is read. `record_count` moves only once the data has read well, so a refused
  // record is not counted, though its slot has been overwritten.
  update_record& d = out.records[out.record_count];
  d = update_record{};
  d.section = section;
  d.op = op;
  d.name = r.name;
  d.type = r.type;
  // An add loses the top bit here and `unique` holds it instead; any other operation keeps its
  // class, ANY or NONE, as sent.
  d.rclass = op == update_op::add ? rclass : r.rclass;
  d.unique = op == update_op::add && (r.rclass & kClassTopBit) != 0;
  d.ttl = r.ttl;
  // (A prerequisite's class says what it asks, RFC 2136 §2.4; its data
  // is read only as an add's would be.)
  const update_outcome data =
      section == update_section::prerequisite && op != update_op::add ? update_outcome::ok : read_data(m, r, d);
  if (data != update_outcome::ok)
    return data;
  ++out.record_count;
  if (section == update_section::prerequisite)
    ++out.prerequisite_count;
  return update_outcome::ok;
}

// 4 octets are the lease alone, 8 the lease and the key lease; no other length is taken, and
// `has_key_lease` tells an absent key lease from one of 0.
update_outcome read_lease(std::span<const std::uint8_t> o, update_lease& lease) {
  if (o.size() != 4 && o.size() != 8)
    return update_outcome::bad_lease;
  lease.present = true;
  lease.lease = be32(o.data());
  lease.has_key_lease = o.size() == 8;
  lease.key_lease = o.size() == 8 ? be32(o.data() + 4) : 0;
  return update_outcome::ok;
}

// Version, sequence, primary card; then the wake-up card; then the
// password of 4 or 6 (RFC 6891 counts the option's length: 8, 14, 18, 20).
update_outcome read_owner(std::span<const std::uint8_t> o, update_owner& owner) {
  // The length alone tells which fields are there: 8 is version, sequence and the primary card (1
  // + 1 + 6), 14 adds the wake-up card, 18 and 20 add a password of 4 or 6. So a password cannot
  // come without a wake-up card before it.
  if (o.size() != 8 && o.size() != 14 && o.size() != 18 && o.size() != 20)
    return update_outcome::bad_owner;
  owner.present = true;
  owner.version = o[0];
  owner.sequence = o[1];
  std::memcpy(owner.primary.data(), o.data() + 2, 6);
  owner.has_wake = o.size() >= 14;
  owner.wake = owner.primary;
  if (owner.has_wake)
    std::memcpy(owner.wake.data(), o.data() + 8, 6);
  owner.password_length = o.size() > 14 ? o.size() - 14 : 0;
  if (owner.password_length != 0)
    std::memcpy(owner.password.data(), o.data() + 14, owner.password_length);
  return update_outcome::ok;
}

// An OPT puts its own values in the record's fixed fields: the class is the UDP size, and the TTL
// is split into the extended rcode (top 8 bits), the version (next 8) and flags, the highest of
// them DNSSEC OK. Hence raw_record keeps the class as sent: clearing its top bit would turn a size
// of 40000 into 7232.
update_outcome read_opt(std::span<const std::uint8_t> m, const raw_record& r, update_edns& e) {
  if (e.present || r.name.length != 1)
    return update_outcome::bad_opt;
  e.present = true;
  e.udp_size = r.rclass;
  e.extended_rcode = static_cast<std::uint8_t>(r.ttl >> 24);
  e.version = static_cast<std::uint8_t>(r.ttl >> 16);
  e.dnssec_ok = (r.ttl & 0x8000) != 0;
  const std::span<const std::uint8_t> data = m.subspan(r.data_at, r.data_length);
  std::size_t at = 0;
  // Each option is a code, a length and that many octets. What is left is checked before the four
  // octets and again before the value, so the loop ends exactly at the data's end or with an
  // error.
  while (at < data.size()) {
    if (data.size() - at < 4)
      return update_outcome::malformed;
    const std::uint16_t code = be16(data.data() + at);
    const std::size_t length = be16(data.data() + at + 2);
    at += 4;
    if (data.size() - at < length)
      return update_outcome::malformed;
    const std::span<const std::uint8_t> o = data.subspan(at, length);
    at += length;
    // (A second of either is as malformed as a wrong length: which one
    // would the relay keep?)
    update_outcome read = update_outcome::ok;
    if (code == kOptionLease)
      read = e.lease.present ? update_outcome::bad_lease : read_lease(o, e.lease);
    else if (code == kOptionOwner)
      read = e.owner.present ? update_outcome::bad_owner : read_owner(o, e.owner);
    else
      ++e.other_options;
    if (read != update_outcome::ok)
      return read;
  }
  return update_outcome::ok;
}

// Algorithm name (not compressed), time (48 bits), fudge, MAC, original
// id, error, other data: exactly the record's data.
update_outcome read_tsig(std::span<const std::uint8_t> m, std::size_t record_at, const raw_record& r, dns_tsig& t) {
  // `at` walks the data, what is left before `end` being checked ahead of each step: 10 octets (6
  // of time, 2 of fudge, 2 of MAC length), the MAC, 6 more (original id, error, other length),
  // then the other data, which must end exactly at `end`.
  const std::size_t end = r.data_at + r.data_length;
  std::size_t at = 0;
  if (r.data_length == 0 || !decode_dns_name_next(m.first(end), r.data_at, t.algorithm, at) ||
      (r.rclass != kClassAny || r.ttl != 0) || end - at < 10)
    return update_outcome::bad_tsig;
  t.present = true;
  t.at = record_at;
  t.key = r.name;
  // 48 bits, sent as the high 16 and the low 32; the high part is widened first, as shifting a
  // 32-bit value by 32 is undefined.
  t.time = static_cast<std::uint64_t>(be16(m.data() + at)) << 32 | be32(m.data() + at + 2);
  t.fudge = be16(m.data() + at + 6);
  t.mac_length = be16(m.data() + at + 8);
  at += 10;
  if (t.mac_length > t.mac.size() || end - at < t.mac_length + 6)
    return update_outcome::bad_tsig;
  std::memcpy(t.mac.data(), m.data() + at, t.mac_length);
  at += t.mac_length;
  t.original_id = be16(m.data() + at);
  t.error = be16(m.data() + at + 2);
  t.other_length = be16(m.data() + at + 4);
  at += 6;
  if (t.other_length > t.other.size() || end - at != t.other_length)
    return update_outcome::bad_tsig;
  std::memcpy(t.other.data(), m.data() + at, t.other_length);
  return update_outcome::ok;
}

// The additional section: an OPT, others counted, a TSIG only last.
update_outcome read_additional(std::span<const std::uint8_t> m, std::size_t& at, std::size_t count, dns_update& out) {
  for (std::size_t k = 0; k < count; ++k) {
    // Taken before read_record moves `at`, as read_tsig stores where its record begins, which is
    // also the length of the message before it. A TSIG is accepted only as the last record counted
    // and with no octet after it.
    const std::size_t record_at = at;
    raw_record r;
    const update_outcome read = read_record(m, at, r);
    if (read != update_outcome::ok)
      return read;
    update_outcome kept = update_outcome::ok;
    if (r.type == kTypeOpt)
      kept = read_opt(m, r, out.edns);
    else if (r.type == kTypeTsig)
      kept = k + 1 == count && at == m.size() ? read_tsig(m, record_at, r, out.tsig) : update_outcome::bad_tsig;
    else
      ++out.skipped;
    if (kept != update_outcome::ok)
      return kept;
  }
  return update_outcome::ok;
}

update_outcome read_zone(std::span<const std::uint8_t> m, std::size_t& at, std::size_t count, dns_update& out) {
  if (count != 1)
    return update_outcome::bad_zone;
  if (!decode_dns_name_next(m, at, out.zone, at))
    return update_outcome::bad_name;
  if (m.size() - at < 4)
    return update_outcome::malformed;
  out.zone_type = be16(m.data() + at);
  out.zone_class = be16(m.data() + at + 2) & 0x7FFF;
  at += 4;
  return out.zone_type == kTypeSoa ? update_outcome::ok : update_outcome::bad_zone;
}

}  // namespace

const char* update_outcome_name(update_outcome o) {
  switch (o) {
    case update_outcome::ok: return "ok";
    case update_outcome::malformed: return "malformed";
    case update_outcome::not_update: return "not-update";
    case update_outcome::too_many_records: return "too-many-records";
    case update_outcome::too_large: return "too-large";
    case update_outcome::bad_name: return "bad-name";
    case update_outcome::bad_zone: return "bad-zone";
    case update_outcome::bad_record: return "bad-record";
    case update_outcome::bad_opt: return "bad-opt";
    case update_outcome::bad_lease: return "bad-lease";
    case update_outcome::bad_owner: return "bad-owner";
    case update_outcome::bad_tsig: return "bad-tsig";
  }
  return "?";
}

// Decodes in wire order: header, zone, prerequisites, updates, additional records, `at` passing
// from one reader to the next and the first outcome other than ok ending it. The zone must be read
// before the updates because an add's class is checked against it. `out` is reset at the start but
// filled as reading goes on, so after a failure it may hold part of the message.
update_outcome decode_update(std::span<const std::uint8_t> m, dns_update& out, const update_limits& limits) {
  if (m.size() < kDnsHeader)
    return update_outcome::malformed;
  out.id = be16(m.data());
  out.response = (m[2] & 0x80) != 0;
  out.rcode = static_cast<std::uint8_t>(m[3] & 0x0F);
  out.zone = dns_name{};
  out.zone_type = 0;
  out.zone_class = 0;
  out.record_count = 0;
  out.prerequisite_count = 0;
  out.skipped = 0;
  out.edns = update_edns{};
  out.tsig = dns_tsig{};
  if (((m[2] >> 3) & 0x0F) != kOpcodeUpdate)
    return update_outcome::not_update;
  const std::size_t zones = be16(m.data() + 4);
  const std::size_t prerequisites = be16(m.data() + 6);
  const std::size_t updates = be16(m.data() + 8);
  const std::size_t additional = be16(m.data() + 10);
  // (The counts first: a message of a thousand records is refused before
  // any is read.)
  if (prerequisites + updates > std::min(limits.records, kMaxUpdateRecords))
    return update_outcome::too_many_records;
  if (m.size() > limits.octets)
    return update_outcome::too_large;
  std::size_t at = kDnsHeader;
  // (A response may leave its zone out, RFC 2136 §3.8.)
  update_outcome o = out.response && zones == 0 ? update_outcome::ok : read_zone(m, at, zones, out);
  for (std::size_t k = 0; k < prerequisites && o == update_outcome::ok; ++k)
    o = read_update_record(m, at, update_section::prerequisite, out);
  for (std::size_t k = 0; k < updates && o == update_outcome::ok; ++k)
    o = read_update_record(m, at, update_section::update, out);
  if (o == update_outcome::ok)
    o = read_additional(m, at, additional, out);
  if (o == update_outcome::ok && at != m.size())
    o = update_outcome::malformed;
  return o;
}

namespace {

// A name as it is written at the end of `w`: its labels up to the
// longest end written before (exactly: an instance keeps its capitals),
// then a pointer there.
struct packed_name {
  std::array<std::uint8_t, 255> octets{};
  std::size_t length = 0;
  std::size_t literal = 0;  // of its octets, those before the pointer
};

// Reads the name already written at `at`, pointers and all, and compares it with `name` from octet
// `from` on. Only octets up to `w.length` are read, as those beyond are not part of the message
// yet. The comparison is exact, so "NAS" does not stand in for "nas".
bool written_at(const update_writer& w, std::uint16_t at, const dns_name& name, std::size_t from) {
  dns_name there;
  std::size_t next = 0;
  return decode_dns_name_next(w.out.first(w.length), at, there, next) && there.length == name.length - from &&
         std::equal(there.octets.begin(), there.octets.begin() + static_cast<long>(there.length),
                    name.octets.begin() + static_cast<long>(from));
}

// Tries the whole name first, then drops one label at a time from the front, so the first match is
// the longest end. With a zone "local" at 12, "nas.local" fails at 0 and matches at 4: the result
// is 3 n a s 0xC0 0x0C, length 6, literal 4. The two pointer octets fit, since the end they
// replace has at least three: a length, one octet and the root's 0.
packed_name pack(const update_writer& w, const dns_name& name) {
  packed_name p;
  for (std::size_t at = 0; at < name.length && name.octets[at] != 0; at += 1U + name.octets[at]) {
    for (std::size_t k = 0; k < w.label_count; ++k) {
      if (!written_at(w, w.labels[k], name, at))
        continue;
      std::memcpy(p.octets.data(), name.octets.data(), at);
      p.octets[at] = static_cast<std::uint8_t>(0xC0 | w.labels[k] >> 8);
      p.octets[at + 1] = static_cast<std::uint8_t>(w.labels[k] & 0xFF);
      p.length = at + 2;
      p.literal = at;
      return p;
    }
  }
  std::memcpy(p.octets.data(), name.octets.data(), name.length);
  p.length = name.length;
  p.literal = name.length;
  return p;
}

// The labels of `p`, written at `at`, for later names to point to
// (while a pointer can reach them, and there is room to remember them).
void remember(update_writer& w, const packed_name& p, std::size_t at) {
  // Stops at `literal`, since what follows is a pointer, not a label. Giving up on a full table or
  // an offset beyond 14 bits costs only compression: a later name is written longer but still
  // right.
  for (std::size_t k = 0; k < p.literal && p.octets[k] != 0; k += 1U + p.octets[k]) {
    if (at + k >= 0x4000 || w.label_count == w.labels.size())
      return;
    w.labels[w.label_count++] = static_cast<std::uint16_t>(at + k);
  }
}

// A record: its name (pointing back where it can), type, class, TTL,
// and its data: `head`, `tail`, then `data_name` where there is one (a
// PTR's, an SRV's host).
bool put_record(update_writer& w, const dns_name& name, std::uint16_t type, std::uint16_t rclass, std::uint32_t ttl,
                std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                const dns_name* data_name = nullptr) {
  const packed_name owner = pack(w, name);
  // (A name in the data is written whole: RFC 2782 asks it of an SRV's
  // host, and a reader that takes the flush bit's class for an unknown
  // one, as dnspython does, could not follow a pointer there.)
  packed_name target;
  if (data_name != nullptr) {
    std::memcpy(target.octets.data(), data_name->octets.data(), data_name->length);
    target.length = data_name->length;
    target.literal = data_name->length;
  }
  const std::size_t data = head.size() + tail.size() + target.length;
  const std::size_t need = owner.length + kRecordFixed + data;
  if (data > 0xFFFF || w.length > w.out.size() || w.out.size() - w.length < need)
    return false;
  const std::size_t at = w.length;
  std::uint8_t* p = w.out.data() + at;
  std::memcpy(p, owner.octets.data(), owner.length);
  p += owner.length;
  put16(p, type);
  put16(p + 2, rclass);
  put32(p + 4, ttl);
  put16(p + 8, static_cast<std::uint16_t>(data));
  p += kRecordFixed;
  if (!head.empty())
    std::memcpy(p, head.data(), head.size());
  p += head.size();
  if (!tail.empty())
    std::memcpy(p, tail.data(), tail.size());
  p += tail.size();
  std::memcpy(p, target.octets.data(), target.length);
  w.length += need;
  // Both names can now be pointed to by later owners: after a PTR to an instance, the SRV and TXT
  // records of that instance can name it in two octets.
  remember(w, owner, at);
  if (data_name != nullptr)
    remember(w, target, at + owner.length + kRecordFixed + head.size() + tail.size());
  return true;
}

// An update's record, counted in the update section; only before the
// additional section has begun.
bool put_update(update_writer& w, const dns_name& name, std::uint16_t type, std::uint16_t rclass, std::uint32_t ttl,
                std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail = {},
                const dns_name* data_name = nullptr) {
  // The sections follow each other on the wire, so an update written after an OPT would be counted
  // in the wrong one; a `length` below 12 means that no header has been written. put_record comes
  // last in the test, so the other refusals write nothing.
  if (w.additionals != 0 || w.length < kDnsHeader || !put_record(w, name, type, rclass, ttl, head, tail, data_name))
    return false;
  put16(w.out.data() + 8, ++w.updates);
  return true;
}

// IN with the top bit is 0x8001, which read_update_record takes apart again into class 1 and
// `unique`.
std::uint16_t add_class(bool unique) {
  return static_cast<std::uint16_t>(kClassIn | (unique ? kClassTopBit : 0));
}

// Begins a message, or begins it again: the counters and the remembered labels are reset, as
// offsets from an earlier message would point at other octets in this one.
bool put_header(update_writer& w, std::uint16_t id, std::uint8_t flags, std::uint8_t rcode, const dns_name* zone) {
  const std::size_t need = kDnsHeader + (zone != nullptr ? zone->length + 4 : 0);
  if (w.out.size() < need)
    return false;
  std::uint8_t* p = w.out.data();
  std::memset(p, 0, kDnsHeader);
  put16(p, id);
  p[2] = static_cast<std::uint8_t>(flags | kOpcodeUpdate << 3);
  p[3] = rcode;
  if (zone != nullptr) {
    put16(p + 4, 1);
    std::memcpy(p + kDnsHeader, zone->octets.data(), zone->length);
    put16(p + kDnsHeader + zone->length, kTypeSoa);
    put16(p + kDnsHeader + zone->length + 2, kClassIn);
  }
  w.length = need;
  w.updates = 0;
  w.additionals = 0;
  w.label_count = 0;
  // The zone is written without pack, there being nothing before it to point to; its labels are
  // remembered from 12 on, so that names within the zone can end in a pointer.
  if (zone != nullptr) {
    packed_name whole;
    std::memcpy(whole.octets.data(), zone->octets.data(), zone->length);
    whole.length = zone->length;
    whole.literal = zone->length;
    remember(w, whole, kDnsHeader);
  }
  return true;
}

}  // namespace

bool build_update_header(update_writer& w, std::uint16_t id, const dns_name& zone) {
  return put_header(w, id, 0, 0, &zone);
}

bool build_update_record(update_writer& w, const dns_name& name, std::uint16_t type, std::uint32_t ttl, bool unique,
                         std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  return put_update(w, name, type, add_class(unique), ttl, head, tail);
}

bool build_update_address(update_writer& w, const dns_name& name, std::span<const std::uint8_t> address,
                          std::uint32_t ttl, bool unique) {
  if (address.size() != 4 && address.size() != 16)
    return false;
  return put_update(w, name, address.size() == 4 ? kTypeA : kTypeAaaa, add_class(unique), ttl, address);
}

bool build_update_ptr(update_writer& w, const dns_name& name, const dns_name& target, std::uint32_t ttl) {
  // Without the flush bit, as a PTR's name is shared: several instances of a service each have a
  // record there.
  return put_update(w, name, kTypePtr, kClassIn, ttl, {}, {}, &target);
}

bool build_update_srv(update_writer& w, const dns_name& name, const dns_srv& srv, std::uint32_t ttl, bool unique) {
  std::array<std::uint8_t, 6> head{};
  put16(head.data(), srv.priority);
  put16(head.data() + 2, srv.weight);
  put16(head.data() + 4, srv.port);
  return put_update(w, name, kTypeSrv, add_class(unique), ttl, head, {}, &srv.host);
}

bool build_update_txt(update_writer& w, const dns_name& name, std::span<const std::uint8_t> strings,
                      std::uint32_t ttl, bool unique) {
  // A TXT record holds at least one string, so an empty list becomes a single string of length 0.
  constexpr std::array<std::uint8_t, 1> empty{0};
  return put_update(w, name, kTypeTxt, add_class(unique), ttl,
                    strings.empty() ? std::span<const std::uint8_t>(empty) : strings);
}

bool build_update_delete(update_writer& w, const dns_name& name, std::uint16_t type) {
  // Class ANY, a TTL of 0 and no data are what read_data demands of such a delete; with kTypeAny
  // as `type` it deletes the whole name.
  return put_update(w, name, type, kClassAny, 0, {});
}

namespace {

bool put_opt(update_writer& w, std::uint16_t udp_size, const update_lease& lease, const update_owner& owner) {
  // Lease: 4 + 8 octets at most; Owner: 4 + 20.
  std::array<std::uint8_t, 36> data{};
  std::size_t n = 0;
  if (lease.present) {
    put16(data.data(), kOptionLease);
    put16(data.data() + 2, lease.has_key_lease ? 8 : 4);
    put32(data.data() + 4, lease.lease);
    if (lease.has_key_lease)
      put32(data.data() + 8, lease.key_lease);
    n = lease.has_key_lease ? 12 : 8;
  }
  if (owner.present) {
    if (owner.password_length != 0 && owner.password_length != 4 && owner.password_length != 6)
      return false;
    // (A password needs the wake-up card before it: the lengths say which
    // fields there are.)
    const bool wake = owner.has_wake || owner.password_length != 0;
    // A 4-octet password with no wake-up card given still makes 8 + 6 + 4 = 18, the primary card
    // filling the wake-up field; these are the lengths read_owner accepts.
    const std::size_t length = 8 + (wake ? 6 : 0) + owner.password_length;
    std::uint8_t* o = data.data() + n;
    put16(o, kOptionOwner);
    put16(o + 2, static_cast<std::uint16_t>(length));
    o[4] = owner.version;
    o[5] = owner.sequence;
    std::memcpy(o + 6, owner.primary.data(), 6);
    if (wake)
      std::memcpy(o + 12, (owner.has_wake ? owner.wake : owner.primary).data(), 6);
    if (owner.password_length != 0)
      std::memcpy(o + 18, owner.password.data(), owner.password_length);
    n += 4 + length;
  }
  dns_name root;  // one octet, 0
  root.length = 1;
  if (!put_record(w, root, kTypeOpt, udp_size, 0, {data.data(), n}, {}))
    return false;
  put16(w.out.data() + 10, ++w.additionals);
  return true;
}

}  // namespace

bool build_update_opt(update_writer& w, std::uint16_t udp_size, const update_lease& lease, const update_owner& owner) {
  // One OPT at most, and after the updates: once it is written, put_update refuses any more.
  if (w.additionals != 0 || w.length < kDnsHeader)
    return false;
  return put_opt(w, udp_size, lease, owner);
}

// Works in the caller's buffer through a writer of its own; 0 means that a part did not fit.
// Without a zone the header's zone count stays 0, which decode_update accepts in a response.
std::size_t build_update_response(std::span<std::uint8_t> out, std::uint16_t id, std::uint8_t rcode,
                                  const dns_name* zone, const update_lease& granted) {
  update_writer w{out};
  if (!put_header(w, id, 0x80, static_cast<std::uint8_t>(rcode & 0x0F), zone))
    return 0;
  if (granted.present && !put_opt(w, kResponseUdpSize, granted, update_owner{}))
    return 0;
  return w.length;
}
