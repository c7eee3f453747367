// SPDX-License-Identifier: MIT
// DNS Update messages (RFC 2136) as a sleeping host registers its
// records with a stand-in: a zone, prerequisites, the update's records
// (A, AAAA, PTR, SRV and TXT kept; others counted), and in the
// additional section an EDNS0 OPT record (RFC 6891) with the Update
// Lease (option 2, RFC 9664) and the Owner (option 4) options, then a
// TSIG record (RFC 8945, read here, checked in tsig.*).  Read into a
// caller's fixed structure within limits of records and octets; and
// written: the update, and its response with the lease granted.  Pure:
// no I/O, no allocation.  See docs/registration.md.
#ifndef TAMBRISK_WOL_WIRE_DNS_UPDATE_HPP
#define TAMBRISK_WOL_WIRE_DNS_UPDATE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/dns.hpp"

inline constexpr std::uint8_t kOpcodeUpdate = 5;
inline constexpr std::uint16_t kOptionLease = 2;
inline constexpr std::uint16_t kOptionOwner = 4;

// Response codes (RFC 1035, RFC 2136); the TSIG record's errors (RFC 8945).
inline constexpr std::uint8_t kRcodeNoError = 0;
inline constexpr std::uint8_t kRcodeFormErr = 1;
inline constexpr std::uint8_t kRcodeServFail = 2;
inline constexpr std::uint8_t kRcodeNotImp = 4;
inline constexpr std::uint8_t kRcodeRefused = 5;
inline constexpr std::uint8_t kRcodeNotAuth = 9;
inline constexpr std::uint16_t kTsigBadSig = 16;
inline constexpr std::uint16_t kTsigBadKey = 17;
inline constexpr std::uint16_t kTsigBadTime = 18;

// The records one update may carry (prerequisites and updates), and the
// octets of the whole message, at most: the structure's arrays are this
// size; a caller may take fewer (update_limits).
inline constexpr std::size_t kMaxUpdateRecords = 64;
inline constexpr std::size_t kMaxUpdateOctets = 9000;

struct update_limits {
  std::size_t records = kMaxUpdateRecords;  // (more is taken as kMaxUpdateRecords)
  std::size_t octets = kMaxUpdateOctets;
};

// The Update Lease option: the records' lease in seconds, and where the
// option's data has 8 octets, the key's lease.  Kept as sent (0 and
// 2^32-1 too): what a lease grants is the relay's decision.
struct update_lease {
  bool present = false;
  std::uint32_t lease = 0;
  bool has_key_lease = false;
  std::uint32_t key_lease = 0;
};

// The Owner option: its version (0 is the one defined), a sequence
// number, the card that owns the records, and optionally the card to
// wake (else the primary) and the wake-up's 4- or 6-octet password.
// Its data is 8, 14, 18 or 20 octets; any other length is malformed.
struct update_owner {
  bool present = false;
  std::uint8_t version = 0;
  std::uint8_t sequence = 0;
  std::array<std::uint8_t, 6> primary{};
  bool has_wake = false;
  std::array<std::uint8_t, 6> wake{};
  std::size_t password_length = 0;  // 0, 4 or 6
  std::array<std::uint8_t, 6> password{};
};

// The OPT record: the sender's UDP payload size, its extended rcode's
// high bits, version and DO bit, and the options read.
struct update_edns {
  bool present = false;
  std::uint16_t udp_size = 0;
  std::uint8_t extended_rcode = 0;
  std::uint8_t version = 0;
  bool dnssec_ok = false;
  update_lease lease;
  update_owner owner;
  std::size_t other_options = 0;  // of other codes, skipped
};

// The TSIG record, as read; `at` is where it begins in the message (what
// it signs ends there).
struct dns_tsig {
  bool present = false;
  std::size_t at = 0;
  dns_name key;
  dns_name algorithm;
  std::uint64_t time = 0;  // 48 bits, seconds since 1970
  std::uint16_t fudge = 0;
  std::array<std::uint8_t, 64> mac{};
  std::size_t mac_length = 0;
  std::uint16_t original_id = 0;
  std::uint16_t error = 0;
  std::array<std::uint8_t, 6> other{};  // a BADTIME response's server time
  std::size_t other_length = 0;
};

enum class update_section : std::uint8_t { prerequisite, update };

// What a record does (RFC 2136 §2.5): adds itself (the zone's class),
// deletes the RRset of its name and type (class ANY, no data), every
// RRset of its name (ANY, type ANY), or itself (class NONE).
enum class update_op : std::uint8_t { add, delete_rrset, delete_name, delete_record };

// A record kept: A, AAAA, PTR, SRV or TXT (others are counted in
// dns_update::skipped), or type ANY in a delete.  An address's octets,
// a PTR's name (in `target`), an SRV's fields and target are read; a
// TXT's strings are the message's `data_length` octets at `data_at`
// (checked: each string within the record).
struct update_record {
  update_section section = update_section::update;
  update_op op = update_op::add;
  dns_name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = 0;  // its top bit cleared
  bool unique = false;       // the top bit: multicast DNS's "flush the cache"
  std::uint32_t ttl = 0;
  std::array<std::uint8_t, 16> address{};
  std::size_t address_length = 0;  // 4 (A), 16 (AAAA), else 0
  std::uint16_t priority = 0;      // an SRV's
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  dns_name target;  // a PTR's name, an SRV's host
  std::size_t data_at = 0;
  std::size_t data_length = 0;
};

struct dns_update {
  std::uint16_t id = 0;
  bool response = false;  // QR
  std::uint8_t rcode = 0;  // the header's four bits (the OPT's high bits in edns.extended_rcode)
  dns_name zone;
  std::uint16_t zone_type = 0;
  std::uint16_t zone_class = 0;
  std::array<update_record, kMaxUpdateRecords> records{};
  std::size_t record_count = 0;
  std::size_t prerequisite_count = 0;  // of records: the first this many
  std::size_t skipped = 0;             // records of other types, and other additional records
  update_edns edns;
  dns_tsig tsig;
};

enum class update_outcome : std::uint8_t {
  ok,
  malformed,         // a header, record or option runs past its end, or a count lies
  not_update,        // opcode other than 5
  too_many_records,  // prerequisites and updates beyond the limit
  too_large,         // the message beyond the limit's octets
  bad_name,          // a name that does not read (a pointer loop, forward, too long)
  bad_zone,          // not exactly one zone, or not of type SOA
  bad_record,        // data of the wrong length for its type, an add of another class, a delete with a TTL or data
  bad_opt,           // an OPT not of the root, more than one, or in the wrong section
  bad_lease,         // an Update Lease option of neither 4 nor 8 octets
  bad_owner,         // an Owner option of neither 8, 14, 18 nor 20 octets
  bad_tsig,          // a TSIG record not last, more than one, or malformed
};

// The outcome as a word, for the log and the counters ("bad-owner").
const char* update_outcome_name(update_outcome o);

// Reads an update, or its response (QR set), into `out`, every length
// checked before it is read; anything but `ok` leaves `out` unusable.
update_outcome decode_update(std::span<const std::uint8_t> message, dns_update& out, const update_limits& limits = {});

// An update being written: the header and zone, then records into the
// update section, then (build_update_opt) the OPT record in the
// additional section; a TSIG is appended last (sign_tsig).  Each
// builder writes only what fits, and returns false having written
// nothing otherwise.
// Names are compressed (RFC 1035 §4.1.4): a name whose end was written
// before, octet for octet, points back to it, so that a registration of
// a few services stays within one frame.
inline constexpr std::size_t kMaxPointedLabels = 64;

struct update_writer {
  std::span<std::uint8_t> out;
  std::size_t length = 0;
  std::uint16_t updates = 0;
  std::uint16_t additionals = 0;
  std::array<std::uint16_t, kMaxPointedLabels> labels{};  // where labels were written whole
  std::size_t label_count = 0;
};

// The header (opcode 5, `id`) and the zone (type SOA, class IN).
bool build_update_header(update_writer& w, std::uint16_t id, const dns_name& zone);

// One record to add, class IN (the top bit set where `unique`: the
// records only this host has, as it announces them), of any type, its
// data `head` then `tail`.
bool build_update_record(update_writer& w, const dns_name& name, std::uint16_t type, std::uint32_t ttl, bool unique,
                         std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail = {});
// An A or AAAA record (the address's length says which).
bool build_update_address(update_writer& w, const dns_name& name, std::span<const std::uint8_t> address,
                          std::uint32_t ttl, bool unique);
bool build_update_ptr(update_writer& w, const dns_name& name, const dns_name& target, std::uint32_t ttl);
bool build_update_srv(update_writer& w, const dns_name& name, const dns_srv& srv, std::uint32_t ttl, bool unique);
// A TXT record: `strings` as its data is written (length-prefixed
// strings; empty: the one empty string, RFC 6763 §6.1).
bool build_update_txt(update_writer& w, const dns_name& name, std::span<const std::uint8_t> strings,
                      std::uint32_t ttl, bool unique);
// A delete (class ANY, TTL 0, no data) of `name`'s RRset of `type`, or
// of all its RRsets (type kTypeAny).
bool build_update_delete(update_writer& w, const dns_name& name, std::uint16_t type);

// The OPT record (UDP size `udp_size`) with the lease (where present)
// and the owner (where present), in the additional section.
bool build_update_opt(update_writer& w, std::uint16_t udp_size, const update_lease& lease, const update_owner& owner);

// An update's response: QR set, opcode 5, `id`, `rcode`; the zone
// echoed where given, and an OPT with the lease granted where `granted`
// has one.  Returns its length, 0 when it does not fit.  (Sign it with
// sign_tsig and the request's MAC where the request was signed.)
std::size_t build_update_response(std::span<std::uint8_t> out, std::uint16_t id, std::uint8_t rcode,
                                  const dns_name* zone, const update_lease& granted);

#endif  // TAMBRISK_WOL_WIRE_DNS_UPDATE_HPP
