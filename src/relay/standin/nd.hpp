// SPDX-License-Identifier: MIT
// IPv6 neighbour discovery as the stand-in reads it (RFC 4861):
// solicitations and advertisements decoded as Linux takes them (every
// length checked first); they are built in lib/nd_build.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_ND_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_ND_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/nd_build.hpp"
#include "relay/standin/segment.hpp"

// An ICMPv6 message (after the IPv6 header at `ip`, all `length` octets
// of it in `message`) into `f` when it is a solicitation or an
// advertisement Linux would take: hop limit 255 (nothing routed), code
// 0, its checksum right, a target that is no group, options whole and
// none of length 0; a solicitation from :: only to a solicited-node
// group and with no link-layer option, an advertisement to a group
// only unsolicited.  False, `f` as it was, otherwise.
bool decode_nd(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> message, segment_frame& f);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_ND_HPP
