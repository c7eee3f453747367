// SPDX-License-Identifier: MIT
#include "relay/forward/decide.hpp"

#include <algorithm>
#include <cstring>

#include "lib/ip_text.hpp"

namespace {

// Every octet compared, whatever the first difference: how long it
// takes says nothing of how much of a guess was right.
bool same_octets(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  unsigned difference = 0;
  for (std::size_t i = 0; i < n; ++i)
    difference |= static_cast<unsigned>(a[i] ^ b[i]);
  return difference == 0;
}

// Whether `rule` holds the whole of `prefix` (an IPv6 one of this
// host's): as long a prefix or shorter, and the same octets under it.
bool covers(const network& rule, const network& prefix) {
  // A longer rule would hold only part of the prefix: a /64 rule can cover a /64 or an /80, never
  // a /48.
  if (rule.v4 || rule.prefix > prefix.prefix)
    return false;
  const unsigned whole = rule.prefix / 8;
  if (std::memcmp(rule.address.data(), prefix.address.data(), whole) != 0)
    return false;
  const unsigned rest = rule.prefix % 8;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  // Testing rest first matters: for a /128, whole is 16, one past the sixteen octets. For a /61,
  // whole is 7, rest is 5 and the mask 0xF8.
  return rest == 0 || (rule.address[whole] & mask) == (prefix.address[whole] & mask);
}

// A link-local source heard on the target's own link, and a rule that
// covers one of that link's own prefixes (and names that interface, or
// none).
bool on_own_link(const network& rule, const source_key& source, const attempt_place& place) {
  // The name comparison needs a real string, so may_wake comes here only when place.interface is
  // not null.
  if (is_mapped_v4(source) || !is_link_local6(source) ||
      (rule.on[0] != '\0' && std::strcmp(rule.on.data(), place.interface) != 0))
    return false;
  return std::any_of(place.link6.begin(), place.link6.end(), [&rule](const network& p) { return covers(rule, p); });
}

}  // namespace

bool may_wake(const relay_policy& policy, const relay_target& t, const source_key& source,
              const attempt_place& place) {
  for (const network& n : wake_networks(policy, t)) {
    // in_network says yes to such a rule without looking at the source, so it has to be passed
    // over before the call.
    if (n.any)
      continue;
    if (place.interface == nullptr ? n.on[0] == '\0' && in_network(n, source, "")
                                   : in_network(n, source, place.interface) || on_own_link(n, source, place))
      return true;
  }
  return false;
}

std::span<const network> wake_networks(const relay_policy& policy, const relay_target& t) {
  // The first list that is not empty stands alone; lists are not merged, so one wake-from network
  // shuts out both allow lists. The span copies nothing: what it views must outlive it.
  if (t.standin.from_count != 0)
    return {t.standin.from.data(), t.standin.from_count};
  if (t.allow_count != 0)
    return {t.allow.data(), t.allow_count};
  return {policy.allow.data(), policy.allow_count};
}

bool in_network(const network& net, const source_key& source, const char* interface) {
  // Tested before any, so a rule for any source that names an interface still holds only there.
  if (net.on[0] != '\0' && std::strcmp(net.on.data(), interface) != 0)
    return false;
  if (net.any)
    return true;
  const bool v4 = is_mapped_v4(source);
  if (net.v4 != v4)
    return false;
  if (!v4 && is_link_local6(source) && net.on[0] == '\0')
    return false;
  // Both addresses are compared from octet 0 of the sixteen-octet form, where an IPv4 /24 is 96 +
  // 24 = 120: 15 whole octets and no rest.
  const unsigned whole = net.prefix / 8;
  if (std::memcmp(net.address.data(), source.data(), whole) != 0)
    return false;
  const unsigned rest = net.prefix % 8;
  if (rest == 0)
    return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (net.address[whole] & mask) == (source[whole] & mask);
}

const relay_target* find_target(const relay_policy& policy, const mac_address& mac) {
  // The first entry wins if two share an address. The pointer must stay one into policy.targets:
  // send_wake subtracts the array's start from it to get the entry's index.
  for (std::size_t i = 0; i < policy.target_count; ++i)
    if (policy.targets[i].mac == mac)
      return &policy.targets[i];
  return nullptr;
}

decision decide(const relay_policy& policy, const request_origin& origin, const wake_request& request,
                const relay_target*& target) {
  const relay_policy& p = policy;
  const wake_request& r = request;
  target = find_target(p, r.target);
  if (target == nullptr)
    return decision::unknown_target;
  // An unkeyed request has key -1 and so fails against any key index, 0 included. A target with a
  // negative key skips the test and takes keyed and unkeyed requests alike.
  if (target->key >= 0 && origin.key != target->key)
    return decision::bad_key;
  const network* nets = target->allow_count != 0 ? target->allow.data() : p.allow.data();
  const std::size_t count = target->allow_count != 0 ? target->allow_count : p.allow_count;
  bool allowed = false;
  for (std::size_t i = 0; i < count && !allowed; ++i)
    allowed = in_network(nets[i], origin.source, origin.interface);
  if (!allowed)
    return decision::denied_source;
  // Tested last, so policy_relays charges a wrong guess only to a sender whose key and source
  // passed. The lengths are compared first, which keeps same_octets inside both passwords; a
  // target without a password ignores one that is sent.
  if (target->password_length != 0 &&
      (r.password_length != target->password_length ||
       !same_octets(r.password.data(), target->password.data(), r.password_length)))
    return decision::bad_password;
  return decision::relayed;
}
