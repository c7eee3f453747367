// SPDX-License-Identifier: MIT
// Finding the relay where --to gives none: a multicast DNS browse for
// _sleep-proxy._udp.local. on the interface, as the standard's sleeping
// hosts find theirs.  The query goes from an ephemeral port (a one-shot
// query, RFC 6762 §5.1), so the answers come back to it alone, and the
// best relay is the one whose instance name carries the lowest numbers
// ("10-34-10-70.1 relay": each relay says how well it stands in, lower
// first); its SRV record gives the port, its A record the address,
// else the answer's source and 5353.
#ifndef TAMBRISK_WOL_SLEEP_RELAY_BROWSE_HPP
#define TAMBRISK_WOL_SLEEP_RELAY_BROWSE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/dns.hpp"
#include "sleep/own_addresses.hpp"
#include "sleep/relay_address.hpp"

// How long the answers are waited for.
inline constexpr int kBrowseMs = 1000;

struct relay_offer {
  bool found = false;
  std::array<std::uint32_t, 4> rank{};  // the instance's numbers, lowest best
  bool ranked = false;                  // its name carries them (else it ranks after any that do)
  dns_name instance;
  relay_address relay;
};

// The numbers an instance's first label begins with ("10-34-10-70.1
// name": 10, 34, 10, 70); false where it carries none (pure).
bool instance_rank(const dns_name& instance, std::array<std::uint32_t, 4>& rank);

// The query for _sleep-proxy._udp.local.'s PTR records; its length.
std::size_t build_browse_query(std::span<std::uint8_t> out);

// Takes the relays an answer from `source` names into `best`, keeping
// the best of all seen (pure).
void take_browse_answer(std::span<const std::uint8_t> message, const ip_address& source, relay_offer& best);

// The browse on the interface with IPv4 address in `from`: false when
// nothing answered (errno 0), or the query could not be sent (errno).
bool browse_for_relay(const own_addresses& from, relay_offer& best);

#endif  // TAMBRISK_WOL_SLEEP_RELAY_BROWSE_HPP
