// SPDX-License-Identifier: MIT
#include "sleep/update_build.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lib/wire/dns_update.hpp"

namespace {

// _tcp.NAME.local.: the ports' RRset (see the header).
bool ports_name(const dns_name& host, dns_name& out) {
  // The label is in wire form: a length octet of 4, then its four characters. It has no closing
  // zero, so the host's labels can follow straight on.
  static constexpr std::uint8_t kLabel[] = {4, '_', 't', 'c', 'p'};
  // Checked before anything is copied, so `out` is untouched when the longer name would not fit.
  if (host.length + sizeof kLabel > out.octets.size())
    return false;
  std::memcpy(out.octets.data(), kLabel, sizeof kLabel);
  std::memcpy(out.octets.data() + sizeof kLabel, host.octets.data(), host.length);
  out.length = host.length + sizeof kLabel;
  return true;
}

}  // namespace

bool reverse_name(const ip_address& a, dns_name& out) {
  std::array<char, 80> text{};
  if (is_mapped_v4(a)) {
    (void)std::snprintf(text.data(), text.size(), "%u.%u.%u.%u.in-addr.arpa", a[15], a[14], a[13], a[12]);
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t n = 0;
    // Goes from the last octet to the first, low nibble before high: a final octet of 0x1f gives
    // "f.1.".
    for (std::size_t i = a.size(); i-- > 0;) {
      text[n++] = kHex[a[i] & 0x0F];
      text[n++] = '.';
      text[n++] = kHex[a[i] >> 4];
      text[n++] = '.';
    }
    // The 9 takes in the closing zero: 64 characters of nibbles and dots and these 9 fill 73 of
    // the 80.
    std::memcpy(text.data() + n, "ip6.arpa", 9);
  }
  return dns_name_of(text.data(), out);
}

std::size_t build_registration(std::span<std::uint8_t> out, const update_parts& p) {
  dns_name zone;
  dns_name ports;
  if (!dns_name_of("local", zone) || !ports_name(*p.host, ports))
    return 0;
  update_writer w{out};
  // Once a step fails, `ok` short-circuits every later build call, and the partly written message
  // is reported as 0.
  bool ok = build_update_header(w, p.id, zone);
  for (const ip_address& a : p.addresses) {
    const bool four = is_mapped_v4(a);
    const std::span<const std::uint8_t> octets = four ? std::span<const std::uint8_t>{a.data() + 12, 4}
                                                      : std::span<const std::uint8_t>{a.data(), 16};
    ok = ok && build_update_address(w, *p.host, octets, kRecordTtl, true);
  }
  for (const ip_address& a : p.addresses) {
    dns_name reverse;
    ok = ok && reverse_name(a, reverse) && build_update_ptr(w, reverse, *p.host, kRecordTtl);
  }
  for (const own_service& s : p.services) {
    if (!s.has_srv)
      continue;
    dns_srv srv;
    srv.port = s.port;
    srv.host = *p.host;
    ok = ok && build_update_ptr(w, s.type, s.instance, kRecordTtl) &&
         build_update_srv(w, s.instance, srv, kRecordTtl, true) &&
         build_update_txt(w, s.instance, {s.txt.data(), s.has_txt ? s.txt_length : 0}, kRecordTtl, true);
  }
  // A service skipped above for want of an SRV does not hide its port here, so that port still
  // gets a record under _tcp.
  for (const std::uint16_t port : p.ports) {
    // (A service's port is its SRV's.)
    if (std::any_of(p.services.begin(), p.services.end(),
                    [&](const own_service& s) { return s.has_srv && s.port == port; }))
      continue;
    dns_srv srv;
    srv.port = port;
    srv.host = *p.host;
    ok = ok && build_update_srv(w, ports, srv, kRecordTtl, true);
  }
  update_lease lease;
  lease.present = true;
  lease.lease = p.lease;
  update_owner owner;
  owner.present = true;
  owner.sequence = p.sequence;
  owner.primary = p.card;
  ok = ok && build_update_opt(w, 1440, lease, owner);
  if (!ok)
    return 0;
  if (p.key == nullptr)
    return w.length;
  tsig_mac mac{};
  // The writer filled `out` itself, so the signature covers its first w.length octets. It comes
  // last because TSIG must be a message's final record.
  return sign_tsig(out, w.length, *p.key, p.time, kTsigFudge, {}, mac);
}

int registration_answer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> message) {
  dns_update u;
  // The size test comes first so that the two id octets can be read. They are big-endian: 0x12,
  // 0x34 match an id of 0x1234.
  if (message.size() < 2 || decode_update(answer, u) != update_outcome::ok || !u.response ||
      u.id != ((message[0] << 8) | message[1]))
    return -1;
  if (u.tsig.present && u.tsig.error != 0)
    return u.tsig.error;
  // The OPT record holds the upper eight bits of the code and the header the lower four: extended
  // 1 with rcode 0 gives 16.
  return (u.edns.present ? u.edns.extended_rcode << 4 : 0) | u.rcode;
}
