// SPDX-License-Identifier: MIT
#include "lib/wire/tsig.hpp"

#include <nettle/hmac.h>
#include <nettle/memops.h>

#include <cstring>

#include "lib/octets.hpp"

namespace {

constexpr std::uint8_t kHmacSha256[] = {11, 'h', 'm', 'a', 'c', '-', 's', 'h', 'a', '2', '5', '6', 0};

dns_name algorithm_name() {
  dns_name n;
  std::memcpy(n.octets.data(), kHmacSha256, sizeof kHmacSha256);
  n.length = sizeof kHmacSha256;
  return n;
}

// A name in canonical form (RFC 4034 §6.2: lower case) into the MAC.
void mac_name(hmac_sha256_ctx& h, const dns_name& n) {
  std::array<std::uint8_t, 255> lower{};
  for (std::size_t k = 0; k < n.length; ++k) {
    const std::uint8_t c = n.octets[k];
    lower[k] = c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c | 0x20) : c;
  }
  hmac_sha256_update(&h, n.length, lower.data());
}

// What a TSIG's variables add to the MAC (RFC 8945 §4.3.3).
struct tsig_variables {
  const dns_name* key = nullptr;
  std::uint64_t time = 0;
  std::uint16_t fudge = 0;
  std::uint16_t error = 0;
  std::span<const std::uint8_t> other;
};

// The MAC over: the request's MAC (a response's), the message's
// `length` octets with its header's id and additional count as given,
// then the variables.
tsig_mac compute(const tsig_key& key, std::span<const std::uint8_t> request_mac, std::span<const std::uint8_t> message,
                 std::uint16_t id, std::uint16_t additionals, const tsig_variables& v) {
  hmac_sha256_ctx h = key.secret.pads;
  if (!request_mac.empty()) {
    std::array<std::uint8_t, 2> size{};
    put16(size.data(), static_cast<std::uint16_t>(request_mac.size()));
    hmac_sha256_update(&h, size.size(), size.data());
    hmac_sha256_update(&h, request_mac.size(), request_mac.data());
  }
  std::array<std::uint8_t, kDnsHeader> header{};
  std::memcpy(header.data(), message.data(), header.size());
  put16(header.data(), id);
  put16(header.data() + 10, additionals);
  hmac_sha256_update(&h, header.size(), header.data());
  hmac_sha256_update(&h, message.size() - kDnsHeader, message.data() + kDnsHeader);
  mac_name(h, *v.key);
  std::array<std::uint8_t, 6> fixed{};
  put16(fixed.data(), kClassAny);
  put32(fixed.data() + 2, 0);  // TTL
  hmac_sha256_update(&h, fixed.size(), fixed.data());
  mac_name(h, algorithm_name());
  std::array<std::uint8_t, 12> times{};
  put16(times.data(), static_cast<std::uint16_t>(v.time >> 32));
  put32(times.data() + 2, static_cast<std::uint32_t>(v.time));
  put16(times.data() + 6, v.fudge);
  put16(times.data() + 8, v.error);
  put16(times.data() + 10, static_cast<std::uint16_t>(v.other.size()));
  hmac_sha256_update(&h, times.size(), times.data());
  if (!v.other.empty())
    hmac_sha256_update(&h, v.other.size(), v.other.data());
  tsig_mac mac{};
  hmac_sha256_digest(&h, mac.size(), mac.data());
  return mac;
}

// The TSIG record (key name, type, class ANY, TTL 0, its data) after the
// `length` octets in `buffer`, the additional count raised; 0 when it
// does not fit.
std::size_t put_tsig(std::span<std::uint8_t> buffer, std::size_t length, const dns_name& key, std::uint64_t time,
                     std::uint16_t fudge, std::span<const std::uint8_t> mac, std::uint16_t original_id,
                     std::uint16_t error, std::span<const std::uint8_t> other) {
  const std::size_t data = sizeof kHmacSha256 + 10 + mac.size() + 6 + other.size();
  const std::size_t need = key.length + 10 + data;
  if (length < kDnsHeader || length > buffer.size() || buffer.size() - length < need || other.size() > 0xFFFF)
    return 0;
  std::uint8_t* p = buffer.data() + length;
  std::memcpy(p, key.octets.data(), key.length);
  p += key.length;
  put16(p, kTypeTsig);
  put16(p + 2, kClassAny);
  put32(p + 4, 0);
  put16(p + 8, static_cast<std::uint16_t>(data));
  p += 10;
  std::memcpy(p, kHmacSha256, sizeof kHmacSha256);
  p += sizeof kHmacSha256;
  put16(p, static_cast<std::uint16_t>(time >> 32));
  put32(p + 2, static_cast<std::uint32_t>(time));
  put16(p + 6, fudge);
  put16(p + 8, static_cast<std::uint16_t>(mac.size()));
  p += 10;
  if (!mac.empty())
    std::memcpy(p, mac.data(), mac.size());
  p += mac.size();
  put16(p, original_id);
  put16(p + 2, error);
  put16(p + 4, static_cast<std::uint16_t>(other.size()));
  if (!other.empty())
    std::memcpy(p + 6, other.data(), other.size());
  put16(buffer.data() + 10, static_cast<std::uint16_t>(be16(buffer.data() + 10) + 1));
  return length + need;
}

}  // namespace

void prepare_tsig_key(tsig_key& key, const dns_name& name, std::span<const std::uint8_t> secret) {
  key.name = name;
  prepare_mac_key(key.secret, secret);
}

const char* tsig_outcome_name(tsig_outcome o) {
  switch (o) {
    case tsig_outcome::ok: return "ok";
    case tsig_outcome::unsigned_message: return "unsigned";
    case tsig_outcome::bad_key: return "bad-key";
    case tsig_outcome::bad_sig: return "bad-sig";
    case tsig_outcome::bad_time: return "bad-time";
  }
  return "?";
}

tsig_outcome verify_tsig(std::span<const std::uint8_t> message, const dns_tsig& t, const tsig_key& key,
                         std::uint64_t now, std::span<const std::uint8_t> request_mac) {
  if (!t.present || t.at < kDnsHeader || t.at > message.size())
    return tsig_outcome::unsigned_message;
  if (!(t.key == key.name) || !(t.algorithm == algorithm_name()))
    return tsig_outcome::bad_key;
  if (t.mac_length != kTsigMacSize)
    return tsig_outcome::bad_sig;
  // (What it signs: the message before its TSIG, one fewer additional
  // record, the id it was first sent with.)
  const std::uint16_t additionals = static_cast<std::uint16_t>(be16(message.data() + 10) - 1);
  const tsig_mac mac = compute(key, request_mac, message.first(t.at), t.original_id, additionals,
                               {&t.key, t.time, t.fudge, t.error, {t.other.data(), t.other_length}});
  if (memeql_sec(mac.data(), t.mac.data(), mac.size()) == 0)
    return tsig_outcome::bad_sig;
  const std::uint64_t apart = now > t.time ? now - t.time : t.time - now;
  return apart > t.fudge ? tsig_outcome::bad_time : tsig_outcome::ok;
}

std::size_t sign_tsig(std::span<std::uint8_t> buffer, std::size_t length, const tsig_key& key, std::uint64_t time,
                      std::uint16_t fudge, std::span<const std::uint8_t> request_mac, tsig_mac& mac,
                      std::uint16_t error, std::span<const std::uint8_t> other) {
  if (length < kDnsHeader || length > buffer.size())
    return 0;
  const std::span<const std::uint8_t> message = buffer.first(length);
  const std::uint16_t id = be16(message.data());
  mac = compute(key, request_mac, message, id, be16(message.data() + 10), {&key.name, time, fudge, error, other});
  return put_tsig(buffer, length, key.name, time, fudge, mac, id, error, other);
}

std::size_t build_tsig_unsigned(std::span<std::uint8_t> buffer, std::size_t length, const dns_tsig& request,
                                std::uint16_t error) {
  if (length < kDnsHeader || length > buffer.size())
    return 0;
  return put_tsig(buffer, length, request.key, request.time, request.fudge, {}, be16(buffer.data()), error, {});
}
