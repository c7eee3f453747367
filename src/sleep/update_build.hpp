// SPDX-License-Identifier: MIT
// The registration as a DNS Update (lib/wire/dns_update): in the zone
// local., the host name's A and AAAA records, each address's reverse
// name pointing at it, and the ports it serves; then the Owner option
// (its card, the sequence number) and the Update Lease in the OPT
// record, and a TSIG signature where a key is given.
//
// Each DNS-SD service its responder answered for: the type's PTR to
// the instance, the instance's SRV (its port, on NAME.local.) and TXT.
// A listening port that no DNS-SD service names still goes to the
// relay as an SRV record, under _tcp.NAME.local.: the same RRset holds
// one record a port, each pointing at NAME.local.  No PTR names it, so
// nobody browses it; it tells the relay which SYNs wake the machine.
#ifndef TAMBRISK_WOL_SLEEP_UPDATE_BUILD_HPP
#define TAMBRISK_WOL_SLEEP_UPDATE_BUILD_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/ip_text.hpp"
#include "lib/wake_payload.hpp"
#include "lib/wire/dns.hpp"
#include "lib/wire/tsig.hpp"
#include "sleep/own_services.hpp"

// The key's name in the TSIG record: the relay's register-key file holds
// the secret alone, and both ends write this name.
inline constexpr char kRegistrationKeyName[] = "tambrisk-wol-register";
// The records' time to live: multicast DNS's for a host's own records
// (RFC 6762 §10), as its responder announces them.
inline constexpr std::uint32_t kRecordTtl = 120;

struct update_parts {
  std::uint16_t id = 0;
  const dns_name* host = nullptr;  // NAME.local
  std::span<const ip_address> addresses;
  std::span<const std::uint16_t> ports;
  std::span<const own_service> services;
  mac_address card{};
  std::uint8_t sequence = 0;
  std::uint32_t lease = 7200;
  const tsig_key* key = nullptr;  // null: unsigned
  std::uint64_t time = 0;         // the signature's, seconds since 1970
};

// The reverse name of `a` (d.c.b.a.in-addr.arpa, or the nibbles under
// ip6.arpa); false where it does not fit.
bool reverse_name(const ip_address& a, dns_name& out);

// The whole update into `out`; its length, or 0 when it does not fit.
std::size_t build_registration(std::span<std::uint8_t> out, const update_parts& p);

// The code of the relay's answer to `message` (its TSIG error where
// it has one), or -1 when `answer` is not that answer.
int registration_answer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> message);

#endif  // TAMBRISK_WOL_SLEEP_UPDATE_BUILD_HPP
