// SPDX-License-Identifier: MIT
#include "relay/register/intake.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "relay/forward/decide.hpp"

namespace {

// Judges a DNS update by which a host on the link registers its names, addresses and services, and
// fills a registration from it. judge_update runs the checks in a fixed order and the first that
// fails names the fault; only then does gather read the added records and addresses_taken look for
// conflicts with configured targets and other registrations. The table is only read here, so
// storing a taken registration, or dropping an ended one, is left to the caller. register_rcode
// turns the verdict into the DNS answer code.
bool from_allowed(const relay_policy& p, const update_source& from) {
  const register_policy& r = p.registers;
  return std::any_of(r.from.begin(), r.from.begin() + static_cast<long>(r.from_count), [&](const network& n) {
    // A network written without an interface matches no update: the address alone is not enough,
    // it must also arrive on the interface named.
    return n.on[0] != '\0' && std::strcmp(n.on.data(), from.interface) == 0 &&
           in_network(n, from.address, from.interface);
  });
}

// A missing signature passes only when no key is set (`keyed` false); with one, it is a fault of
// its own.
register_fault signature_fault(tsig_outcome o, bool keyed) {
  switch (o) {
    case tsig_outcome::ok:
      return register_fault::taken;
    case tsig_outcome::unsigned_message:
      return keyed ? register_fault::unsigned_update : register_fault::taken;
    case tsig_outcome::bad_key:
      return register_fault::bad_key;
    case tsig_outcome::bad_sig:
      return register_fault::bad_sig;
    case tsig_outcome::bad_time:
      return register_fault::bad_time;
  }
  return register_fault::bad_sig;
}

// Walks the name in wire form, a length octet and then that many octets, and compares whole
// labels, so _tcpx does not count as _tcp. `label` must be lower-case, since only the name's
// letters are lowered.
bool has_label(const dns_name& n, const char* label) {
  const std::size_t want = std::strlen(label);
  for (std::size_t at = 0; at < n.length && n.octets[at] != 0; at += 1U + n.octets[at]) {
    if (n.octets[at] != want || at + 1 + want > n.length)
      continue;
    bool same = true;
    for (std::size_t k = 0; k < want; ++k) {
      const std::uint8_t c = n.octets[at + 1 + k];
      same = same && (c >= 'A' && c <= 'Z' ? c | 0x20 : c) == static_cast<std::uint8_t>(label[k]);
    }
    if (same)
      return true;
  }
  return false;
}

// fe80::/10: the mask keeps the top two bits of the second octet, so fe80 to febf match.
bool link_local6(const std::array<std::uint8_t, 16>& a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }

// The name as the slot keeps a learnt one (text, lower-cased as names
// compare); false when it is not a host name the stand-in answers for.
bool host_name_of(const dns_name& n, announced_name& out, std::uint32_t ttl) {
  std::array<char, 256> text{};
  dns_name_text(n, text);
  const std::size_t len = std::strlen(text.data());
  dns_name check;
  // The text is parsed back and must give the same name, which refuses names whose octets do not
  // survive being written as text.
  if (len >= out.name.size() || !dns_name_of({text.data(), len}, check) || !(check == n))
    return false;
  // Runs to `len` inclusive to copy the terminator; the length check above left room for it.
  for (std::size_t k = 0; k <= len; ++k)
    out.name[k] = static_cast<char>(text[k] >= 'A' && text[k] <= 'Z' ? text[k] | 0x20 : text[k]);
  out.ttl = ttl;
  return true;
}

// The records' name, address, port and service; false (over_limits,
// or no_address) when the entry cannot hold them all.
register_fault gather(std::span<const std::uint8_t> message, const dns_update& u, registration& r) {
  std::array<dns_name, kMaxServices> instances{};
  std::array<std::uint32_t, kMaxServices> instance_ttl{};
  std::size_t instance_count = 0;
  bool has_v4 = false;
  const auto add_name = [&](const dns_name& n, std::uint32_t ttl) {
    announced_name a;
    if (!host_name_of(n, a, ttl))
      return false;
    // A name seen before, as when a host has both A and AAAA records, is no error; the first
    // record's TTL stays.
    for (std::size_t k = 0; k < r.name_count; ++k)
      if (r.names[k].name == a.name)
        return true;
    if (r.name_count == r.names.size())
      return false;
    r.names[r.name_count++] = a;
    return true;
  };
  // Three passes, because records may come in any order: the first collects addresses and the
  // instances PTR records point to, the second matches SRV records to those instances, the third
  // matches TXT records to the services found. Prerequisites come first in the list and are
  // skipped each time.
  for (std::size_t i = u.prerequisite_count; i < u.record_count; ++i) {
    const update_record& rec = u.records[i];
    if (rec.op != update_op::add)
      continue;
    if (rec.type == kTypeA) {
      std::array<std::uint8_t, 4> a{};
      std::memcpy(a.data(), rec.address.data(), 4);
      // Several names may share one IPv4 address, but a second, different address does not fit the
      // entry.
      if ((has_v4 && a != r.v4) || !add_name(rec.name, rec.ttl))
        return register_fault::over_limits;
      r.v4 = a;
      has_v4 = true;
    } else if (rec.type == kTypeAaaa) {
      ip_address a{};
      std::memcpy(a.data(), rec.address.data(), 16);
      if (!add_name(rec.name, rec.ttl))
        return register_fault::over_limits;
      // A link-local or repeated address is passed over without a fault, but its name has been
      // added by then.
      if (link_local6(a) || std::find(r.v6.begin(), r.v6.begin() + static_cast<long>(r.v6_count), a) !=
                                r.v6.begin() + static_cast<long>(r.v6_count))
        continue;
      if (r.v6_count == r.v6.size())
        return register_fault::over_limits;
      // PTR records under arpa map addresses back to names and announce no service.
      r.v6[r.v6_count++] = a;
    } else if (rec.type == kTypePtr && has_label(rec.name, "_tcp") && !has_label(rec.name, "arpa")) {
      if (instance_count == instances.size())
        return register_fault::over_limits;
      instance_ttl[instance_count] = rec.ttl;
      instances[instance_count++] = rec.target;
    }
  }
  for (std::size_t i = u.prerequisite_count; i < u.record_count; ++i) {
    const update_record& rec = u.records[i];
    if (rec.op != update_op::add || rec.type != kTypeSrv || !has_label(rec.name, "_tcp"))
      continue;
    // The port is kept before the instance is looked up, so an SRV record that no PTR announces
    // still adds its port, though no service.
    if (std::find(r.ports.begin(), r.ports.begin() + static_cast<long>(r.port_count), rec.port) ==
        r.ports.begin() + static_cast<long>(r.port_count)) {
      if (r.port_count == r.ports.size())
        return register_fault::over_limits;
      r.ports[r.port_count++] = rec.port;
    }
    const auto at = std::find(instances.begin(), instances.begin() + static_cast<long>(instance_count), rec.name);
    dns_name type;
    if (at == instances.begin() + static_cast<long>(instance_count) || !service_type(rec.name, type))
      continue;
    if (r.service_count == r.services.size())
      return register_fault::over_limits;
    dns_service& s = r.services[r.service_count++];
    s.instance = rec.name;
    s.host = rec.target;
    s.priority = rec.priority;
    s.weight = rec.weight;
    s.port = rec.port;
    // The PTR record's TTL stands until a TXT record for the instance replaces it in the last
    // pass.
    s.ttl = instance_ttl[static_cast<std::size_t>(at - instances.begin())];
    s.srv_ttl = rec.ttl;
  }
  for (std::size_t i = u.prerequisite_count; i < u.record_count; ++i) {
    const update_record& rec = u.records[i];
    if (rec.op != update_op::add || rec.type != kTypeTxt)
      continue;
    for (std::size_t k = 0; k < r.service_count; ++k) {
      dns_service& s = r.services[k];
      if (!(s.instance == rec.name))
        continue;
      if (rec.data_length > s.txt.size())
        return register_fault::over_limits;
      // data_at is an offset into the message, so `message` must be the one `u` was decoded from.
      std::memcpy(s.txt.data(), message.data() + rec.data_at, rec.data_length);
      s.txt_length = rec.data_length;
      s.txt_kept = true;
      s.ttl = rec.ttl;
    }
  }
  // IPv4 is required: an update with AAAA records alone ends as no_address.
  return has_v4 ? register_fault::taken : register_fault::no_address;
}

// False for an update with no records after its prerequisites, so an empty one does not end a
// registration.
bool only_deletes(const dns_update& u) {
  bool any = false;
  for (std::size_t i = u.prerequisite_count; i < u.record_count; ++i) {
    if (u.records[i].op == update_op::add)
      return false;
    any = true;
  }
  return any;
}

bool source_registers(const update_source& from, const dns_update& u, const registration* held) {
  for (std::size_t i = u.prerequisite_count; i < u.record_count; ++i) {
    const update_record& rec = u.records[i];
    if (rec.op != update_op::add || rec.address_length == 0)
      continue;
    // A record of four octets is compared with the tail of the source address, and the source must
    // be IPv4-mapped, since an IPv6 address could end in the same four. An IPv6 record is compared
    // whole, link-local ones included, although gather does not keep those.
    if (rec.address_length == 4 ? std::memcmp(rec.address.data(), from.address.data() + 12, 4) == 0 &&
                                      is_mapped_v4(from.address)
                                : std::memcmp(rec.address.data(), from.address.data(), 16) == 0)
      return true;
  }
  // An update that ends a registration names no address: it comes from
  // one the registration holds.
  return held != nullptr && only_deletes(u) && is_mapped_v4(from.address) &&
         std::memcmp(held->v4.data(), from.address.data() + 12, 4) == 0;
}

}  // namespace

const char* register_fault_name(register_fault f) {
  // Indexed by the enum's value, so the names must stay in the order of register_fault, and a new
  // fault needs its name at the same place.
  static constexpr const char* kNames[kRegisterFaults] = {
      "taken",     "ended",   "not-update", "malformed",     "source",        "off-link",
      "unsigned",  "bad-key", "bad-sig",    "bad-time",      "other-card",    "other-address",
      "taken-address", "stale", "no-address", "over-limits", "table-full", "over-budget"};
  return kNames[static_cast<std::size_t>(f)];
}

std::uint8_t register_rcode(register_fault f) {
  switch (f) {
    case register_fault::taken:
    case register_fault::ended:
    case register_fault::not_update:
    case register_fault::over_budget:
      return kRcodeNoError;
    case register_fault::malformed:
      return kRcodeFormErr;
    case register_fault::bad_key:
    case register_fault::bad_sig:
    case register_fault::bad_time:
      return kRcodeNotAuth;
    // A fault not listed above is answered as refused, and so is a new one until it gets a case.
    default:
      return kRcodeRefused;
  }
}

bool addresses_taken(const registration& r, const relay_policy& policy, const registration_table& table) {
  for (std::size_t i = 0; i < policy.target_count; ++i) {
    const relay_target& t = policy.targets[i];
    // A target's own card may register the address configured for it. Targets marked registered
    // are left out here; the table is asked about registrations below.
    if (t.registered || !t.standin.on || t.mac == r.owner)
      continue;
    if (t.standin.address == r.v4)
      return true;
    for (std::size_t k = 0; k < t.standin.address6_count; ++k)
      for (std::size_t j = 0; j < r.v6_count; ++j)
        if (t.standin.address6[k] == r.v6[j])
          return true;
  }
  const registration* h = holder_of(table, r.v4.data(), 4);
  // An address held by the same owner is a renewal, not a conflict.
  if (h != nullptr && h->owner != r.owner)
    return true;
  for (std::size_t j = 0; j < r.v6_count; ++j)
    if (const registration* h6 = holder_of(table, r.v6[j].data(), 16); h6 != nullptr && h6->owner != r.owner)
      return true;
  return false;
}

// `out` is untouched until the checks on sender, signature and sequence have passed, and complete
// only when the fault is `taken`; a later fault leaves it partly filled. now_ms times the lease,
// wall_now serves the signature check and is kept as taken_wall.
register_judged judge_update(std::span<const std::uint8_t> message, const update_source& from,
                             const relay_policy& policy, const registration_table& table, const tsig_key* key,
                             std::int64_t now_ms, std::uint64_t wall_now, dns_update& u, registration& out) {
  register_judged j;
  const register_policy& rp = policy.registers;
  j.decoded = decode_update(message, u, {rp.records, rp.octets});
  if (j.decoded == update_outcome::not_update || (j.decoded == update_outcome::ok && u.response)) {
    j.fault = register_fault::not_update;
    return j;
  }
  // Sets any verdict and returns, the good ones included: `ended` and `taken` go through it too.
  const auto fail = [&j](register_fault f) {
    j.fault = f;
    return j;
  };
  if (j.decoded != update_outcome::ok)
    return fail(register_fault::malformed);
  if (!from_allowed(policy, from))
    return fail(register_fault::source);
  if (from.hops != kLinkHops)
    return fail(register_fault::off_link);
  if (key != nullptr)
    j.signature = verify_tsig(message, u.tsig, *key, wall_now);
  else if (u.tsig.present)
    j.signature = tsig_outcome::bad_key;  // (no key to check it with)
  if (const register_fault f = signature_fault(j.signature, key != nullptr); f != register_fault::taken)
    return fail(f);
  const update_owner& owner = u.edns.owner;
  if (!owner.present)
    return fail(register_fault::malformed);
  const mac_address primary = owner.primary;
  // The card that sent the frame must be known and be the one the owner option names, so a host
  // registers only for itself.
  if (!from.card_known || from.card != primary)
    return fail(register_fault::other_card);
  const registration* held = find_registration(table, primary);
  if (!source_registers(from, u, held))
    return fail(register_fault::other_address);
  // The difference is read as a signed octet, so the count may wrap: after 250, a 3 gives 9 and is
  // newer; after 3, a 250 gives -9 and is stale. An equal number gives 0 and passes, so an update
  // sent again is not refused.
  if (held != nullptr && static_cast<std::int8_t>(owner.sequence - held->sequence) < 0)
    return fail(register_fault::stale);
  // Comes after the sequence check, so that a delayed old farewell cannot end a newer
  // registration.
  if ((u.edns.lease.present && u.edns.lease.lease == 0) || only_deletes(u))
    return fail(register_fault::ended);
  // Cleared first, because gather appends from the counts it finds in `out`.
  out = registration{};
  out.owner = primary;
  out.wake = owner.wake;
  out.password = owner.password;
  out.password_length = owner.password_length;
  out.sequence = owner.sequence;
  (void)std::snprintf(out.interface.data(), out.interface.size(), "%s", from.interface);
  out.records = u.record_count;
  out.octets = message.size();
  if (const register_fault f = gather(message, u, out); f != register_fault::taken)
    return fail(f);
  if (addresses_taken(out, policy, table))
    return fail(register_fault::taken_address);
  std::size_t held_count = 0;
  for (std::size_t i = 0; i < table.capacity; ++i)
    held_count += table.entries[i].used ? 1U : 0U;
  // Only a newcomer needs a free entry; a card that already has one can renew in a full table.
  if (held == nullptr && held_count >= table.capacity)
    return fail(register_fault::table_full);
  // Without a lease option the longest lease is given; with one, the smaller of the two: 7200
  // asked with a lease_max of 3600 gives 3600.
  const std::uint32_t asked = u.edns.lease.present ? u.edns.lease.lease : rp.lease_max;
  out.lease = std::min(asked, static_cast<std::uint32_t>(rp.lease_max));
  out.taken_ms = now_ms;
  // Widened before the multiplication, as a long lease in milliseconds would overflow 32 bits.
  out.ends_ms = now_ms + static_cast<std::int64_t>(out.lease) * 1000;
  out.taken_wall = static_cast<std::int64_t>(wall_now);
  return fail(register_fault::taken);
}
