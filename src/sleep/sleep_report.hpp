// SPDX-License-Identifier: MIT
// The lines: one for each interface on standard output as it ends
// (registered, or what --dry-run would send), as text or as a JSON
// object; what went wrong also on standard error, one line each, as
// the service's journal shows it.
#ifndef TAMBRISK_WOL_SLEEP_SLEEP_REPORT_HPP
#define TAMBRISK_WOL_SLEEP_SLEEP_REPORT_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "sleep/registration.hpp"

struct sleep_settings {
  const char* name = nullptr;   // NAME.local
  std::uint32_t lease = 7200;
  std::uint32_t sequence = 0;
  bool keyed = false;
  bool json = false;
};

// The outcome's line for `r` into `out` (NUL-terminated), without its
// newline; pure.
std::size_t outcome_line(const interface_registration& r, const sleep_settings& s, std::span<char> out);

// The RCODE's name (REFUSED, NOTAUTH, ...), or null for one without.
const char* rcode_name(int code);

// The line written where it belongs; false when standard output failed.
bool report_outcome(const char* program, const interface_registration& r, const sleep_settings& s);

#endif  // TAMBRISK_WOL_SLEEP_SLEEP_REPORT_HPP
