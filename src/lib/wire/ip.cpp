// SPDX-License-Identifier: MIT
#include "lib/wire/ip.hpp"

#include <cstring>

bool decode_ipv4(std::span<const std::uint8_t> ip, ipv4_header& out) {
  if (ip.size() < 20 || (ip[0] >> 4) != 4)
    return false;
  const std::size_t header = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  if (header < 20 || ip.size() < header)
    return false;
  out.header = header;
  out.total = be16(ip.data() + 2);
  out.fragment = be16(ip.data() + 6) & 0x3FFF;
  out.ttl = ip[8];
  out.protocol = ip[9];
  copy_out(out.source, ip.data() + 12);
  copy_out(out.dest, ip.data() + 16);
  return true;
}

void build_ipv4(std::uint8_t* out, std::size_t total, std::uint8_t ttl, std::uint8_t protocol,
                const ip_address& source, const ip_address& dest) {
  std::memset(out, 0, 20);
  out[0] = 0x45;
  put16(out + 2, static_cast<std::uint16_t>(total));
  put16(out + 6, 0x4000);  // don't fragment
  out[8] = ttl;
  out[9] = protocol;
  std::memcpy(out + 12, source.data() + 12, 4);
  std::memcpy(out + 16, dest.data() + 12, 4);
  put16(out + 10, folded(sum16(out, 20)));
}

bool decode_ipv6(std::span<const std::uint8_t> ip, ipv6_header& out) {
  if (ip.size() < 40 || (ip[0] >> 4) != 6)
    return false;
  out.payload = be16(ip.data() + 4);
  out.next = ip[6];
  out.hop_limit = ip[7];
  copy_out(out.source, ip.data() + 8);
  copy_out(out.dest, ip.data() + 24);
  return true;
}

void build_ipv6(std::uint8_t* out, std::size_t payload, std::uint8_t next, std::uint8_t hop_limit,
                const ip_address& source, const ip_address& dest) {
  std::memset(out, 0, 40);
  out[0] = 0x60;
  put16(out + 4, static_cast<std::uint16_t>(payload));
  out[6] = next;
  out[7] = hop_limit;
  std::memcpy(out + 8, source.data(), 16);
  std::memcpy(out + 24, dest.data(), 16);
}

namespace {

// IPv4 option kinds (RFC 791, RFC 1108, RFC 2113) the kernel checks.
constexpr std::uint8_t kEnd = 0;
constexpr std::uint8_t kNop = 1;
constexpr std::uint8_t kRecordRoute = 7;
constexpr std::uint8_t kTimestamp = 68;
constexpr std::uint8_t kLooseRoute = 131;
constexpr std::uint8_t kCipso = 134;
constexpr std::uint8_t kStrictRoute = 137;
constexpr std::uint8_t kRouterAlert = 148;

// The options a kind may appear with once only.
struct ipv4_seen {
  bool route = false;
  bool record = false;
  bool stamp = false;
};

// A timestamp option of `length` octets at `p`: its pointer at least 5;
// where it points within the option, room for the stamp (and the
// address, for the kinds that carry one); where the option is full, an
// overflow count that can still grow.
bool timestamp_ok(const std::uint8_t* p, std::size_t length) {
  if (length < 4 || p[2] < 5)
    return false;
  const std::uint8_t kind = p[3] & 0x0F;
  if (p[2] <= length)
    return p[2] + 3U <= length && ((kind != 1 && kind != 3) || p[2] + 7U <= length);
  return kind == 3 || (p[3] >> 4) != 15;
}

// One option of kind `p[0]`, `length` octets (at least 2, within the
// header): whether the kernel takes it, given those already seen.
bool option_ok(const std::uint8_t* p, std::size_t length, ipv4_seen& seen) {
  switch (p[0]) {
    case kLooseRoute:
    case kStrictRoute:
      if (seen.route || length < 3 || p[2] < 4)
        return false;
      seen.route = true;
      return true;
    case kRecordRoute:
      if (seen.record || length < 3 || p[2] < 4 || (p[2] <= length && p[2] + 3U > length))
        return false;
      seen.record = true;
      return true;
    case kTimestamp:
      if (seen.stamp || !timestamp_ok(p, length))
        return false;
      seen.stamp = true;
      return true;
    case kRouterAlert:
      return length >= 4;
    case kCipso:
      return false;
    default:
      return true;  // (the kernel passes over a kind it does not know)
  }
}

// IPv6 extension headers (RFC 8200 §4) and option types (RFC 2711,
// RFC 2675, RFC 5570, RFC 9486) the kernel's input checks.
constexpr std::uint8_t kHopByHop = 0;
constexpr std::uint8_t kRouting = 43;
constexpr std::uint8_t kFragment = 44;
constexpr std::uint8_t kDestination = 60;
constexpr std::uint8_t kPad1 = 0;
constexpr std::uint8_t kPadN = 1;
constexpr std::uint8_t kRouterAlert6 = 5;
constexpr std::uint8_t kCalipso = 7;
constexpr std::uint8_t kIoam = 49;
constexpr std::uint8_t kJumbo = 0xC2;
constexpr std::size_t kMaxOptions = 8;  // net.ipv6.max_{hbh,dst}_opts_number
constexpr std::size_t kMaxPadding = 7;  // what aligns a header to eight octets, no more (RFC 4942 §2.1.9.5)

// One option other than padding, of type `p[0]`, at `where` octets
// from the IPv6 header's start.  Unknown types by their two high bits:
// 00 passed over, the rest dropped (a home address, 201, among them: no
// mobility binding holds one).
bool option6_ok(const std::uint8_t* p, std::size_t where, bool hop_by_hop) {
  if (hop_by_hop) {
    switch (p[0]) {
      case kRouterAlert6:
        return p[1] == 2;
      case kIoam:  // (off by default: passed over where aligned)
        return where % 4 == 0;
      case kCalipso:  // (no domain of interpretation is set up)
      case kJumbo:    // (never on a packet that fits a frame)
        return false;
      default:
        break;
    }
  }
  return (p[0] >> 6) == 0;
}

// A hop-by-hop or destination options header, `size` octets at `h`
// (all of them there), `at` octets from the IPv6 header's start.
bool options6_ok(const std::uint8_t* h, std::size_t size, std::size_t at, bool hop_by_hop) {
  std::size_t padding = 0;
  std::size_t options = 0;
  std::size_t off = 2;
  while (off < size) {
    if (h[off] == kPad1) {
      if (++padding > kMaxPadding)
        return false;
      ++off;
      continue;
    }
    if (size - off < 2)
      return false;
    const std::size_t length = h[off + 1] + 2U;
    if (length > size - off)
      return false;
    if (h[off] == kPadN) {
      padding += length;
      if (padding > kMaxPadding)
        return false;
      for (std::size_t i = 2; i < length; ++i)
        if (h[off + i] != 0)
          return false;
    } else {
      if (++options > kMaxOptions || !option6_ok(h + off, at + off, hop_by_hop))
        return false;
      padding = 0;
    }
    off += length;
  }
  return true;
}

// A routing header (its first eight octets at `h`): passed over where no
// segment is left and the kernel has no handler of its own for its type
// (2, mobility; 3, RPL; 4, segment routing: each off unless set up).
bool routing_ok(const std::uint8_t* h) {
  return h[3] == 0 && h[2] != 2 && h[2] != 3 && h[2] != 4;
}

}  // namespace

ipv4_options_verdict read_ipv4_options(std::span<const std::uint8_t> options) {
  ipv4_seen seen;
  std::size_t at = 0;
  while (at < options.size() && options[at] != kEnd) {
    if (options[at] == kNop) {
      ++at;
      continue;
    }
    if (options.size() - at < 2)
      return ipv4_options_verdict::malformed;
    const std::size_t length = options[at + 1];
    if (length < 2 || length > options.size() - at || !option_ok(options.data() + at, length, seen))
      return ipv4_options_verdict::malformed;
    at += length;
  }
  return seen.route ? ipv4_options_verdict::source_routed : ipv4_options_verdict::taken;
}

bool walk_ipv6_headers(std::span<const std::uint8_t> after, std::size_t length, std::uint8_t next,
                       ipv6_upper& upper) {
  std::size_t at = 0;
  for (std::size_t n = 0;; ++n) {
    if (next != kHopByHop && next != kDestination && next != kRouting && next != kFragment) {
      upper.next = next;
      upper.at = at;
      return true;
    }
    // (Hop-by-hop options come first or not at all: the kernel has no
    // protocol of that number to hand one to later.)
    if (n == kMaxExtensionHeaders || (next == kHopByHop && n != 0))
      return false;
    const std::size_t room = after.size() < length ? after.size() : length;
    if (room - at < 8)
      return false;
    const std::uint8_t* h = after.data() + at;
    const std::size_t size = next == kFragment ? 8 : (h[1] + 1U) * 8;
    if (size > room - at)
      return false;
    const bool ok = next == kFragment ? (be16(h + 2) & 0xFFF9) == 0  // (neither an offset nor more to come)
                    : next == kRouting ? routing_ok(h)
                                       : options6_ok(h, size, 40 + at, next == kHopByHop);
    if (!ok)
      return false;
    next = h[0];
    at += size;
  }
}
