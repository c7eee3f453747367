// SPDX-License-Identifier: MIT
// Hardware-address texts with the octets they stand for, or none where
// the text must be refused: the unit tests' table and the fuzzer's seeds.
#ifndef TAMBRISK_WOL_TESTS_MAC_CASES_HPP
#define TAMBRISK_WOL_TESTS_MAC_CASES_HPP

#include <optional>
#include <ostream>
#include <string>

#include "lib/wake_payload.hpp"

struct mac_case {
  std::string text;
  std::optional<mac_address> octets;  // nullopt: the text is refused
};

inline void PrintTo(const mac_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

inline const mac_address kAabbcc{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

inline const mac_case kMacCases[] = {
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
    // Just outside the digit ranges: '/' ':' around 0-9, '@' 'G' around
    // A-F, '`' 'g' around a-f; refused in any group and either place.
    {"Ga:bb:cc:dd:ee:ff", std::nullopt},
    {"aa:b@:cc:dd:ee:ff", std::nullopt},
    {"aa:bb:`c:dd:ee:ff", std::nullopt},
    {"aa:bb:cc:dG:ee:ff", std::nullopt},
    {"aa:bb:cc:dd:@e:ff", std::nullopt},
    {"aa:bb:cc:dd:ee:f`", std::nullopt},
    {"/a:bb:cc:dd:ee:ff", std::nullopt},
    {"aa:bb:cc:dd:ee:ff\n", std::nullopt},
    {"", std::nullopt},
    {":", std::nullopt},
    {"a", std::nullopt},
};

#endif  // TAMBRISK_WOL_TESTS_MAC_CASES_HPP
