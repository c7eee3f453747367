// SPDX-License-Identifier: MIT
// A sleeping target's names, as the stand-in answers for them over
// multicast DNS (RFC 6762): a query's questions for them answered with
// the target's own addresses (A and AAAA), its services' records and
// its addresses' reverse names (relay/standin/services.hpp), the
// records the asker already holds left out (known-answer suppression,
// §7.1), to the group,
// to the asker alone where it asked so (QU, §5.4), or as a legacy
// resolver expects (§6.7); the announcement made on standing in (§8.3:
// caches that dropped them at the target's goodbye learn them again);
// and the claim another card makes to one of them (§9).  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_NAMES_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_NAMES_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/dns.hpp"
#include "relay/standin/segment.hpp"
#include "relay/standin/services.hpp"

inline constexpr std::size_t kMaxNames = 4;  // written in the policy, and learnt, each
inline constexpr std::size_t kMaxHeldNames = 2 * kMaxNames;
inline constexpr std::size_t kMaxNameAddresses6 = 8;
inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::uint16_t kLlmnrPort = 5355;
// Multicast DNS's groups (224.0.0.251, ff02::fb) and LLMNR's
// (224.0.0.252, ff02::1:3), as Ethernet addresses: the card takes
// them into its filter.
inline constexpr ip_address kMdnsGroup4 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 224, 0, 0, 251};
inline constexpr ip_address kMdnsGroup6 = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB};
inline constexpr mac_address kMdnsMac4 = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
inline constexpr mac_address kMdnsMac6 = {0x33, 0x33, 0x00, 0x00, 0x00, 0xFB};
inline constexpr mac_address kLlmnrMac4 = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFC};
inline constexpr mac_address kLlmnrMac6 = {0x33, 0x33, 0x00, 0x01, 0x00, 0x03};
// LLMNR's answers live 30 s (RFC 4795 §2.8's default).
inline constexpr std::uint32_t kLlmnrTtl = 30;
// What a host's address records live for (RFC 6762 §10), and for a
// legacy resolver at most (§6.7).
inline constexpr std::uint32_t kNameTtl = 120;
inline constexpr std::uint32_t kLegacyTtl = 10;
// An answer is never more than this many times the query's octets (a
// query holds the name it asks for, so one record always fits): a
// forged source cannot draw much more from the relay towards its victim
// than it sends.
inline constexpr std::size_t kAnswerFactor = 8;

// A target's names, the addresses they stand for, and its services
// (the slot's own, not copies: these are read for each query heard).
struct target_names {
  std::array<dns_name, kMaxHeldNames> names{};
  std::array<std::uint32_t, kMaxHeldNames> ttl{};  // its records' lives, as the target gave them (or kNameTtl)
  std::array<std::size_t, kMaxHeldNames> held{};  // each one's place in the slot's (written, then learnt)
  std::size_t count = 0;
  bool has_v4 = false;
  ipv4_address v4{};
  std::array<ip_address, kMaxNameAddresses6> v6{};
  std::size_t v6_count = 0;
  // Its link-local address, where the relay knows one (learnt from its
  // traffic: not always among `v6`): where answers over IPv6 come from.
  ip_address link_local6{};
  bool has_link_local6 = false;
  std::array<const dns_service*, kMaxServices> services{};
  std::size_t service_count = 0;
  std::array<std::size_t, kMaxServices> service_held{};  // each one's place in the slot's
};

enum class names_to : std::uint8_t { nobody, group, asker, legacy };

// Shared records (a service type's PTR: other hosts may answer with
// their own) are answered after a delay of 20 to 120 ms (RFC 6762 §6),
// so that the answers of many do not collide; unique ones at once.
inline constexpr std::int64_t kSharedDelayMinMs = 20;
inline constexpr std::int64_t kSharedDelaySpanMs = 100;

struct names_reply {
  names_to to = names_to::nobody;
  std::size_t length = 0;  // of the DNS message in `out`
  bool shared = false;     // it holds a shared record: delayed
  dns_name answered;       // the first question answered
};

// The answer to `query` (its DNS message, the octets `octets`, from UDP
// port `source_port`) for `t`'s names and services, into `out`: each
// question's records as answers, and those a browser asks for next (a
// service's SRV and TXT and its host's addresses, RFC 6763 §12) as
// additional records while they fit.
names_reply answer_names(const dns_message& query, std::span<const std::uint8_t> octets, std::uint16_t source_port,
                         const target_names& t, std::span<std::uint8_t> out);

// The answer to an LLMNR query (RFC 4795) for the first label of one of
// `t`'s names ("nas" for nas.local), as Windows resolves a single-label
// name: a query of one question and nothing else, for A, AAAA or ANY;
// its id and question back, the records' life kLlmnrTtl, to the asker
// alone.  The message's length, or 0.
std::size_t answer_llmnr(const dns_message& query, std::size_t query_length, const target_names& t,
                         std::span<std::uint8_t> out);

// Every record of `t`'s (addresses, reverse names, services), to the
// group, while they fit; the message's length.
std::size_t announce_names(const target_names& t, std::span<std::uint8_t> out);

// The host names in .local that `m`, a response from the target's own
// card, gives its own addresses (written or learnt) to: what the relay
// learns, with the lives the target gave them.  Goodbyes (TTL 0) are
// passed over: said as it goes to sleep, they take back nothing the
// relay answers for it while it sleeps.  Returns how many (at most
// out.size()).
struct announced_name {
  std::array<char, 64> name{};
  std::uint32_t ttl = 0;
};
std::size_t names_announced(const dns_message& m, const target_names& t, std::span<announced_name> out);

// The IPv6 addresses that `m`, a response from the target's own card,
// gives to one of `t`'s names (AAAA records; goodbyes passed over): the
// ones its names stand for.  Returns how many (at most out.size()).
std::size_t addresses_announced(const dns_message& m, const target_names& t, std::span<ip_address> out);

// Which of `t`'s names `m` (from a card that is neither the target's
// nor the stand-in's) claims: an answer for it with other data than the
// target's, or a probe for it (a query with records for it in its
// authority section).  -1: none.
int contested_name(const dns_message& m, const target_names& t);

// Whether `m`, a response from the target's own card, holds a goodbye:
// an answer with TTL 0 (RFC 6762 §10.1), as a responder sends for its
// records as its host goes to sleep.  A hint alone (any host can send
// one from its card and address): the probe it draws decides.
bool says_goodbye(const dns_message& m);

// Whether the query `m` asks for one of `t`'s names, or for a service
// of its, by name.
bool asks_for_names(const dns_message& m, const target_names& t);

// The services the target's own response `m` announces for its names
// (services_announced), `known` those held already.
std::size_t target_services(std::span<const std::uint8_t> message, const dns_message& m, const target_names& t,
                            std::span<const dns_service> known, std::span<dns_service> out);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_NAMES_HPP
