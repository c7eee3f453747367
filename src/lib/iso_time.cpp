// SPDX-License-Identifier: MIT
#include "lib/iso_time.hpp"

#include <cinttypes>
#include <cstdio>

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year.
  days += 719468;
  // An era is 400 years, 146097 days; the subtraction makes the division round down for negative
  // days.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0: 1970-01-01 has doy 306, so mp 10, month 1.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::size_t format_time(std::span<char> out, std::int64_t seconds, std::uint32_t nanoseconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates towards zero: second -1 leaves rest -1, which becomes 86399 of the day
  // before, 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  // Nanoseconds are cut to microseconds, not rounded: 1999 gives .000001.
  const int n = std::snprintf(out.data(), out.size(),
                              "%04" PRId64 "-%02u-%02uT%02d:%02d:%02d.%06uZ", year, month, day,
                              static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                              static_cast<int>(rest % 60), (nanoseconds % 1000000000U) / 1000U);
  if (n < 0)
    return 0;
  return static_cast<std::size_t>(n) < out.size() ? static_cast<std::size_t>(n) : out.size() - 1;
}

