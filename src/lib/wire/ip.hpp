// SPDX-License-Identifier: MIT
// What Linux's input does with an IP packet's own options before a
// protocol sees it, its settings as they come: IPv4's options (RFC 791)
// read as the kernel compiles them, and IPv6's extension headers (RFC
// 8200 §4) walked to the upper layer's header.  A SYN the machine's own
// stack would drop here is no connection attempt, and gets neither a
// wake-up nor a reset.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_IP_OPTIONS_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_IP_OPTIONS_HPP

#include <cstddef>
#include <cstdint>
#include <span>

// taken: as if there were no options (NOP, EOL and whatever follows it,
// a timestamp, a record route, a router alert, a kind the kernel does
// not know); source_routed: a loose or strict source route (LSRR,
// SSRR), dropped without a word (accept_source_route is 0); malformed:
// dropped, the kernel answering with a parameter problem (an option
// that runs past the header, a length or pointer below its kind's
// least, a kind given twice, a security label: no domain of
// interpretation is set up).  The stand-in answers neither: a hostile
// host could have it send an ICMP error for every frame.
enum class ipv4_options_verdict : std::uint8_t { taken, source_routed, malformed };

// The options of an IPv4 header: its octets past the first 20.
ipv4_options_verdict read_ipv4_options(std::span<const std::uint8_t> options);

// Where the upper layer's header is in an IPv6 packet, past its
// extension headers: its protocol (`next`, the first that is no
// extension header) and its offset from the end of the fixed header.
struct ipv6_upper {
  std::uint8_t next = 0;
  std::size_t at = 0;
};

// At most this many extension headers before the upper layer's (the
// kernel has no bound but the packet's length; a frame heard is cut to
// the socket's snap length in any case).
inline constexpr std::size_t kMaxExtensionHeaders = 8;

// The headers after an IPv6 packet's fixed header (`after`: as heard,
// perhaps cut; `length`: the payload length its header says), the first
// of kind `next`, walked into `upper`.  False where the kernel would
// drop the packet, where it is a fragment (even a first one: no
// connection attempt until the rest has come), or where the chain does
// not end within what was heard or within kMaxExtensionHeaders:
// hop-by-hop options anywhere but first, an option the kernel drops
// (its type's two high bits, a router alert of the wrong length, a
// jumbo payload, a security label, padding longer than 7 octets or not
// zero, more than 8 options in a header), a routing header with
// segments left (type 0 among them, RFC 5095) or of a type the kernel
// takes only where it is set up (2, 3, 4).  A routing header with none
// left is passed over; so is a fragment header of a whole packet (an
// atomic fragment, RFC 6946).
bool walk_ipv6_headers(std::span<const std::uint8_t> after, std::size_t length, std::uint8_t next,
                       ipv6_upper& upper);

#endif  // TAMBRISK_WOL_RELAY_STANDIN_IP_OPTIONS_HPP
