// SPDX-License-Identifier: MIT
// Writes the DNS Update fuzzer's first corpus into a directory, a file
// each: dnspython's registrations and responses
// (tests/unit/lib/dns_update_vectors.hpp), ours, and the bad ones the
// unit rows refuse (every wrong Owner length, a lease of 0 and 2^32-1,
// 1,000 records, names that loop, other octets under a signature).
#include <cstdio>
#include <string>
#include <vector>

#include "unit/lib/dns_update_ours.hpp"
#include "unit/lib/dns_update_vectors.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes from_hex(const char* hex) {
  bytes b;
  for (std::size_t k = 0; hex[k] != '\0' && hex[k + 1] != '\0'; k += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + k, 2), nullptr, 16)));
  return b;
}

bool write(const std::string& dir, const std::string& name, const bytes& b) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  (void)std::fwrite(b.data(), 1, b.size(), f);
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    (void)fprintf(stderr, "usage: dns_update_seeds directory\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = write(dir, "good", from_hex(kGoodUpdate)) && write(dir, "response", from_hex(kGoodResponse)) &&
            write(dir, "refused", from_hex(kRefusedResponse)) && write(dir, "unsigned", from_hex(kUnsignedUpdate)) &&
            write(dir, "owner-8", from_hex(kOwnerPrimaryOnly)) && write(dir, "owner-18", from_hex(kOwnerPassword4)) &&
            write(dir, "lease-0", from_hex(kLeaseZero)) && write(dir, "lease-max", from_hex(kLeaseMax)) &&
            write(dir, "lease-6", from_hex(kLeaseSix));
  for (const owner_length_vector& v : kBadOwners)
    ok = ok && write(dir, "owner-" + std::to_string(v.length), from_hex(v.hex));
  bytes m = from_hex(kGoodUpdate);
  m[58] ^= 1;  // other octets under the signature
  ok = ok && write(dir, "other-octets", m);
  m = from_hex(kGoodUpdate);
  m[27] = 0xc0;
  m[28] = 0x1b;  // the first update's name a pointer to itself
  ok = ok && write(dir, "name-loop", m);
  std::vector<std::uint8_t> out(32768);
  tsig_mac mac{};
  const std::size_t n = build_registration(out, kVectorTime, mac);
  ok = ok && n != 0 && write(dir, "ours", bytes(out.begin(), out.begin() + static_cast<long>(n)));
  update_writer w{out};
  ok = ok && build_update_header(w, 1, name_of("local"));
  for (int k = 0; k < 1000 && ok; ++k)
    ok = build_update_delete(w, name_of("n.local"), kTypeA);
  ok = ok && write(dir, "records-1000", bytes(out.begin(), out.begin() + static_cast<long>(w.length)));
  if (!ok)
    (void)fprintf(stderr, "dns_update_seeds: could not write every seed file\n");
  return ok ? 0 : 1;
}
