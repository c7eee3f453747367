// SPDX-License-Identifier: MIT
// IPv6 neighbour discovery as the stand-in reads it (RFC 4861):
// solicitations and advertisements decoded as Linux takes them (every
// length checked first, lib/wire/nd.hpp reading them); they are built
// there too.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_ND_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_ND_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/wire/ip.hpp"
#include "lib/wire/nd.hpp"
#include "relay/standin/segment.hpp"

// An ICMPv6 message (after the IPv6 header `ip`, all `length` octets
// of it in `message`) into `f` when it is a solicitation or an
// advertisement Linux would take: hop limit 255 (nothing routed), code
// 0, its checksum right, a target that is no group, options whole and
// none of length 0; a solicitation from :: only to a solicited-node
// group and with no link-layer option, an advertisement to a group
// only unsolicited.  False, `f` as it was, otherwise.
bool take_nd(const ipv6_header& ip, std::span<const std::uint8_t> message, segment_frame& f);

// Every node on the link (ff02::1), and its group's card (33:33 and
// the group's last four octets; constants, so that nothing is set up at
// run time: the relay links without the C++ runtime).
inline constexpr ip_address kAllNodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr mac_address kAllNodesMac = {0x33, 0x33, 0, 0, 0, 1};

// The advertisement that answers a solicitation for `target` from
// `asker` (its address and card), from the card `own` with its own
// link-layer address: Override set, so that a stale cache moves; to the
// asker, Solicited set; to every node, Solicited clear, for one from ::
// (another host's duplicate address detection: the address is taken,
// RFC 4861 §7.2.4).
nd_fields answer_solicitation(const ip_address& target, const ip_address& asker, const mac_address& asker_mac,
                              const mac_address& own);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_ND_HPP
