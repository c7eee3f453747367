// SPDX-License-Identifier: MIT
// The values a policy's words take: addresses, networks, ports, counts,
// interface and host names.  Each is read whole or refused, with no
// message: the line parser (policy.cpp) says what was wrong, and where.
#ifndef TAMBRISK_WOL_RELAY_POLICY_VALUES_HPP
#define TAMBRISK_WOL_RELAY_POLICY_VALUES_HPP

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay/policy/policy.hpp"

// string_view::substr without its exception (the programs link no C++
// runtime): `at` past the end gives an empty view.
std::string_view slice(std::string_view v, std::size_t at, std::size_t n = std::string_view::npos);

// Six groups of two hex digits separated by ':' or '-', nothing else.
bool exact_mac(std::string_view word, mac_address& mac);

// IPv4 as IPv4, IPv6 as IPv6: an IPv4-mapped address written as IPv6
// (::ffff:192.0.2.1) is refused, so that no IPv6 rule reaches IPv4.
bool parse_address(std::string_view word, source_key& out, bool& v6);

// ADDRESS/PREFIX, or an address alone (one host).
bool parse_network(std::string_view word, network& out);

// ADDRESS:PORT or [ADDRESS]:PORT.
bool parse_listen(std::string_view word, listen_address& out);

// Decimal digits, at most nine (a count, a rate, a port, a VLAN).
bool parse_count(std::string_view word, std::uint32_t& out);

// What the kernel takes as a name (no '/', ':' or blank, under 16
// octets), written in printable ASCII without a backslash: a name a
// file shows as it is, and --check writes back unchanged.
bool interface_name(std::string_view word, std::size_t room);

// ADDRESS[,ADDRESS6]...: the target's IPv4 address first, then its
// IPv6 ones, each once.
bool parse_standin_addresses(std::string_view word, standin_rule& out);

// 22,445: each port once, 1 to 65535.
bool parse_ports(std::string_view word, standin_rule& out);

// Whether `m` is no card's: multicast (and so broadcast) or all zero.
bool bad_target_address(const mac_address& m);

// NAME[,NAME]...: host names in .local (multicast DNS's domain), each of
// labels of letters, digits and hyphens, at most 63 octets in all;
// kept lower-cased, each once.
bool parse_names(std::string_view word, standin_rule& out);

#endif  // TAMBRISK_WOL_RELAY_POLICY_VALUES_HPP
