// SPDX-License-Identifier: MIT
// A sleeping target's services, as DNS service discovery has them (RFC
// 6763): the PTR from a service type to an instance ("_smb._tcp.local"
// to "Home NAS._smb._tcp.local"), the instance's SRV (port and host)
// and TXT, read from what the target announced from its own card; the
// same records written back; and the reverse-lookup names of its
// addresses.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_SERVICES_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_SERVICES_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/dns.hpp"

inline constexpr std::size_t kMaxServices = 4;  // a target's, learnt
// A TXT record's data kept, at most: a service's keys are a few dozen
// octets, RFC 6763 §6.2 asks for 200 or less and under 400 where more
// is justified (a printer's); one longer is not kept, and none is
// served for it (one of our own making would not be the machine's).
inline constexpr std::size_t kMaxTxt = 400;

struct dns_service {
  dns_name instance;  // "Home NAS._smb._tcp.local": its first label the instance's own, the rest its type
  dns_name host;      // its SRV record's target: one of the target's names
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::uint32_t ttl = 0;      // its PTR's and TXT's life, as the target gave it
  std::uint32_t srv_ttl = 0;  // its SRV's
  std::array<std::uint8_t, kMaxTxt> txt{};
  std::size_t txt_length = 0;
  bool txt_kept = false;  // none heard (or too long to keep): none served
};

// The type an instance's name is of ("_smb._tcp.local"): the name after
// its first label, which must read _NAME._tcp.local or _NAME._udp.local.
bool service_type(const dns_name& instance, dns_name& type);

// The name every service type is listed under (RFC 6763 §9):
// _services._dns-sd._udp.local.
dns_name services_meta_name();

// The reverse-lookup name of an address (4 octets: d.c.b.a.in-addr.arpa;
// 16: its nibbles backwards, then ip6.arpa).
dns_name reverse_name(std::span<const std::uint8_t> address);

// The services `m` (the octets `message`: a response from the target's
// own card) announces for one of `hosts`: each PTR from a service type
// to an instance whose SRV, with a host among `hosts`, is in the same
// message, with its TXT where there; and an SRV alone for an instance
// in `known` (its refresh: `known`'s PTR life and TXT kept).  Goodbyes
// (TTL 0) are passed over, as the names' are.  Returns how many (at
// most out.size()).
std::size_t services_announced(std::span<const std::uint8_t> message, const dns_message& m,
                               std::span<const dns_name> hosts, std::span<const dns_service> known,
                               std::span<dns_service> out);

// Which of `services` `m` (from a card that is neither the target's nor
// the stand-in's) claims: an SRV for its instance with another host or
// port, or a probe for it (a query with records for it in its authority
// section).  -1: none.
int claimed_service(std::span<const std::uint8_t> message, const dns_message& m,
                    std::span<const dns_service* const> services);

// Whether the asker holds the PTR from `name` to `to` already, with at
// least half of `ttl` left (known-answer suppression, RFC 6762 §7.1).
bool known_ptr(std::span<const std::uint8_t> message, const dns_message& q, const dns_name& name,
               const dns_name& to, std::uint32_t ttl);

// A service's records, each false when it does not fit (the TXT also
// when none was kept: it is not written).
bool dns_add_srv(dns_writer& w, const dns_service& s, std::uint16_t rclass, std::uint32_t ttl);
bool dns_add_txt(dns_writer& w, const dns_service& s, std::uint16_t rclass, std::uint32_t ttl);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_SERVICES_HPP
