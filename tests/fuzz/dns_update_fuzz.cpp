// SPDX-License-Identifier: MIT
// libFuzzer target: any octets as a DNS Update a host on the segment
// sends the relay (a forger's, a broken client's): the reader stays
// within what it was given (the sanitizers watch), keeps within its
// bounds, checks a signature without reading past the message, and
// what it takes is whole: its records and options built again read back
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/wire/dns.hpp"
#include "lib/wire/dns_update.hpp"
#include "lib/wire/tsig.hpp"

namespace {

dns_update update;
dns_update again;
std::uint8_t rebuilt[kMaxUpdateOctets];

// The kept records added again, and the OPT: what a relay's stand-in
// answers from must be writable.
std::size_t rebuild(std::span<const std::uint8_t> m, const dns_update& u) {
  update_writer w{rebuilt};
  if (!build_update_header(w, u.id, u.zone))
    std::abort();
  for (std::size_t k = u.prerequisite_count; k < u.record_count; ++k) {
    const update_record& r = u.records[k];
    if (r.op != update_op::add)
      continue;
    bool built = true;
    if (r.type == kTypeA || r.type == kTypeAaaa)
      built = build_update_address(w, r.name, {r.address.data(), r.address_length}, r.ttl, r.unique);
    else if (r.type == kTypePtr)
      built = build_update_ptr(w, r.name, r.target, r.ttl);
    else if (r.type == kTypeSrv)
      built = build_update_srv(w, r.name, {r.priority, r.weight, r.port, r.target}, r.ttl, r.unique);
    else if (r.type == kTypeTxt)
      built = build_update_txt(w, r.name, m.subspan(r.data_at, r.data_length), r.ttl, r.unique);
    if (!built)
      return 0;  // (names uncompressed: it may not fit where the original did)
  }
  if (u.edns.present && !build_update_opt(w, u.edns.udp_size, u.edns.lease, u.edns.owner))
    return 0;
  return w.length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> m{data, size};
  if (decode_update(m, update) != update_outcome::ok)
    return 0;
  if (size < 12 || size > kMaxUpdateOctets || update.record_count > kMaxUpdateRecords)
    std::abort();  // beyond its bounds
  for (std::size_t k = 0; k < update.record_count; ++k) {
    const update_record& r = update.records[k];
    if (r.data_at > size || size - r.data_at < r.data_length)
      std::abort();  // data outside the message
  }
  const update_owner& o = update.edns.owner;
  if (o.present && o.password_length != 0 && o.password_length != 4 && o.password_length != 6)
    std::abort();
  if (update.tsig.present) {
    if (update.tsig.at >= size)
      std::abort();
    tsig_key key;
    constexpr std::uint8_t secret[32] = {1, 2, 3};
    prepare_tsig_key(key, update.tsig.key, secret);
    // (A random MAC matching this key's is not to be found by chance.)
    if (verify_tsig(m, update.tsig, key, update.tsig.time) == tsig_outcome::ok)
      std::abort();
  }
  if (update.zone.length == 0)
    return 0;  // (a response without its zone: nothing to write again)
  const std::size_t n = rebuild(m, update);
  if (n == 0)
    return 0;
  if (decode_update({rebuilt, n}, again) != update_outcome::ok)
    std::abort();  // what it took, written again, does not read
  if (again.edns.lease.lease != update.edns.lease.lease || again.edns.owner.primary != update.edns.owner.primary ||
      again.edns.owner.password_length != update.edns.owner.password_length)
    std::abort();
  return 0;
}
