#include "wake_payload.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct mac_case {
  std::string text;
  std::optional<mac_address> octets;  // nullopt: the text is refused
};

void PrintTo(const mac_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

const mac_address kAabbcc{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

const mac_case kMacCases[] = {
    {"aa:bb:cc:dd:ee:ff", kAabbcc},
    {"AA-BB-CC-DD-EE-FF", kAabbcc},
    {"aA:Bb:0c:D9:e1:F0", mac_address{0xAA, 0xBB, 0x0C, 0xD9, 0xE1, 0xF0}},
    {"aa-bb:cc-dd:ee-ff", kAabbcc},
    {"aa:bb:cc:dd:ee:ff:", kAabbcc},
    {"aa:bb:cc:dd:ee:ff-zz", kAabbcc},
    {"01:02:03:04:05:06:07", mac_address{1, 2, 3, 4, 5, 6}},
    {"00:00:00:00:00:00", mac_address{}},
    {"ff:ff:ff:ff:ff:ff", mac_address{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"09:af:AF:90:fA:Fa", mac_address{0x09, 0xAF, 0xAF, 0x90, 0xFA, 0xFA}},
    {"aa:bb:cc:dd:ee:ffx", std::nullopt},
    {"aa:bb:cc:dd:ee:ff ", std::nullopt},
    {"aa:bb:cc:dd:ee", std::nullopt},
    {"aa:bb:cc:dd:ee:", std::nullopt},
    {"aa:bb:cc:dd:ee:f", std::nullopt},
    {"a:bb:cc:dd:ee:ff", std::nullopt},
    {"aab:bb:cc:dd:ee:ff", std::nullopt},
    {"aabbccddeeff", std::nullopt},
    {"aa.bb.cc.dd.ee.ff", std::nullopt},
    {"aa::bb:cc:dd:ee:ff", std::nullopt},
    {" aa:bb:cc:dd:ee:ff", std::nullopt},
    {"gg:bb:cc:dd:ee:ff", std::nullopt},
    {"aa:bb:cc:dd:ee:gf", std::nullopt},
    {"aa:bb:cc:dd:ee:fg", std::nullopt},
    {"aa:bb:cc:dd:ee:ff\n", std::nullopt},
    {"", std::nullopt},
    {":", std::nullopt},
    {"a", std::nullopt},
};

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
