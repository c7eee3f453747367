// SPDX-License-Identifier: MIT
// TSIG (RFC 8945) with hmac-sha256 alone, as `nsupdate -y` and
// dnspython sign: a message's signature appended and checked.  What is
// signed (§4.3.3): for a request, the message as it was before its TSIG
// record (its original id, its additional count without the TSIG), then
// the TSIG's variables (key name and algorithm in canonical form, class
// ANY, TTL 0, time, fudge, error, other data); for a response, the
// request's MAC (its length, then its octets) before all that, so that a
// response answers that one request.  HMAC-SHA256 is Nettle's; MACs are
// compared in constant time.  No allocation.
#ifndef TAMBRISK_WOL_WIRE_TSIG_HPP
#define TAMBRISK_WOL_WIRE_TSIG_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/authenticator.hpp"
#include "lib/wire/dns.hpp"
#include "lib/wire/dns_update.hpp"

inline constexpr std::size_t kTsigMacSize = 32;  // HMAC-SHA256's, never truncated here
inline constexpr std::uint16_t kTsigFudge = 300;  // seconds: RFC 8945 §10's recommendation

using tsig_mac = std::array<std::uint8_t, kTsigMacSize>;

// A key: its name, as both ends write it, and its secret's pads.
struct tsig_key {
  dns_name name;
  mac_key secret;
};
void prepare_tsig_key(tsig_key& key, const dns_name& name, std::span<const std::uint8_t> secret);

// A check's outcome, in the order RFC 8945 §5.2 takes them; the caller
// answers unsigned, NOTAUTH (9) with the TSIG error BADKEY (17) or
// BADSIG (16), or signed with BADTIME (18) and its own time.
enum class tsig_outcome : std::uint8_t {
  ok,
  unsigned_message,  // no TSIG record
  bad_key,           // another key's name, or another algorithm
  bad_sig,           // a MAC that is not this key's over these octets, or not 32 octets
  bad_time,          // signed more than its fudge away from now
};

const char* tsig_outcome_name(tsig_outcome o);

// Checks `message`'s TSIG (read by decode_update into `t`) against
// `key` at `now` (seconds since 1970); a response's check takes the
// MAC of the request it answers.
tsig_outcome verify_tsig(std::span<const std::uint8_t> message, const dns_tsig& t, const tsig_key& key,
                         std::uint64_t now, std::span<const std::uint8_t> request_mac = {});

// Appends the TSIG record to the `length` octets of a message in
// `buffer` (its additional count raised), signed with `key` at `time`;
// a response's signature covers `request_mac` first.  `error` and
// `other` are the record's (BADTIME: the 6 octets of the server's
// time).  Returns the new length (0 when it does not fit), and the MAC
// in `mac` (a request's: what its response is checked with).
std::size_t sign_tsig(std::span<std::uint8_t> buffer, std::size_t length, const tsig_key& key, std::uint64_t time,
                      std::uint16_t fudge, std::span<const std::uint8_t> request_mac, tsig_mac& mac,
                      std::uint16_t error = 0, std::span<const std::uint8_t> other = {});

// Appends an unsigned TSIG record (no MAC) carrying `error`: the
// answer to a request whose key or signature is not known (BADKEY,
// BADSIG), which cannot be signed.
std::size_t build_tsig_unsigned(std::span<std::uint8_t> buffer, std::size_t length, const dns_tsig& request,
                                std::uint16_t error);

#endif  // TAMBRISK_WOL_WIRE_TSIG_HPP
