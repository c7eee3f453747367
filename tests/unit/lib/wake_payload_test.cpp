// SPDX-License-Identifier: MIT
#include "lib/wake_payload.hpp"
#include "mac_cases.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace {

class ParseMac : public testing::TestWithParam<mac_case> {};

TEST_P(ParseMac, GivesTheWrittenOctetsOrRefuses) {
  const mac_case& c = GetParam();
  EXPECT_EQ(parse_mac(c.text.c_str()), c.octets);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseMac, testing::ValuesIn(kMacCases));

// A text placed at the very end of a guarded page: reading a single
// character beyond the NUL, or beyond a separator that ends the parse,
// faults instead of passing unnoticed.
TEST(ParseMac, ReadsNothingBeyondWhatDecides) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"aa:bb:cc:dd:ee:ff", true}, {"aa:bb:cc:dd:ee:ff:", true},
      {"aa:bb:cc:dd:ee", false},   {"aa:bb:cc:dd:ee:", false},
      {"a", false},                {"", false},
  };
  const long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* guard = static_cast<char*>(map) + page;
  ASSERT_EQ(mprotect(guard, static_cast<std::size_t>(page), PROT_NONE), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string s = c.text;
    // With a trailing separator, not even the NUL after it may be read.
    const bool ends_at_separator = !s.empty() && (s.back() == ':') && c.accepted;
    const std::size_t len = ends_at_separator ? s.size() : s.size() + 1;
    char* start = guard - len;
    std::memcpy(start, s.c_str(), len);
    EXPECT_EQ(parse_mac(start).has_value(), c.accepted);
  }
  munmap(map, static_cast<std::size_t>(2 * page));
}

TEST(BuildMagicPacket, SyncStreamThenSixteenCopies) {
  const magic_packet packet = build_magic_packet(mac_address{1, 2, 3, 4, 5, 6});
  ASSERT_EQ(packet.size(), 102u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(packet[i], 0xFF) << "octet " << i;
  for (std::size_t i = 6; i < packet.size(); ++i)
    EXPECT_EQ(packet[i], (i - 6) % 6 + 1) << "octet " << i;
}

}  // namespace

TEST(FormatMac, LowerCaseWithColons) {
  EXPECT_STREQ(format_mac({0x00, 0x1A, 0x2b, 0xC3, 0xff, 0x09}).data(), "00:1a:2b:c3:ff:09");
  EXPECT_STREQ(format_mac({}).data(), "00:00:00:00:00:00");
}

// A password as the relay's policy and the waker's --password read it:
// four or six octets, either separator, either case; nothing else.
TEST(ParsePassword, FourOrSixOctetsOrNothing) {
  const struct {
    const char* text;
    std::size_t length;  // 0: refused
    std::array<std::uint8_t, 6> octets;
  } cases[] = {
      {"01:02:03:04", 4, {1, 2, 3, 4, 0, 0}},
      {"0a-0B:0c-0D", 4, {0x0a, 0x0b, 0x0c, 0x0d, 0, 0}},
      {"aa:bb:cc:dd:ee:ff", 6, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
      {"AA-BB-CC-DD-EE-0F", 6, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}},
      {"01:02:03", 0, {}},
      {"01:02:03:04:05", 0, {}},
      {"01:02:03:04:05:06:07", 0, {}},
      {"01.02.03.04", 0, {}},
      {"01:02:03:0g", 0, {}},
      {"0102:03:04:", 0, {}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<std::uint8_t, 6> out{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(parse_password(c.text, out), c.length);
    if (c.length != 0) {
      EXPECT_EQ(out, c.octets);
    } else {
      EXPECT_EQ(out, (std::array<std::uint8_t, 6>{9, 9, 9, 9, 9, 9})) << "left as it was";
    }
  }
}
