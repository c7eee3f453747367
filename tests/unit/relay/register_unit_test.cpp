// SPDX-License-Identifier: MIT
// Registrations' checks (src/relay/register/intake.*), one table: an
// update built with the wire unit's builder, changed one way a row, and
// the fault, the answer's rcode and the lease it grants; the table's
// own rows (a registration replaced, ended, its lease run out).  The
// independent encoder's updates (dnspython) are the end-to-end script's
// (tests/e2e/relay_register_test.sh).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/wire/dns_update.hpp"
#include "lib/wire/tsig.hpp"
#include "lib/text_writer.hpp"
#include "relay/files/status.hpp"
#include "relay/policy/policy.hpp"
#include "relay/register/intake.hpp"
#include "relay/register/table.hpp"

namespace {

// Checks registrations by building a DNS UPDATE message in memory and judging it against a source,
// a policy and a table. Each row of the first test starts from the same acceptable set of inputs,
// lets its callback alter them, and only then builds and signs the message, so a change to the
// fields shows up in the octets judged. The later tests look at the registration an accepted
// update yields, drive the table directly with hand-made entries, and send a status line through
// its formatter and parser. Two clocks are in play: signatures use seconds, leases use
// milliseconds.
constexpr std::uint64_t kNow = 1800000000;
const mac_address kCard = {0x02, 0, 0, 0, 0, 0x20};
const mac_address kOther = {0x02, 0, 0, 0, 0, 0x66};

// Any labels, dotted ("_ssh._tcp.local"), in wire form.
dns_name name_of(const char* text) {
  // Each pass writes a length octet and then that label's octets, so "nas.local" becomes 3 "nas" 5
  // "local" 0, eleven octets in all. The text must have no trailing dot: the empty last label
  // would write a zero octet of its own before the closing one.
  dns_name n;
  const std::string t = text;
  std::size_t start = 0;
  while (start <= t.size()) {
    const std::size_t dot = t.find('.', start);
    const std::size_t end = dot == std::string::npos ? t.size() : dot;
    n.octets[n.length++] = static_cast<std::uint8_t>(end - start);
    std::memcpy(n.octets.data() + n.length, t.data() + start, end - start);
    n.length += end - start;
    // After the last label this steps past the size and ends the loop: for "nas.local", nine
    // characters, start goes 0, 4, 10.
    start = end + 1;
  }
  // The zero-length root label closes a name in wire form.
  n.octets[n.length++] = 0;
  return n;
}

// A service's instance name keeps its capitals and spaces: written
// label by label.
dns_name instance(const char* label, const char* rest) {
  // The tail comes back with its closing zero, so none is added here. The label is not split at
  // dots. "Home NAS" before "_ssh._tcp.local" takes 1 + 8 + 17 = 26 octets.
  dns_name tail = name_of(rest);
  dns_name n;
  n.octets[0] = static_cast<std::uint8_t>(std::strlen(label));
  std::memcpy(n.octets.data() + 1, label, std::strlen(label));
  std::memcpy(n.octets.data() + 1 + std::strlen(label), tail.octets.data(), tail.length);
  n.length = 1 + std::strlen(label) + tail.length;
  return n;
}

// The key depends on nothing but the name and the fill octet, so the signer and the judge can each
// make their own copy and still agree. Changing the fill by one gives a different secret under the
// same name.
tsig_key key_named(const char* name, std::uint8_t fill) {
  tsig_key k;
  std::array<std::uint8_t, 32> secret{};
  secret.fill(fill);
  prepare_tsig_key(k, name_of(name), secret);
  return k;
}

// What a row changes of the good update.
struct update_fields {
  // The sequence rows are set around this value: a held 8 makes the update stale, while a held 7
  // makes it a repeat that is still taken.
  std::uint8_t sequence = 7;
  mac_address owner = kCard;
  bool has_owner = true;
  bool has_lease = true;
  std::uint32_t lease = 3600;
  std::array<std::uint8_t, 4> v4 = {192, 0, 2, 20};
  bool has_v4 = true;
  bool second_v4 = false;
  bool v6 = false;
  bool deletes_only = false;
  bool sign = true;
  const char* key_name = kRegisterKeyName;
  std::uint8_t key_fill = 0x5A;
  std::uint64_t signed_at = kNow;
  bool response = false;
  bool query = false;
  std::size_t cut = 0;  // octets taken off the end
};

// Writes the records in message order, with the signature last because TSIG covers what stands
// before it. The header changes and the cut come after signing, so they alter a finished message.
std::vector<std::uint8_t> build(const update_fields& s) {
  // The buffer gets its full size at the start because the writer and the signer fill it in place;
  // n tracks the octets used, and the vector is shrunk to them at the end.
  std::vector<std::uint8_t> out(2048);
  update_writer w{out};
  EXPECT_TRUE(build_update_header(w, 0x1234, name_of("local")));
  const dns_name host = name_of("nas.local");
  // The address and service flags have no effect on this branch: one delete of the host is the
  // whole update section, though the OPT record and signature still follow.
  if (s.deletes_only) {
    EXPECT_TRUE(build_update_delete(w, host, kTypeAny));
  } else {
    if (s.has_v4) {
      EXPECT_TRUE(build_update_address(w, host, s.v4, 120, true));
    }
    if (s.second_v4) {
      EXPECT_TRUE(build_update_address(w, host, std::array<std::uint8_t, 4>{192, 0, 2, 21}, 120, true));
    }
    if (s.v6) {
      const std::array<std::uint8_t, 16> a = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
      EXPECT_TRUE(build_update_address(w, host, a, 120, true));
    }
    const dns_name inst = instance("Home NAS", "_ssh._tcp.local");
    EXPECT_TRUE(build_update_ptr(w, name_of("_ssh._tcp.local"), inst, 4500));
    dns_srv srv;
    srv.port = 22;
    srv.host = host;
    EXPECT_TRUE(build_update_srv(w, inst, srv, 120, true));
    // TXT data is already in wire form: the length octet 6, then the six characters of "path=/".
    // That makes the 7 octets the registration is later expected to hold.
    const std::array<std::uint8_t, 7> txt = {6, 'p', 'a', 't', 'h', '=', '/'};
    EXPECT_TRUE(build_update_txt(w, inst, txt, 4500, true));
    // This SRV sits under the host's own _tcp name and has no PTR, so it adds a port to the
    // registration but no service.
    dns_srv port_only;
    port_only.port = 8080;
    port_only.host = host;
    EXPECT_TRUE(build_update_srv(w, name_of("_tcp.nas.local"), port_only, 120, true));
  }
  // The values are filled in even when present is false; the flag alone tells the two cases apart.
  // A lease of 0 with the flag set is therefore not the same as no lease option.
  update_lease lease;
  lease.present = s.has_lease;
  lease.lease = s.lease;
  update_owner owner;
  owner.present = s.has_owner;
  owner.sequence = s.sequence;
  owner.primary = s.owner;
  EXPECT_TRUE(build_update_opt(w, 1440, lease, owner));
  std::size_t n = w.length;
  if (s.sign) {
    tsig_mac mac{};
    n = sign_tsig(out, n, key_named(s.key_name, s.key_fill), s.signed_at, kTsigFudge, {}, mac);
  }
  // The top bit of the third header octet marks a response. The signature no longer matches after
  // this, yet the row expects not_update, so that check has to come before the signature's.
  if (s.response)
    out[2] |= 0x80;
  // Clearing the octet sets the opcode to 0, a plain query, and the response bit to 0 with it.
  if (s.query)
    out[2] = 0;
  // The cut must not exceed n, as the subtraction is unsigned. On a signed message, 5 octets off
  // the end leave the TSIG record incomplete.
  out.resize(n - s.cut);
  return out;
}

// The callback gets references to all the inputs, including whether the judge holds a key, and
// runs before the message is built.
struct row {
  const char* name;
  std::function<void(update_fields&, update_source&, relay_policy&, registration_table&, bool& keyed)> change;
  register_fault fault;
  std::uint8_t rcode;
  std::uint32_t granted;  // where taken
};

relay_policy base_policy() {
  relay_policy p;
  config_error e;
  EXPECT_TRUE(parse_policy("register-from 192.0.2.0/25 on lan0\nregister-key /k\nlimit registrations 4\n"
                           "target 02:00:00:00:00:30 interface lan0 stand-in 192.0.2.30 ports 22\n",
                           "", "/etc/ethers", p, e))
      << e.cause.data();
  return p;
}

// Sets the owner, sequence and IPv4 address the checks compare, and a lease end of 1000000 ms,
// well after the 5000 ms at which the rows are judged.
registration held(const mac_address& owner, std::uint8_t sequence, std::array<std::uint8_t, 4> v4) {
  registration r;
  r.used = true;
  r.owner = owner;
  r.sequence = sequence;
  r.v4 = v4;
  r.ends_ms = 1000000;
  return r;
}

// The order of the checks matters where a row breaks more than one rule: the fault expected is the
// one found first.
TEST(RegisterIntake, ChecksInOrder) {
  const std::vector<row> rows = {
      {"good: taken with the lease asked", [](auto&, auto&, auto&, auto&, bool&) {}, register_fault::taken,
       kRcodeNoError, 3600},
      {"a lease of 2^32-1: cut to register-lease",
       [](auto& s, auto&, auto&, auto&, bool&) { s.lease = 0xFFFFFFFFU; }, register_fault::taken, kRcodeNoError,
       7200},
      {"no Update Lease: register-lease", [](auto& s, auto&, auto&, auto&, bool&) { s.has_lease = false; },
       register_fault::taken, kRcodeNoError, 7200},
      {"lease 0: ends it", [](auto& s, auto&, auto&, auto&, bool&) { s.lease = 0; }, register_fault::ended,
       kRcodeNoError, 0},
      {"only deletes: ends the registration held",
       [](auto& s, auto&, auto&, auto& t, bool&) {
         s.deletes_only = true;
         // A delete carries no address, so the one held for this card is what the source .20 is
         // matched against. The held 6 is older than the update's 7.
         t.entries[0] = held(kCard, 6, {192, 0, 2, 20});
       },
       register_fault::ended, kRcodeNoError, 0},
      {"only deletes, none held: no address of its own to send from, REFUSED",
       [](auto& s, auto&, auto&, auto&, bool&) { s.deletes_only = true; }, register_fault::other_address,
       kRcodeRefused, 0},
      {"cut short: FORMERR", [](auto& s, auto&, auto&, auto&, bool&) { s.cut = 5; }, register_fault::malformed,
       kRcodeFormErr, 0},
      {"no Owner option: FORMERR", [](auto& s, auto&, auto&, auto&, bool&) { s.has_owner = false; },
       register_fault::malformed, kRcodeFormErr, 0},
      {"more records than limit records: FORMERR",
       [](auto&, auto&, auto& p, auto&, bool&) { p.registers.records = 3; }, register_fault::malformed,
       kRcodeFormErr, 0},
      {"more octets than limit register-octets: FORMERR",
       [](auto&, auto&, auto& p, auto&, bool&) { p.registers.octets = 100; }, register_fault::malformed,
       kRcodeFormErr, 0},
      {"a response: not answered", [](auto& s, auto&, auto&, auto&, bool&) { s.response = true; },
       register_fault::not_update, kRcodeNoError, 0},
      {"a query (opcode 0): not answered", [](auto& s, auto&, auto&, auto&, bool&) { s.query = true; },
       register_fault::not_update, kRcodeNoError, 0},
      {"a source outside register-from: REFUSED",
       [](auto&, auto& f, auto&, auto&, bool&) { f.address[15] = 200; }, register_fault::source, kRcodeRefused, 0},
      {"another interface than register-from's: REFUSED",
       [](auto&, auto& f, auto&, auto&, bool&) { f.interface = "lan1"; }, register_fault::source, kRcodeRefused,
       0},
      {"TTL 64: off the link, REFUSED", [](auto&, auto& f, auto&, auto&, bool&) { f.hops = 64; },
       register_fault::off_link, kRcodeRefused, 0},
      {"TTL not told: REFUSED", [](auto&, auto& f, auto&, auto&, bool&) { f.hops = -1; }, register_fault::off_link,
       kRcodeRefused, 0},
      {"unsigned where a key is required: REFUSED", [](auto& s, auto&, auto&, auto&, bool&) { s.sign = false; },
       register_fault::unsigned_update, kRcodeRefused, 0},
      {"unsigned, no key held: taken",
       [](auto& s, auto&, auto&, auto&, bool& keyed) {
         s.sign = false;
         // The judge must lose its key as well: with one held, an unsigned update is refused, as
         // the row before shows.
         keyed = false;
       },
       register_fault::taken, kRcodeNoError, 3600},
      {"signed, no key held: NOTAUTH (BADKEY)", [](auto&, auto&, auto&, auto&, bool& keyed) { keyed = false; },
       register_fault::bad_key, kRcodeNotAuth, 0},
      {"another key's name: NOTAUTH (BADKEY)",
       [](auto& s, auto&, auto&, auto&, bool&) { s.key_name = "another-key"; }, register_fault::bad_key,
       kRcodeNotAuth, 0},
      {"another secret: NOTAUTH (BADSIG)", [](auto& s, auto&, auto&, auto&, bool&) { s.key_fill = 0x5B; },
       register_fault::bad_sig, kRcodeNotAuth, 0},
      {"signed 400 s ago: NOTAUTH (BADTIME)",
       [](auto& s, auto&, auto&, auto&, bool&) { s.signed_at = kNow - 400; }, register_fault::bad_time,
       kRcodeNotAuth, 0},
      {"the frame's card unknown: REFUSED", [](auto&, auto& f, auto&, auto&, bool&) { f.card_known = false; },
       register_fault::other_card, kRcodeRefused, 0},
      {"another card than the Owner's: REFUSED", [](auto&, auto& f, auto&, auto&, bool&) { f.card = kOther; },
       register_fault::other_card, kRcodeRefused, 0},
      {"from an address it does not register: REFUSED",
       [](auto&, auto& f, auto&, auto&, bool&) { f.address[15] = 21; }, register_fault::other_address,
       kRcodeRefused, 0},
      {"an older sequence number than held: REFUSED",
       [](auto&, auto&, auto&, auto& t, bool&) { t.entries[0] = held(kCard, 8, {192, 0, 2, 20}); },
       register_fault::stale, kRcodeRefused, 0},
      {"the same sequence number (a retransmission): taken",
       [](auto&, auto&, auto&, auto& t, bool&) { t.entries[0] = held(kCard, 7, {192, 0, 2, 20}); },
       register_fault::taken, kRcodeNoError, 3600},
      {"a sequence number past its wrap: newer, taken",
       [](auto& s, auto&, auto&, auto& t, bool&) {
         // Sequence numbers are one octet and wrap: counted modulo 256, 3 is nine steps after 250,
         // so it is newer although smaller.
         t.entries[0] = held(kCard, 250, {192, 0, 2, 20});
         s.sequence = 3;
       },
       register_fault::taken, kRcodeNoError, 3600},
      {"a written target's address (another card): REFUSED",
       [](auto& s, auto& f, auto&, auto&, bool&) {
         s.v4 = {192, 0, 2, 30};
         // The source moves along with the registered address. Otherwise the update would come
         // from an address it does not register, and that fault would hide the clash with the
         // target.
         f.address[15] = 30;
       },
       register_fault::taken_address, kRcodeRefused, 0},
      {"another registration's IPv6 address: REFUSED",
       [](auto& s, auto&, auto&, auto& t, bool&) {
         s.v6 = true;
         // The other holder has its own card and IPv4 address, so the IPv6 address, the same one
         // build() writes, is the only thing the two share.
         t.entries[1] = held(kOther, 1, {192, 0, 2, 66});
         t.entries[1].v6[0] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
         t.entries[1].v6_count = 1;
       },
       register_fault::taken_address, kRcodeRefused, 0},
      {"no IPv4 address: REFUSED",
       [](auto& s, auto& f, auto&, auto&, bool&) {
         s.has_v4 = false;
         s.v6 = true;
         // The source becomes the IPv6 address being registered, but the policy's range is IPv4
         // only, so the source check answers before the missing IPv4 address is looked at.
         f.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
       },
       register_fault::source, kRcodeRefused, 0},
      {"two IPv4 addresses: more than an entry holds, REFUSED",
       [](auto& s, auto&, auto&, auto&, bool&) { s.second_v4 = true; }, register_fault::over_limits, kRcodeRefused,
       0},
      {"the table full of others: REFUSED",
       [](auto&, auto&, auto&, auto& t, bool&) {
         t.capacity = 1;
         // The only slot belongs to another card, so there is neither a free place nor an entry of
         // this card's to replace.
         t.entries[0] = held(kOther, 1, {192, 0, 2, 66});
       },
       register_fault::table_full, kRcodeRefused, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    update_fields fields;
    update_source from;
    // The source is kept as a 16-octet mapped address, which is why rows change its last octet
    // through address[15].
    from.address = mapped_v4({192, 0, 2, 20});
    from.hops = kLinkHops;
    from.card_known = true;
    from.card = kCard;
    from.interface = "lan0";
    relay_policy policy = base_policy();
    auto table = std::make_unique<registration_table>();
    table->capacity = 4;
    bool keyed = true;
    // Must run before build(), which reads the fields; the source, policy and table are changed in
    // place and go to the judge as the row left them.
    r.change(fields, from, policy, *table, keyed);
    const std::vector<std::uint8_t> message = build(fields);
    // The judge's key stays the good one whatever the row says, so a changed key name or fill
    // affects the signer alone.
    const tsig_key key = key_named(kRegisterKeyName, 0x5A);
    auto u = std::make_unique<dns_update>();
    registration out;
    const register_judged j =
        judge_update(message, from, policy, *table, keyed ? &key : nullptr, 5000, kNow, *u, out);
    // Comparing the names rather than the enum values makes a failure print both faults in words.
    EXPECT_STREQ(register_fault_name(r.fault), register_fault_name(j.fault));
    EXPECT_EQ(r.rcode, register_rcode(j.fault));
    // The registration is compared only for a taken update; for other faults the row's granted
    // value is not used.
    if (r.fault == register_fault::taken) {
      EXPECT_EQ(r.granted, out.lease);
      // The lease is in seconds and its end in milliseconds: judged at 5000, a lease of 3600 ends
      // at 3605000. The cast comes first so that the product is worked out in 64 bits.
      EXPECT_EQ(5000 + static_cast<std::int64_t>(r.granted) * 1000, out.ends_ms);
    }
  }
}

// What a taken update makes: its names, addresses, services (with the
// TTLs given) and the SRV ports under _tcp that wake it.
TEST(RegisterIntake, TheRegistrationMade) {
  update_fields fields;
  fields.v6 = true;
  update_source from;
  from.address = mapped_v4({192, 0, 2, 20});
  from.hops = kLinkHops;
  from.card_known = true;
  from.card = kCard;
  from.interface = "lan0";
  const relay_policy policy = base_policy();
  auto table = std::make_unique<registration_table>();
  table->capacity = 4;
  const tsig_key key = key_named(kRegisterKeyName, 0x5A);
  auto u = std::make_unique<dns_update>();
  registration r;
  const std::vector<std::uint8_t> message = build(fields);
  // Stops the test on any other fault, since the checks below read the registration this call
  // fills in.
  ASSERT_EQ(register_fault::taken, judge_update(message, from, policy, *table, &key, 0, kNow, *u, r).fault);
  EXPECT_EQ(kCard, r.owner);
  EXPECT_EQ(7, r.sequence);
  EXPECT_STREQ("lan0", r.interface.data());
  EXPECT_EQ((std::array<std::uint8_t, 4>{192, 0, 2, 20}), r.v4);
  // The counts are asserted before the arrays are indexed, so a short result ends the test instead
  // of reading an unset entry.
  ASSERT_EQ(1U, r.v6_count);
  EXPECT_EQ(0x20, r.v6[0][15]);
  ASSERT_EQ(1U, r.name_count);
  EXPECT_STREQ("nas.local", r.names[0].name.data());
  EXPECT_EQ(120U, r.names[0].ttl);
  ASSERT_EQ(1U, r.service_count);
  EXPECT_EQ(instance("Home NAS", "_ssh._tcp.local"), r.services[0].instance);
  EXPECT_EQ(22, r.services[0].port);
  // The service keeps two TTLs: 4500 as given to its PTR and TXT records, and 120 from its SRV.
  EXPECT_EQ(4500U, r.services[0].ttl);
  EXPECT_EQ(120U, r.services[0].srv_ttl);
  EXPECT_EQ(7U, r.services[0].txt_length);
  // Both SRV records count here, the service's 22 and the host's 8080, in the order the update
  // lists them.
  ASSERT_EQ(2U, r.port_count);
  EXPECT_EQ(22, r.ports[0]);
  EXPECT_EQ(8080, r.ports[1]);
}

// The steps build on one another: the table fills to its capacity of 2, loses one entry to expiry
// and the other to an explicit end, and is empty at the last check.
TEST(RegisterTable, KeptReplacedEndedExpired) {
  auto t = std::make_unique<registration_table>();
  t->capacity = 2;
  EXPECT_TRUE(keep_registration(*t, held(kCard, 1, {192, 0, 2, 20})));
  EXPECT_TRUE(keep_registration(*t, held(kCard, 2, {192, 0, 2, 20})));  // replaces its own
  EXPECT_EQ(2, find_registration(*t, kCard)->sequence);
  registration other = held(kOther, 1, {192, 0, 2, 66});
  other.ends_ms = 500;
  EXPECT_TRUE(keep_registration(*t, other));
  EXPECT_FALSE(keep_registration(*t, held({2, 0, 0, 0, 0, 0x77}, 1, {192, 0, 2, 77})));  // full
  const std::array<std::uint8_t, 4> a = {192, 0, 2, 66};
  // The second card is in slot 1, which shows that the repeated registration above reused slot 0
  // rather than taking another.
  EXPECT_EQ(&t->entries[1], holder_of(*t, a.data(), 4));
  // The soonest end wins: 500 here, against 1000000 for the other entry.
  EXPECT_EQ(500, next_lease_end(*t));
  std::array<registration, 2> ended{};
  // A lease runs out at its end time exactly: nothing goes at 499, and the entry goes at 500. The
  // expired registration is copied to the caller's array, so its owner can still be read once the
  // table has dropped it.
  EXPECT_EQ(0U, expire_registrations(*t, 499, ended.data(), ended.size()));
  EXPECT_EQ(1U, expire_registrations(*t, 500, ended.data(), ended.size()));
  EXPECT_EQ(kOther, ended[0].owner);
  EXPECT_EQ(nullptr, find_registration(*t, kOther));
  EXPECT_TRUE(end_registration(*t, kCard));
  EXPECT_FALSE(end_registration(*t, kCard));
  // With no entries left, the largest value stands for "no lease to wait for".
  EXPECT_EQ(INT64_MAX, next_lease_end(*t));
}

}  // namespace

namespace {

// A registered target's state line: how it came, its lease's end and
// its ports, read back as written; a line that says them out of turn
// is not one.
TEST(RegisterStatus, TheStateLineReadsBack) {
  standin_status s;
  s.target = kCard;
  s.address = {192, 0, 2, 20};
  // Five octets, so that the closing zero is copied with the name.
  std::memcpy(s.interface.data(), "lan0", 5);
  s.state = standin_phase::asleep;
  s.registered = true;
  // Seconds since the epoch, unlike the millisecond ends in the table.
  s.lease_ends = 1800003600;
  s.ports = {22, 8080};
  s.port_count = 2;
  std::array<char, kStatusText> text{};
  // The writer's end is one short of the zero-filled array, which leaves the last octet as the
  // string's terminator.
  text_writer w{text.data(), text.data() + text.size() - 1};
  format_state_line(w, s);
  const std::string line = text.data();
  EXPECT_NE(std::string::npos, line.find(" registered=1800003600 ports=22,8080")) << line;
  standin_status back;
  ASSERT_TRUE(parse_state_line(line, back)) << line;
  EXPECT_TRUE(back.registered);
  EXPECT_EQ(1800003600, back.lease_ends);
  ASSERT_EQ(2U, back.port_count);
  EXPECT_EQ(8080, back.ports[1]);
  std::array<char, kStatusText> shown{};
  text_writer t{shown.data(), shown.data() + shown.size() - 1};
  // Formats the parsed copy rather than the original, so the readable text also depends on what
  // survived the round trip.
  format_status(t, back, false);
  EXPECT_NE(std::string::npos, std::string(shown.data()).find("; registered, ports 22,8080, lease until "))
      << shown.data();
  // Keeps the valid front of the line, up to the registration fields, so that each tail added
  // below is the only thing wrong with it.
  const std::string written = line.substr(0, line.find(" registered="));
  // The tails are ports with no registration before them, a registration given twice, port 0, an
  // end time that is not a number, and ports given twice.
  for (const char* bad : {" ports=22", " registered=1 registered=2", " registered=1 ports=0", " registered=x",
                          " registered=1 ports=22 ports=23"}) {
    SCOPED_TRACE(bad);
    standin_status none;
    EXPECT_FALSE(parse_state_line(written + bad, none));
  }
}

}  // namespace
