// SPDX-License-Identifier: MIT
// The frame the relay writes on a target's segment, in each form.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "relay/forward/egress_frame.hpp"

#include "relay_cases.hpp"

namespace {

// --- The frame on the segment ------------------------------------------

std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  // Two hex digits and the terminating zero that snprintf writes.
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    (void)std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

TEST(EgressFrame, Forms) {
  const mac_address source = {2, 0, 0, 0, 0, 1};
  const std::uint8_t password[] = {1, 2, 3, 4};
  const bytes w = wake(kTarget);
  const std::string wake_hex = hex(w.data(), w.size());
  const struct {
    const char* name;
    egress_shape shape;
    // How many of the password's four octets are passed on; 0 passes an empty one.
    std::size_t password_length;
    // As hex text, two characters an octet. The lengths inside grow with the password: without one
    // the IPv4 total is 0x82 (20 + 8 + 102 = 130) and the UDP length 0x6e (110); four octets more
    // make them 0x86 and 0x72.
    std::string head;  // up to the wake-up
    std::size_t length;
  } cases[] = {
      {"udp broadcast", {}, 0,
       // Checksums worked out apart from the code (Python's struct).
       "ffffffffffff020000000001" "0800" "450000820000000040117a6c" "00000000ffffffff"
       "00090009006e956a",
       14 + 20 + 8 + 102},
      {"udp broadcast with a password", {}, 4,
       "ffffffffffff020000000001" "0800" "450000860000000040117a68" "00000000ffffffff"
       "000900090072915c",
       14 + 20 + 8 + 102 + 4},
      {"ethernet, unicast, tagged, password", {egress_form::ethernet, true, 12}, 4,
       "aabbccddeeff020000000001" "8100000c" "0842", 14 + 4 + 102 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kMaxEgressFrame> out{};
    const std::size_t n = build_egress_frame(out, c.shape, kTarget, {password, c.password_length}, source);
    // Fatal, because the substr calls below throw when the text is shorter than their offset.
    ASSERT_EQ(n, c.length);
    const std::string all = hex(out.data(), n);
    EXPECT_EQ(all.substr(0, c.head.size()), c.head);
    // Offsets count characters, not octets: 42 octets of UDP headers put the wake-up at 84.
    EXPECT_EQ(all.substr(c.head.size(), wake_hex.size()), wake_hex);
    if (c.password_length != 0) {
      // Taken to the end of the text, so nothing may follow the password.
      EXPECT_EQ(all.substr(c.head.size() + wake_hex.size()), "01020304");
    }
  }
}

}  // namespace
