// SPDX-License-Identifier: MIT
// This machine's DNS-SD services, where it runs a multicast DNS
// responder: a one-shot query on the interface for
// _services._dns-sd._udp.local., then one for each type it lists, and
// the answers kept that come from this host's own addresses on that
// interface (another host's services are that host's to hand over).
// Each becomes the registration's PTR, SRV and TXT records.
#ifndef TAMBRISK_WOL_SLEEP_OWN_SERVICES_HPP
#define TAMBRISK_WOL_SLEEP_OWN_SERVICES_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/dns.hpp"
#include "sleep/own_addresses.hpp"

inline constexpr std::size_t kMaxServices = 16;
inline constexpr std::size_t kMaxTxt = 400;
// How long each query's answers are waited for.
inline constexpr int kServicesMs = 400;

struct own_service {
  dns_name type;      // _ssh._tcp.local.
  dns_name instance;  // nas._ssh._tcp.local.
  std::uint16_t port = 0;
  bool has_srv = false;
  std::array<std::uint8_t, kMaxTxt> txt{};  // the TXT record's data as written
  std::size_t txt_length = 0;
  bool has_txt = false;
};

struct own_services {
  std::array<dns_name, kMaxServices> types{};
  std::size_t type_count = 0;
  std::array<own_service, kMaxServices> services{};
  std::size_t count = 0;
};

// A query for the PTR records of `names` (one question each); its
// length, 0 when it does not fit.
std::size_t build_ptr_query(std::span<std::uint8_t> out, std::span<const dns_name> names);

// The service types an answer lists, and the instances, SRV and TXT
// records of the types asked, from an answer whose source is among
// `own`'s addresses (pure).
void take_service_answer(std::span<const std::uint8_t> message, const ip_address& source,
                         std::span<const ip_address> own, own_services& out);

// Both queries on the interface with IPv4 address in `from`; what came.
void query_own_services(const own_addresses& from, own_services& out);

#endif  // TAMBRISK_WOL_SLEEP_OWN_SERVICES_HPP
