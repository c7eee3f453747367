// SPDX-License-Identifier: MIT
// The registration as this toolkit's builder writes it: the same
// records and options as tests/unit/lib/dns_update_vectors.py's kGoodUpdate
// (less its delete of a single record and its HINFO), for the unit rows
// and for tests/unit/lib/dns_update_dnspython.py, which reads it with dnspython.
#ifndef TAMBRISK_WOL_TESTS_DNS_UPDATE_OURS_HPP
#define TAMBRISK_WOL_TESTS_DNS_UPDATE_OURS_HPP

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/wire/dns.hpp"
#include "lib/wire/dns_update.hpp"
#include "lib/wire/tsig.hpp"

// A name from dotted text, its labels as written ("_ssh._tcp.local":
// dns_name_of takes host names alone).
inline dns_name name_of(std::string_view text) {
  dns_name n;
  while (!text.empty()) {
    const std::size_t dot = std::min(text.find('.'), text.size());
    n.octets[n.length++] = static_cast<std::uint8_t>(dot);
    for (std::size_t k = 0; k < dot; ++k)
      n.octets[n.length++] = static_cast<std::uint8_t>(text[k]);
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  n.octets[n.length++] = 0;
  return n;
}

// A name whose first label is `label` (an instance's: "Home NAS"), then `rest`.
inline dns_name instance_of(std::string_view label, std::string_view rest) {
  const dns_name tail = name_of(rest);
  dns_name n;
  n.octets[0] = static_cast<std::uint8_t>(label.size());
  for (std::size_t k = 0; k < label.size(); ++k)
    n.octets[1 + k] = static_cast<std::uint8_t>(label[k]);
  for (std::size_t k = 0; k < tail.length; ++k)
    n.octets[1 + label.size() + k] = tail.octets[k];
  n.length = 1 + label.size() + tail.length;
  return n;
}

inline void vector_key(tsig_key& key) {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t k = 0; k < secret.size(); ++k)
    secret[k] = static_cast<std::uint8_t>(k + 1);
  prepare_tsig_key(key, name_of("sleep-key"), secret);
}

inline update_owner vector_owner() {
  update_owner o;
  o.present = true;
  o.sequence = 7;
  o.primary = {0x02, 0, 0, 0, 0, 0x14};
  o.has_wake = true;
  o.wake = {0x02, 0, 0, 0, 0, 0x15};
  o.password_length = 6;
  o.password = {0xc0, 0xff, 0xee, 0x00, 0x01, 0x02};
  return o;
}

// The update, signed at `time` (0: not signed); its length, 0 when a
// step failed; its MAC in `mac`.
inline std::size_t build_registration(std::span<std::uint8_t> out, std::uint64_t time, tsig_mac& mac) {
  const dns_name nas = name_of("nas.local");
  const dns_name instance = instance_of("Home NAS", "_ssh._tcp.local");
  constexpr std::array<std::uint8_t, 4> v4{192, 0, 2, 20};
  constexpr std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
  constexpr std::array<std::uint8_t, 8> txt{6, 'p', 'a', 't', 'h', '=', '/', 0};
  update_lease lease;
  lease.present = true;
  lease.lease = 7200;
  lease.has_key_lease = true;
  lease.key_lease = 86400;
  update_writer w{out};
  const bool built = build_update_header(w, 0x1234, name_of("local")) &&
                     build_update_delete(w, name_of("old.local"), kTypeAny) &&
                     build_update_address(w, nas, v4, 120, true) && build_update_address(w, nas, v6, 120, true) &&
                     build_update_ptr(w, name_of("_ssh._tcp.local"), instance, 4500) &&
                     build_update_srv(w, instance, {0, 0, 22, nas}, 120, true) &&
                     build_update_txt(w, instance, txt, 4500, true) &&
                     build_update_ptr(w, name_of("20.2.0.192.in-addr.arpa"), nas, 120) &&
                     build_update_opt(w, 1440, lease, vector_owner());
  if (!built)
    return 0;
  if (time == 0)
    return w.length;
  tsig_key key;
  vector_key(key);
  return sign_tsig(out, w.length, key, time, kTsigFudge, {}, mac);
}

#endif  // TAMBRISK_WOL_TESTS_DNS_UPDATE_OURS_HPP
