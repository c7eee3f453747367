// SPDX-License-Identifier: MIT
// Neighbour discovery's messages read: the options walked until one is not
// whole, the link-layer address that counts, the nonce.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "lib/wire/nd.hpp"

using bytes = std::vector<std::uint8_t>;

TEST(WireNd, OptionsWalkedUntilOneIsNotWhole) {
  const mac_address m = {0x02, 0, 0, 0, 0, 0x20};
  auto advert = [](const bytes& options) {
    bytes a(24 + options.size(), 0);
    a[0] = kAdvert;
    a[4] = kSolicitedFlag | kOverrideFlag;
    a[8] = 0x20;
    std::copy(options.begin(), options.end(), a.begin() + 24);
    return a;
  };
  const struct {
    const char* name;
    bytes message;
    bool ok;
    bool whole;
    bool has_mac;
    bool nonce;
  } rows[] = {
      {"no options", advert({}), true, true, false, false},
      {"the target's link-layer address", advert({2, 1, 2, 0, 0, 0, 0, 0x20}), true, true, true, false},
      {"the source's is not the one that counts", advert({1, 1, 2, 0, 0, 0, 0, 0x20}), true, true, false, false},
      {"and a nonce", advert({2, 1, 2, 0, 0, 0, 0, 0x20, 14, 1, 1, 2, 3, 4, 5, 6}), true, true, true, true},
      {"one of length 0 after it", advert({2, 1, 2, 0, 0, 0, 0, 0x20, 14, 0}), true, false, true, false},
      {"one that runs past the message", advert({2, 2, 2, 0, 0, 0, 0, 0x20}), true, false, false, false},
      {"a lone octet after the header", advert({2}), true, false, false, false},
      {"code 1", [&] { bytes a = advert({}); a[1] = 1; return a; }(), false, false, false, false},
      {"a redirect", [&] { bytes a = advert({}); a[0] = 137; return a; }(), false, false, false, false},
      {"23 octets", [&] { bytes a = advert({}); a.pop_back(); return a; }(), false, false, false, false},
  };
  for (const auto& r : rows) {
    nd_message n;
    EXPECT_EQ(decode_nd(r.message, n), r.ok) << r.name;
    if (!r.ok)
      continue;
    EXPECT_EQ(n.type, kAdvert) << r.name;
    EXPECT_EQ(n.flags, kSolicitedFlag | kOverrideFlag) << r.name;
    EXPECT_EQ(n.target[0], 0x20) << r.name;
    EXPECT_EQ(n.options_whole, r.whole) << r.name;
    EXPECT_EQ(n.has_mac, r.has_mac) << r.name;
    if (r.has_mac) {
      EXPECT_EQ(n.mac, m) << r.name;
    }
    EXPECT_EQ(n.nonce, r.nonce) << r.name;
  }
}
