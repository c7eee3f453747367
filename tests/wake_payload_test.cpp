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
