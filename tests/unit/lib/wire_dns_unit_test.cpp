// SPDX-License-Identifier: MIT
// The DNS Update wire unit: registrations as an independent encoder
// (python3-dnspython: tests/unit/lib/dns_update_vectors.py) writes them, read
// exactly; bad ones refused with their fault; TSIG checked as RFC 8945
// says; and what this toolkit builds read back (and by dnspython:
// tests/unit/lib/dns_update_dnspython.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/octets.hpp"
#include "lib/wire/dns.hpp"
#include "lib/wire/dns_update.hpp"
#include "lib/wire/tsig.hpp"
#include "unit/lib/dns_update_ours.hpp"
#include "unit/lib/dns_update_vectors.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes from_hex(const char* hex) {
  bytes b;
  for (std::size_t k = 0; hex[k] != '\0' && hex[k + 1] != '\0'; k += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + k, 2), nullptr, 16)));
  return b;
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string text(const dns_name& n) {
  std::array<char, 1024> t{};
  dns_name_text(n, t);
  return t.data();
}

// (The structure is large: one for the whole run, as a daemon holds it.)
dns_update& update() {
  static dns_update u;
  return u;
}

update_outcome decode(const bytes& m, const update_limits& limits = {}) {
  return decode_update(m, update(), limits);
}

tsig_key the_key() {
  tsig_key k;
  vector_key(k);
  return k;
}

TEST(DnsUpdate, ReadsDnspythonsRegistrationExactly) {
  const bytes m = from_hex(kGoodUpdate);
  ASSERT_EQ(decode(m), update_outcome::ok);
  const dns_update& u = update();
  EXPECT_EQ(u.id, 0x1234);
  EXPECT_FALSE(u.response);
  EXPECT_EQ(text(u.zone), "local");
  EXPECT_EQ(u.zone_type, kTypeSoa);
  EXPECT_EQ(u.zone_class, kClassIn);
  EXPECT_EQ(u.prerequisite_count, 0U);
  EXPECT_EQ(u.skipped, 1U);  // the HINFO
  ASSERT_EQ(u.record_count, 8U);
  struct row {
    const char* name;
    std::uint16_t type;
    update_op op;
    std::uint16_t rclass;
    std::uint32_t ttl;
    const char* target;
  };
  const row rows[] = {
      {"old.local", kTypeAny, update_op::delete_name, kClassAny, 0, ""},
      {"nas.local", kTypeA, update_op::add, kClassIn, 120, ""},
      {"nas.local", kTypeAaaa, update_op::add, kClassIn, 120, ""},
      {"_ssh._tcp.local", kTypePtr, update_op::add, kClassIn, 4500, "Home\\032NAS._ssh._tcp.local"},
      {"Home\\032NAS._ssh._tcp.local", kTypeSrv, update_op::add, kClassIn, 120, "nas.local"},
      {"Home\\032NAS._ssh._tcp.local", kTypeTxt, update_op::add, kClassIn, 4500, ""},
      {"20.2.0.192.in-addr.arpa", kTypePtr, update_op::add, kClassIn, 120, "nas.local"},
      {"nas.local", kTypeAaaa, update_op::delete_record, kClassNone, 0, ""},
  };
  for (std::size_t k = 0; k < 8; ++k) {
    const update_record& r = u.records[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(r.section, update_section::update);
    EXPECT_EQ(text(r.name), rows[k].name);
    EXPECT_EQ(r.type, rows[k].type);
    EXPECT_EQ(r.op, rows[k].op);
    EXPECT_EQ(r.rclass, rows[k].rclass);
    EXPECT_FALSE(r.unique);
    EXPECT_EQ(r.ttl, rows[k].ttl);
    if (rows[k].target[0] != '\0') {
      EXPECT_EQ(text(r.target), rows[k].target);
    }
  }
  EXPECT_EQ(bytes(u.records[1].address.begin(), u.records[1].address.begin() + 4), (bytes{192, 0, 2, 20}));
  EXPECT_EQ(u.records[2].address_length, 16U);
  EXPECT_EQ(u.records[2].address[15], 0x20);
  EXPECT_EQ(u.records[7].address[15], 0x99);
  EXPECT_EQ(u.records[4].port, 22);
  EXPECT_EQ(u.records[4].priority, 0);
  EXPECT_EQ(bytes(m.begin() + static_cast<long>(u.records[5].data_at),
                  m.begin() + static_cast<long>(u.records[5].data_at + u.records[5].data_length)),
            (bytes{6, 'p', 'a', 't', 'h', '=', '/', 0}));
  const update_edns& e = u.edns;
  ASSERT_TRUE(e.present);
  EXPECT_EQ(e.udp_size, 1440);
  EXPECT_EQ(e.version, 0);
  EXPECT_TRUE(e.lease.present);
  EXPECT_EQ(e.lease.lease, 7200U);
  EXPECT_TRUE(e.lease.has_key_lease);
  EXPECT_EQ(e.lease.key_lease, 86400U);
  ASSERT_TRUE(e.owner.present);
  EXPECT_EQ(e.owner.version, 0);
  EXPECT_EQ(e.owner.sequence, 7);
  EXPECT_EQ(e.owner.primary, (std::array<std::uint8_t, 6>{2, 0, 0, 0, 0, 0x14}));
  EXPECT_TRUE(e.owner.has_wake);
  EXPECT_EQ(e.owner.wake, (std::array<std::uint8_t, 6>{2, 0, 0, 0, 0, 0x15}));
  EXPECT_EQ(e.owner.password_length, 6U);
  EXPECT_EQ(e.owner.password, (std::array<std::uint8_t, 6>{0xc0, 0xff, 0xee, 0, 1, 2}));
  EXPECT_EQ(e.other_options, 0U);
  const dns_tsig& t = u.tsig;
  ASSERT_TRUE(t.present);
  EXPECT_EQ(text(t.key), "sleep-key");
  EXPECT_EQ(text(t.algorithm), "hmac-sha256");
  EXPECT_EQ(t.time, kVectorTime);
  EXPECT_EQ(t.fudge, 300);
  EXPECT_EQ(t.mac_length, 32U);
  EXPECT_EQ(t.original_id, 0x1234);
  EXPECT_EQ(t.error, 0);
  EXPECT_EQ(verify_tsig(m, t, the_key(), kVectorTime), tsig_outcome::ok);
}

// The Owner option's four lengths, and the Update Lease's two; a lease
// of 0 or 2^32-1 read as it is (what it grants is the relay's to say).
TEST(DnsUpdate, OwnerAndLeaseAsSent) {
  struct row {
    const char* hex;
    std::uint8_t sequence;
    bool has_wake;
    std::uint8_t wake_last;
    std::size_t password;
    bool lease;
    std::uint32_t seconds;
  };
  const row rows[] = {
      {kOwnerPrimaryOnly, 2, false, 0x14, 0, true, 60},
      {kUnsignedUpdate, 1, true, 0x15, 0, true, 7200},
      {kOwnerPassword4, 3, true, 0x15, 4, false, 0},
      {kGoodUpdate, 7, true, 0x15, 6, true, 7200},
      {kLeaseZero, 4, false, 0x14, 0, true, 0},
      {kLeaseMax, 5, false, 0x14, 0, true, 0xFFFFFFFF},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.sequence);
    ASSERT_EQ(decode(from_hex(r.hex)), update_outcome::ok);
    const update_edns& e = update().edns;
    EXPECT_TRUE(e.owner.present);
    EXPECT_EQ(e.owner.sequence, r.sequence);
    EXPECT_EQ(e.owner.has_wake, r.has_wake);
    EXPECT_EQ(e.owner.wake[5], r.wake_last);  // (no wake-up card: the primary's)
    EXPECT_EQ(e.owner.password_length, r.password);
    EXPECT_EQ(e.lease.present, r.lease);
    EXPECT_EQ(e.lease.lease, r.seconds);
  }
  EXPECT_EQ(update().edns.lease.has_key_lease, false);
  ASSERT_EQ(decode(from_hex(kOwnerPassword4)), update_outcome::ok);
  EXPECT_EQ(update().edns.owner.password, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 0, 0}));
}

TEST(DnsUpdate, OwnerOfEveryOtherLengthIsMalformed) {
  for (const owner_length_vector& v : kBadOwners) {
    SCOPED_TRACE(v.length);
    EXPECT_EQ(decode(from_hex(v.hex)), update_outcome::bad_owner);
  }
  EXPECT_EQ(decode(from_hex(kLeaseSix)), update_outcome::bad_lease);
}

// Bounded: the records by the header's counts before any is read, the
// octets by the message's length.
TEST(DnsUpdate, BoundedInRecordsAndOctets) {
  std::vector<std::uint8_t> big(65535);
  const dns_name name = name_of("n.local");
  update_writer w{big};
  ASSERT_TRUE(build_update_header(w, 1, name_of("local")));
  std::vector<std::size_t> after;  // the length after each record
  for (int k = 0; k < 1000; ++k) {
    ASSERT_TRUE(build_update_delete(w, name, kTypeA));
    after.push_back(w.length);
  }
  const bytes thousand(big.begin(), big.begin() + static_cast<long>(w.length));
  EXPECT_EQ(decode(thousand, {kMaxUpdateRecords, 65535}), update_outcome::too_many_records);
  EXPECT_EQ(decode(thousand), update_outcome::too_many_records);
  // The same message cut at the limit's count, its header's count told: read.
  bytes limit(big.begin(), big.begin() + static_cast<long>(after[kMaxUpdateRecords - 1]));
  put16(limit.data() + 8, kMaxUpdateRecords);
  EXPECT_EQ(decode(limit), update_outcome::ok);
  EXPECT_EQ(update().record_count, kMaxUpdateRecords);
  EXPECT_EQ(decode(limit, {kMaxUpdateRecords - 1, kMaxUpdateOctets}), update_outcome::too_many_records);
  const bytes good = from_hex(kGoodUpdate);
  EXPECT_EQ(decode(good, {kMaxUpdateRecords, good.size()}), update_outcome::ok);
  EXPECT_EQ(decode(good, {kMaxUpdateRecords, good.size() - 1}), update_outcome::too_large);
}

// Every other fault, with the reason each is refused for.
TEST(DnsUpdate, RefusesWhatIsMalformed) {
  const bytes good = from_hex(kGoodUpdate);
  // (The zone's name is at 12: "local", 7 octets; the first update's
  // name, "old" then a pointer to the zone's, at 23.)
  const bytes header = bytes(good.begin(), good.begin() + 12);
  const auto with = [&](std::size_t at, const bytes& octets) {
    bytes m = good;
    for (std::size_t k = 0; k < octets.size(); ++k)
      m.at(at + k) = octets[k];
    return m;
  };
  struct row {
    const char* what;
    bytes message;
    update_outcome outcome;
  };
  // (The header and zone alone, its one update not there.)
  bytes zone_only(good.begin(), good.begin() + 23);
  zone_only[9] = 1;
  zone_only[11] = 0;
  bytes trailing = good;
  trailing.push_back(0);
  const row rows[] = {
      {"the zone's name a pointer to itself", header + bytes{0xc0, 0x0c, 0, 6, 0, 1}, update_outcome::bad_name},
      {"a name pointing forward (to the next update's)", with(23, {0xc0, 0x27}), update_outcome::bad_name},
      {"a pointer loop: the first update's name to itself", with(27, {0xc0, 0x1b}), update_outcome::bad_name},
      {"opcode 0", with(2, {0x00}), update_outcome::not_update},
      {"two zones", with(5, {2}), update_outcome::bad_zone},
      {"a zone of type A", with(19, {0, 1}), update_outcome::bad_zone},
      {"an A record's data of 5 octets", with(53, {0, 5}), update_outcome::bad_record},
      {"a delete of a name with a TTL", with(36, {1}), update_outcome::bad_record},
      {"an add of class CHAOS", with(47, {0, 3}), update_outcome::bad_record},
      {"an add of class ANY with the flush bit", with(47, {0x80, 0xff}), update_outcome::bad_record},
      {"an octet after the TSIG", trailing, update_outcome::bad_tsig},
      {"a count beyond the records there", zone_only, update_outcome::malformed},
      {"too short for a header", bytes(good.begin(), good.begin() + 11), update_outcome::malformed},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(decode(r.message), r.outcome);
  }
  // Every shorter prefix of a good update is refused.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_NE(decode(bytes(good.begin(), good.begin() + static_cast<long>(n))), update_outcome::ok) << n;
}

// The checks in RFC 8945 §5.2's order: the key, the MAC, the time.
TEST(Tsig, RefusesAnotherKeyOtherOctetsAndAnotherTime) {
  const bytes good = from_hex(kGoodUpdate);
  ASSERT_EQ(decode(good), update_outcome::ok);
  const dns_tsig t = update().tsig;
  tsig_key other_secret;
  std::array<std::uint8_t, 32> secret{};
  secret.fill(7);
  prepare_tsig_key(other_secret, name_of("sleep-key"), secret);
  tsig_key other_name = the_key();
  other_name.name = name_of("other-key");
  tsig_key capitals = the_key();
  capitals.name = name_of("Sleep-Key");
  bytes changed = good;
  changed[58] ^= 1;  // the A record's address: 192.0.2.21
  bytes forwarded = good;
  forwarded[0] = 0x99;  // (an id a forwarder gave it: signed under its original)
  const bytes capital = from_hex(kCapitalKeyUpdate);
  struct row {
    const char* what;
    const bytes* message;
    const tsig_key key;
    std::uint64_t now;
    tsig_outcome outcome;
  };
  const row rows[] = {
      {"signed then", &good, the_key(), kVectorTime, tsig_outcome::ok},
      {"the fudge's end", &good, the_key(), kVectorTime + 300, tsig_outcome::ok},
      {"the fudge's start", &good, the_key(), kVectorTime - 300, tsig_outcome::ok},
      {"a key's name in other capitals", &good, capitals, kVectorTime, tsig_outcome::ok},
      {"a key's name sent in capitals", &capital, the_key(), kVectorTime, tsig_outcome::ok},
      {"another id than the original", &forwarded, the_key(), kVectorTime, tsig_outcome::ok},
      {"past the fudge", &good, the_key(), kVectorTime + 301, tsig_outcome::bad_time},
      {"before the fudge", &good, the_key(), kVectorTime - 301, tsig_outcome::bad_time},
      {"another secret", &good, other_secret, kVectorTime, tsig_outcome::bad_sig},
      {"another key's name", &good, other_name, kVectorTime, tsig_outcome::bad_key},
      {"a signature over other octets", &changed, the_key(), kVectorTime, tsig_outcome::bad_sig},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(decode(*r.message), update_outcome::ok);
    EXPECT_EQ(verify_tsig(*r.message, update().tsig, r.key, r.now), r.outcome);
  }
  // Another MAC where the record's is: the same octets, not the same signature.
  dns_tsig forged = t;
  forged.mac[31] ^= 1;
  EXPECT_EQ(verify_tsig(good, forged, the_key(), kVectorTime), tsig_outcome::bad_sig);
  forged = t;
  forged.algorithm = name_of("hmac-sha1");
  EXPECT_EQ(verify_tsig(good, forged, the_key(), kVectorTime), tsig_outcome::bad_key);
  forged = t;
  forged.mac_length = 16;  // (a truncated MAC: not taken)
  EXPECT_EQ(verify_tsig(good, forged, the_key(), kVectorTime), tsig_outcome::bad_sig);
  ASSERT_EQ(decode(from_hex(kUnsignedUpdate)), update_outcome::ok);
  EXPECT_EQ(verify_tsig(from_hex(kUnsignedUpdate), update().tsig, the_key(), kVectorTime),
            tsig_outcome::unsigned_message);
}

// A response is checked with the MAC of the request it answers.
TEST(Tsig, ResponseSignedOverTheRequestsMac) {
  ASSERT_EQ(decode(from_hex(kGoodUpdate)), update_outcome::ok);
  const dns_tsig request = update().tsig;
  const std::span<const std::uint8_t> request_mac{request.mac.data(), request.mac_length};
  const bytes response = from_hex(kGoodResponse);
  ASSERT_EQ(decode(response), update_outcome::ok);
  EXPECT_TRUE(update().response);
  EXPECT_EQ(update().rcode, kRcodeNoError);
  EXPECT_EQ(update().edns.lease.lease, 3600U);
  EXPECT_FALSE(update().edns.owner.present);
  EXPECT_EQ(verify_tsig(response, update().tsig, the_key(), kVectorTime, request_mac), tsig_outcome::ok);
  std::array<std::uint8_t, 32> another{};
  EXPECT_EQ(verify_tsig(response, update().tsig, the_key(), kVectorTime, another), tsig_outcome::bad_sig);
  EXPECT_EQ(verify_tsig(response, update().tsig, the_key(), kVectorTime), tsig_outcome::bad_sig);
  ASSERT_EQ(decode(from_hex(kRefusedResponse)), update_outcome::ok);
  EXPECT_EQ(update().rcode, kRcodeRefused);
  EXPECT_FALSE(update().edns.lease.present);
}

// What this toolkit builds reads back as built, and signs as dnspython
// does: the response built here to dnspython's request is the one
// dnspython made, octet for octet where it compresses nothing.
TEST(DnsUpdate, BuiltAsReadAndSignedAsDnspythonSigns) {
  std::array<std::uint8_t, 1500> out{};
  tsig_mac mac{};
  const std::size_t n = build_registration(out, kVectorTime, mac);
  ASSERT_NE(n, 0U);
  const bytes built(out.begin(), out.begin() + static_cast<long>(n));
  ASSERT_EQ(decode(built), update_outcome::ok);
  const dns_update& u = update();
  ASSERT_EQ(u.record_count, 7U);
  EXPECT_EQ(u.records[0].op, update_op::delete_name);
  EXPECT_EQ(u.records[1].type, kTypeA);
  EXPECT_TRUE(u.records[1].unique);
  EXPECT_EQ(u.records[1].rclass, kClassIn);
  EXPECT_EQ(text(u.records[3].target), "Home\\032NAS._ssh._tcp.local");
  EXPECT_FALSE(u.records[3].unique);  // (a PTR is shared)
  EXPECT_EQ(u.records[4].port, 22);
  EXPECT_EQ(u.edns.lease.key_lease, 86400U);
  EXPECT_EQ(u.edns.owner.password[0], 0xc0);
  EXPECT_EQ(verify_tsig(built, u.tsig, the_key(), kVectorTime), tsig_outcome::ok);
  EXPECT_EQ(bytes(mac.begin(), mac.end()), bytes(u.tsig.mac.begin(), u.tsig.mac.begin() + 32));
  // Owner names point back to the ends written before (old.local. to
  // the zone's local.); a name in the data is written whole (the SRV's
  // host: nas.local., not a pointer).
  EXPECT_EQ(bytes(built.begin() + 23, built.begin() + 29), (bytes{3, 'o', 'l', 'd', 0xc0, 0x0c}));
  EXPECT_EQ(text(u.records[0].name), "old.local");
  EXPECT_EQ(text(u.records[5].name), "Home\\032NAS._ssh._tcp.local");
  const std::size_t srv_end = u.records[4].data_at + u.records[4].data_length;
  EXPECT_EQ(bytes(built.begin() + static_cast<long>(srv_end) - 11, built.begin() + static_cast<long>(srv_end)),
            (bytes{3, 'n', 'a', 's', 5, 'l', 'o', 'c', 'a', 'l', 0}));
  EXPECT_LT(n, 400U);  // (431 written whole)

  // dnspython's response: the zone echoed, the lease, signed over the
  // request's MAC; ours to the same request, at the same time.
  ASSERT_EQ(decode(from_hex(kGoodUpdate)), update_outcome::ok);
  const dns_tsig request = update().tsig;
  update_lease granted;
  granted.present = true;
  granted.lease = 3600;
  const dns_name zone = name_of("local");
  std::size_t r = build_update_response(out, 0x1234, kRcodeNoError, &zone, granted);
  ASSERT_NE(r, 0U);
  r = sign_tsig(out, r, the_key(), kVectorTime, kTsigFudge, {request.mac.data(), request.mac_length}, mac);
  ASSERT_NE(r, 0U);
  EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<long>(r)), from_hex(kGoodResponse));

  // An unsigned refusal of a bad signature: its error, no MAC.
  r = build_update_response(out, 0x1234, kRcodeNotAuth, &zone, {});
  r = build_tsig_unsigned(out, r, request, kTsigBadSig);
  ASSERT_NE(r, 0U);
  ASSERT_EQ(decode(bytes(out.begin(), out.begin() + static_cast<long>(r))), update_outcome::ok);
  EXPECT_EQ(update().rcode, kRcodeNotAuth);
  EXPECT_EQ(update().tsig.error, kTsigBadSig);
  EXPECT_EQ(update().tsig.mac_length, 0U);
  EXPECT_EQ(text(update().zone), "local");

  // A response may leave the zone out: none read (not the last one's).
  r = build_update_response(out, 0x1234, kRcodeRefused, nullptr, {});
  ASSERT_EQ(decode(bytes(out.begin(), out.begin() + static_cast<long>(r))), update_outcome::ok);
  EXPECT_EQ(update().zone.length, 0U);
  EXPECT_EQ(update().rcode, kRcodeRefused);
}

// A name points back only to the same octets: an instance keeps its
// capitals, and another written in other capitals is its own.
TEST(DnsUpdate, NamesPointBackToTheSameOctetsOnly) {
  std::array<std::uint8_t, 512> out{};
  update_writer w{out};
  ASSERT_TRUE(build_update_header(w, 1, name_of("local")));
  constexpr std::array<std::uint8_t, 1> empty{0};
  ASSERT_TRUE(build_update_txt(w, instance_of("Home NAS", "_ssh._tcp.local"), empty, 120, true));
  ASSERT_TRUE(build_update_txt(w, instance_of("home nas", "_ssh._tcp.local"), empty, 120, true));
  ASSERT_TRUE(build_update_txt(w, instance_of("Home NAS", "_ssh._tcp.local"), empty, 120, true));
  ASSERT_EQ(decode(bytes(out.begin(), out.begin() + static_cast<long>(w.length))), update_outcome::ok);
  EXPECT_EQ(text(update().records[0].name), "Home\\032NAS._ssh._tcp.local");
  EXPECT_EQ(text(update().records[1].name), "home\\032nas._ssh._tcp.local");
  EXPECT_EQ(text(update().records[2].name), "Home\\032NAS._ssh._tcp.local");
  // (The second's "_ssh._tcp.local" and the third whole: two pointers.)
  EXPECT_EQ(w.length, 23U + (9 + 1 + 4 + 5 + 2 + 10 + 1) + (9 + 2 + 10 + 1) + (2 + 10 + 1));
}

// Builders write only what fits, and nothing otherwise.
TEST(DnsUpdate, BuildersWriteOnlyWhatFits) {
  std::array<std::uint8_t, 1500> out{};
  tsig_mac mac{};
  const std::size_t n = build_registration(out, kVectorTime, mac);
  ASSERT_NE(n, 0U);
  // (Into the first `size` octets of a larger buffer: the rest untouched.)
  for (std::size_t size = 0; size < n; ++size) {
    std::array<std::uint8_t, 1500> guarded{};
    guarded.fill(0xAA);
    EXPECT_EQ(build_registration(std::span(guarded).first(size), kVectorTime, mac), 0U) << size;
    EXPECT_TRUE(std::all_of(guarded.begin() + static_cast<long>(size), guarded.end(),
                            [](std::uint8_t c) { return c == 0xAA; }))
        << size;
  }
  update_writer w{out};
  ASSERT_TRUE(build_update_header(w, 1, name_of("local")));
  update_owner odd;
  odd.present = true;
  odd.password_length = 5;
  EXPECT_FALSE(build_update_opt(w, 1440, {}, odd));
  EXPECT_EQ(w.length, 23U);
  const std::array<std::uint8_t, 5> five{};
  EXPECT_FALSE(build_update_address(w, name_of("nas.local"), five, 120, false));
  EXPECT_EQ(w.length, 23U);
  ASSERT_TRUE(build_update_opt(w, 1440, {}, {}));
  EXPECT_FALSE(build_update_delete(w, name_of("nas.local"), kTypeA));  // (not after the additional section)
}

}  // namespace
