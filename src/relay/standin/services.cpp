// SPDX-License-Identifier: MIT
#include "relay/standin/services.hpp"

#include <algorithm>
#include <cstring>

#include "lib/octets.hpp"

namespace {

bool label_is(const dns_name& n, std::size_t at, std::string_view label) {
  return at < n.length && n.octets[at] == label.size() && at + 1 + label.size() <= n.length &&
         std::memcmp(n.octets.data() + at + 1, label.data(), label.size()) == 0;
}

void put_label(dns_name& n, std::string_view label) {
  n.octets[n.length++] = static_cast<std::uint8_t>(label.size());
  std::memcpy(n.octets.data() + n.length, label.data(), label.size());
  n.length += label.size();
}

bool fresh(const dns_record& r, std::uint16_t type) {
  return r.type == type && r.rclass == kClassIn && r.ttl != 0;
}

// An SRV record's port and host, from the message.
bool read_srv(std::span<const std::uint8_t> message, const dns_record& r, dns_service& out) {
  dns_srv srv;
  if (!decode_dns_srv(message, r, srv))
    return false;
  out.priority = srv.priority;
  out.weight = srv.weight;
  out.port = srv.port;
  out.srv_ttl = r.ttl;
  out.host = srv.host;
  return true;
}

// The instance's TXT in `m`, where there and short enough to keep.
void read_txt(std::span<const std::uint8_t> message, const dns_message& m, dns_service& s) {
  for (std::size_t r = 0; r < m.record_count; ++r) {
    const dns_record& d = m.records[r];
    if (fresh(d, kTypeTxt) && d.name == s.instance && d.raw_length <= kMaxTxt) {
      std::memcpy(s.txt.data(), message.data() + d.data_at, d.raw_length);
      s.txt_length = d.raw_length;
      s.txt_kept = true;
      return;
    }
  }
}

bool among(std::span<const dns_name> hosts, const dns_name& n) {
  return std::find(hosts.begin(), hosts.end(), n) != hosts.end();
}

bool held(std::span<const dns_service> out, std::size_t n, const dns_name& instance) {
  return std::any_of(out.begin(), out.begin() + static_cast<long>(n),
                     [&](const dns_service& s) { return s.instance == instance; });
}

}  // namespace

bool service_type(const dns_name& instance, dns_name& type) {
  if (instance.length < 2 || instance.octets[0] == 0)
    return false;
  const std::size_t at = 1 + instance.octets[0];
  if (at >= instance.length)
    return false;
  const std::size_t name = instance.octets[at];
  // _NAME, then _tcp or _udp, then local, then the root.
  if (name < 2 || instance.octets[at + 1] != '_' || at + 1 + name >= instance.length)
    return false;
  const std::size_t proto = at + 1 + name;
  if ((!label_is(instance, proto, "_tcp") && !label_is(instance, proto, "_udp")) ||
      !label_is(instance, proto + 5, "local") || proto + 11 >= instance.length || instance.octets[proto + 11] != 0 ||
      proto + 12 != instance.length)
    return false;
  type.length = instance.length - at;
  std::memcpy(type.octets.data(), instance.octets.data() + at, type.length);
  return true;
}

dns_name services_meta_name() {
  dns_name n;
  for (const std::string_view label : {"_services", "_dns-sd", "_udp", "local"})
    put_label(n, label);
  n.octets[n.length++] = 0;
  return n;
}

dns_name reverse_name(std::span<const std::uint8_t> address) {
  dns_name n;
  if (address.size() == 4) {
    for (std::size_t k = 4; k-- > 0;) {
      std::array<char, 4> digits{};
      const unsigned v = address[k];
      std::size_t d = 0;
      if (v >= 100)
        digits[d++] = static_cast<char>('0' + v / 100);
      if (v >= 10)
        digits[d++] = static_cast<char>('0' + v / 10 % 10);
      digits[d++] = static_cast<char>('0' + v % 10);
      put_label(n, {digits.data(), d});
    }
    put_label(n, "in-addr");
  } else {
    constexpr std::string_view hex = "0123456789abcdef";
    for (std::size_t k = address.size(); k-- > 0;) {
      put_label(n, {hex.data() + (address[k] & 0x0F), 1});
      put_label(n, {hex.data() + (address[k] >> 4), 1});
    }
    put_label(n, "ip6");
  }
  put_label(n, "arpa");
  n.octets[n.length++] = 0;
  return n;
}

std::size_t services_announced(std::span<const std::uint8_t> message, const dns_message& m,
                               std::span<const dns_name> hosts, std::span<const dns_service> known,
                               std::span<dns_service> out) {
  std::size_t n = 0;
  if (!m.response)
    return 0;
  for (std::size_t r = 0; r < m.record_count && n < out.size(); ++r) {
    const dns_record& ptr = m.records[r];
    dns_service s;
    dns_name type;
    if (!fresh(ptr, kTypePtr) ||
        !decode_dns_name(message, ptr.data_at, ptr.data_at + ptr.raw_length, s.instance) ||
        !service_type(s.instance, type) || !(type == ptr.name) || held(out, n, s.instance))
      continue;
    // (Its SRV in the same message, naming one of the target's names:
    // a service the relay could not point at the target is none.)
    bool found = false;
    for (std::size_t k = 0; k < m.record_count && !found; ++k)
      found = fresh(m.records[k], kTypeSrv) && m.records[k].name == s.instance && read_srv(message, m.records[k], s) &&
              among(hosts, s.host);
    if (!found)
      continue;
    s.ttl = ptr.ttl;
    read_txt(message, m, s);
    out[n++] = s;
  }
  for (std::size_t r = 0; r < m.record_count && n < out.size(); ++r) {
    const dns_record& srv = m.records[r];
    const auto old = std::find_if(known.begin(), known.end(), [&](const dns_service& k) { return k.instance == srv.name; });
    if (!fresh(srv, kTypeSrv) || old == known.end() || held(out, n, srv.name))
      continue;
    dns_service s = *old;
    if (!read_srv(message, srv, s) || !among(hosts, s.host))
      continue;
    read_txt(message, m, s);
    out[n++] = s;
  }
  return n;
}

int claimed_service(std::span<const std::uint8_t> message, const dns_message& m,
                    std::span<const dns_service* const> services) {
  for (std::size_t i = 0; i < services.size(); ++i) {
    const dns_service& s = *services[i];
    if (!m.response) {
      for (std::size_t r = m.answer_count; r < m.answer_count + m.authority_count; ++r)
        if (m.records[r].name == s.instance)
          return static_cast<int>(i);
      continue;
    }
    for (std::size_t r = 0; r < m.record_count; ++r) {
      dns_service other;
      if (fresh(m.records[r], kTypeSrv) && m.records[r].name == s.instance &&
          (!read_srv(message, m.records[r], other) || other.port != s.port || !(other.host == s.host)))
        return static_cast<int>(i);
    }
  }
  return -1;
}

bool known_ptr(std::span<const std::uint8_t> message, const dns_message& q, const dns_name& name,
               const dns_name& to, std::uint32_t ttl) {
  for (std::size_t r = 0; r < q.answer_count; ++r) {
    const dns_record& k = q.records[r];
    dns_name data;
    if (k.type == kTypePtr && k.ttl >= ttl / 2 && k.name == name &&
        decode_dns_name(message, k.data_at, k.data_at + k.raw_length, data) && data == to)
      return true;
  }
  return false;
}

bool dns_add_srv(dns_writer& w, const dns_service& s, std::uint16_t rclass, std::uint32_t ttl) {
  return build_dns_srv(w, s.instance, rclass, ttl, {s.priority, s.weight, s.port, s.host});
}

bool dns_add_txt(dns_writer& w, const dns_service& s, std::uint16_t rclass, std::uint32_t ttl) {
  // (None heard, or one too long to keep: nothing, rather than a record
  // that is not the machine's, which with the cache-flush bit would flush
  // the machine's own from every cache.)
  if (!s.txt_kept)
    return false;
  // (One with no strings at all read as the one empty string it stands
  // for, RFC 6763 §6.1.)
  constexpr std::array<std::uint8_t, 1> empty{0};
  return build_dns_record(w, s.instance, kTypeTxt, rclass, ttl,
                        s.txt_length != 0 ? std::span<const std::uint8_t>(s.txt.data(), s.txt_length)
                                          : std::span<const std::uint8_t>(empty));
}
