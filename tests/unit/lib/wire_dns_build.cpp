// SPDX-License-Identifier: MIT
// Writes what this toolkit's DNS Update builder makes, a line each, as
// hex, for tests/unit/lib/dns_update_dnspython.py to read with dnspython:
//   update HEX    the registration, signed at TIME
//   response HEX  its answer (NOERROR, lease 3600), signed over its MAC
//   refused HEX   a refusal (REFUSED), signed over its MAC
// Usage: wire_dns_build TIME
#include <cstdio>
#include <cstdlib>

#include "unit/lib/dns_update_ours.hpp"

namespace {

void line(const char* what, std::span<const std::uint8_t> m) {
  std::printf("%s ", what);
  for (const std::uint8_t c : m)
    std::printf("%02x", c);
  std::printf("\n");
}

// The response to the update, signed over `request`'s MAC; its length.
std::size_t answer(std::span<std::uint8_t> out, std::uint8_t rcode, std::uint32_t lease, std::uint64_t time,
                   const tsig_mac& request) {
  update_lease granted;
  granted.present = lease != 0;
  granted.lease = lease;
  const dns_name zone = name_of("local");
  tsig_key key;
  vector_key(key);
  tsig_mac mac{};
  const std::size_t n = build_update_response(out, 0x1234, rcode, &zone, granted);
  return n == 0 ? 0 : sign_tsig(out, n, key, time, kTsigFudge, request, mac);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  const std::uint64_t time = std::strtoull(argv[1], nullptr, 10);
  std::array<std::uint8_t, 1500> out{};
  tsig_mac mac{};
  std::size_t n = build_registration(out, time, mac);
  if (n == 0)
    return 1;
  line("update", {out.data(), n});
  n = answer(out, kRcodeNoError, 3600, time, mac);
  if (n == 0)
    return 1;
  line("response", {out.data(), n});
  n = answer(out, kRcodeRefused, 0, time, mac);
  if (n == 0)
    return 1;
  line("refused", {out.data(), n});
  return 0;
}
