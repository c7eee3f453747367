// SPDX-License-Identifier: MIT
// IPv4's and IPv6's headers (RFC 791, RFC 8200): read with every length
// checked first, written, and their checksums (the header's own, and
// the pseudo-headers the upper layers sum).
//
// And what Linux's input does with an IP packet's own options before a
// protocol sees it, its settings as they come: IPv4's options (RFC 791)
// read as the kernel compiles them, and IPv6's extension headers (RFC
// 8200 §4) walked to the upper layer's header.  A SYN the machine's own
// stack would drop here is no connection attempt, and gets neither a
// wake-up nor a reset.  Pure: no I/O.
#ifndef TAMBRISK_WOL_WIRE_IP_HPP
#define TAMBRISK_WOL_WIRE_IP_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/ip_text.hpp"
#include "lib/octets.hpp"
#include "lib/wire/arp.hpp"

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolIcmp6 = 58;

// An IPv4 header: `header` its length (20 and its options), `total`
// the datagram's as the header says (not checked against what came),
// `fragment` its flags and offset (MF 0x2000, offset 0x1FFF; DF left
// out).
struct ipv4_header {
  std::size_t header = 0;
  std::size_t total = 0;
  std::uint16_t fragment = 0;
  std::uint8_t ttl = 0;
  std::uint8_t protocol = 0;
  ipv4_address source{};
  ipv4_address dest{};
};

// False unless `ip` starts with an IPv4 header that is all there:
// version 4, at least 20 octets.
bool decode_ipv4(std::span<const std::uint8_t> ip, ipv4_header& out);

// Whether an IPv4 header (`header` octets at `ip`, all there) sums right.
inline bool ipv4_checksum_ok(const std::uint8_t* ip, std::size_t header) {
  return folded(sum16(ip, header)) == 0;
}

// Whether a host could send from `a` (Linux drops a datagram from a
// "martian" source, 0/8, 127/8, a group or 240/4, before any protocol
// sees it).
inline bool ipv4_host_source(const ipv4_address& a) {
  return a[0] != 0 && a[0] != 127 && a[0] < 224;
}

// A 20-octet header without options, don't fragment set, its checksum
// filled in; `source`, `dest` as ip_address (::ffff:a.b.c.d).
void build_ipv4(std::uint8_t* out, std::size_t total, std::uint8_t ttl, std::uint8_t protocol,
                const ip_address& source, const ip_address& dest);

struct ipv6_header {
  std::size_t payload = 0;  // as the header says (not checked against what came)
  std::uint8_t next = 0;
  std::uint8_t hop_limit = 0;
  ip_address source{};
  ip_address dest{};
};

// False unless `ip` starts with an IPv6 header, all 40 octets of it.
bool decode_ipv6(std::span<const std::uint8_t> ip, ipv6_header& out);

void build_ipv6(std::uint8_t* out, std::size_t payload, std::uint8_t next, std::uint8_t hop_limit,
                const ip_address& source, const ip_address& dest);

// The sums of the pseudo-headers (RFC 768, RFC 793; RFC 8200 §8.1) for
// a message of `length` octets of protocol `next` from `source` to
// `dest`: four octets each at `source`, `dest` for IPv4, sixteen for
// IPv6.
inline std::uint32_t pseudo4_sum(const std::uint8_t* source, const std::uint8_t* dest, std::size_t length,
                                 std::uint8_t next) {
  const std::uint8_t tail[4] = {0, next, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  return sum16(tail, sizeof tail, sum16(dest, 4, sum16(source, 4)));
}

inline std::uint32_t pseudo6_sum(const std::uint8_t* source, const std::uint8_t* dest, std::size_t length,
                                 std::uint8_t next) {
  const std::uint8_t tail[8] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0, 0,
                                next};
  return sum16(tail, sizeof tail, sum16(dest, 16, sum16(source, 16)));
}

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

#endif  // TAMBRISK_WOL_WIRE_IP_HPP
