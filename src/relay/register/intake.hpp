// SPDX-License-Identifier: MIT
// An update heard on a registration socket, judged: the checks in the
// order they cost and matter, each with its answer's rcode and a word
// for its counter; and, where all pass, the registration it makes,
// whole (a machine registers only itself, and nothing of an update
// that fails is kept).  Pure: the caller reads the socket, the clocks
// and the neighbour table, and sends the answer.
#ifndef TAMBRISK_WOL_RELAY_REGISTER_INTAKE_HPP
#define TAMBRISK_WOL_RELAY_REGISTER_INTAKE_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/dns_update.hpp"
#include "lib/wire/tsig.hpp"
#include "relay/policy/policy.hpp"
#include "relay/register/table.hpp"

static_assert(kMaxUpdateRecordsPolicy == kMaxUpdateRecords && kMaxUpdateOctetsPolicy == kMaxUpdateOctets);

// Where an update came from, as the socket and the kernel tell it.
struct update_source {
  ip_address address{};      // IPv4 as ::ffff:a.b.c.d
  int hops = -1;             // the TTL it arrived with (-1: not told)
  bool card_known = false;   // the kernel's neighbour entry for the source
  mac_address card{};
  const char* interface = "";
};

// The hop limit a machine on the link sends its updates with (as
// multicast DNS's own packets are sent, RFC 6762 §11): a router
// between lowers it.
inline constexpr int kLinkHops = 255;

enum class register_fault : std::uint8_t {
  taken,          // NOERROR, the lease granted
  ended,          // NOERROR: lease 0, or only deletes: its registration ends
  not_update,     // a query or a response on the port: no answer (the port is multicast DNS's)
  malformed,      // FORMERR: decode_update refused it, or it has no Owner option
  source,         // REFUSED: not from a register-from network on this interface
  off_link,       // REFUSED: its TTL is not kLinkHops
  unsigned_update,  // REFUSED: a key is required (docs/registration.md)
  bad_key,        // NOTAUTH, BADKEY: another key, or signed where the relay holds none
  bad_sig,        // NOTAUTH, BADSIG
  bad_time,       // NOTAUTH, BADTIME
  other_card,     // REFUSED: the frame's card is not the Owner's primary
  other_address,  // REFUSED: sent from an address it does not register
  taken_address,  // REFUSED: an address another host holds (a target, or another registration)
  stale,          // REFUSED: an older sequence number than the one held
  no_address,     // REFUSED: no IPv4 address (standing in needs one)
  over_limits,    // REFUSED: more addresses, names, services, ports or TXT than an entry keeps
  table_full,     // REFUSED: every entry held by another machine
  over_budget,    // no answer: past the updates' budget
};
inline constexpr std::size_t kRegisterFaults = 18;

const char* register_fault_name(register_fault f);
// The answer's rcode (none for not_update and over_budget).
std::uint8_t register_rcode(register_fault f);

struct register_judged {
  register_fault fault = register_fault::malformed;
  update_outcome decoded = update_outcome::ok;
  tsig_outcome signature = tsig_outcome::unsigned_message;
};

// Judges `message` from `from`, decoded into `u` (within the policy's
// limits), its TSIG checked against `key` (null: the relay holds none)
// at `wall_now`; where it is taken, `out` is the registration made
// (its lease and times set from `now_ms` and `wall_now`).
register_judged judge_update(std::span<const std::uint8_t> message, const update_source& from,
                             const relay_policy& policy, const registration_table& table, const tsig_key* key,
                             std::int64_t now_ms, std::uint64_t wall_now, dns_update& u, registration& out);

// Whether `r`'s addresses are another host's: a written target's (of
// another card), or another registration's.
bool addresses_taken(const registration& r, const relay_policy& policy, const registration_table& table);

#endif  // TAMBRISK_WOL_RELAY_REGISTER_INTAKE_HPP
