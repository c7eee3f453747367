// SPDX-License-Identifier: MIT
#include "lib/wake_match.hpp"

#include <cstring>

namespace {

constexpr std::uint8_t kFF = 0xFF;
constexpr std::size_t kRun = 6;  // octets of 0xFF that open a wake-up

// Whether the sixteen addresses that follow a run starting at `at` are
// one address repeated.  The caller has checked that they fit.
bool repeats(const std::uint8_t* at) {
  const std::uint8_t* first = at + kRun;
  for (std::size_t copy = 1; copy < 16; ++copy)
    if (std::memcmp(first, first + copy * kRun, kRun) != 0)
      return false;
  return true;
}

}  // namespace

std::optional<wake_match> find_wake(std::span<const std::uint8_t> octets, std::size_t from) {
  const std::uint8_t* data = octets.data();
  const std::size_t n = octets.size();
  if (from >= n || n - from < kWakeLength)
    return std::nullopt;

  // Any run of six 0xFF holds a position of every residue modulo six,
  // so probing every sixth octet finds each run.  Most traffic is
  // passed over at one comparison per six octets.
  std::size_t floor = from;  // runs found so far end before this
  for (std::size_t probe = from + kRun - 1; probe < n;) {
    // Four probes a step while they fit, with one branch for the four
    // (the compiler keeps the comparisons apart otherwise): the first
    // that finds 0xFF is then taken one probe at a time, in order.
    // (A step may leave `probe` past the end: compared as a sum, which
    // cannot wrap, and looked at again before it is read.)
    while (probe + 3 * kRun < n && ((data[probe] != kFF) & (data[probe + kRun] != kFF) &
                                    (data[probe + 2 * kRun] != kFF) & (data[probe + 3 * kRun] != kFF)))
      probe += 4 * kRun;
    if (probe >= n)
      break;
    if (data[probe] != kFF) {
      probe += kRun;
      continue;
    }
    std::size_t start = probe;
    while (start > floor && data[start - 1] == kFF)
      --start;
    std::size_t end = probe + 1;
    while (end < n && data[end] == kFF)
      ++end;

    // A maximal run [start, end).  Either the address is ff:ff:ff:ff:ff:ff
    // and the whole wake-up lies in the run, or the address opens with k
    // (0 to 5) octets 0xFF and the opening six end k octets before the
    // run does.  Those are the only places a wake-up can start.  Where
    // two fit (a run that an address ending in 0xFF runs into can be read
    // one octet early, as a wake-up for the rotated address), the reading
    // whose address opens with the fewest 0xFF is the one a sender meant.
    if (end - start >= kWakeLength)
      return wake_match{start, {kFF, kFF, kFF, kFF, kFF, kFF}};
    for (std::size_t k = 0; k < kRun && end - start >= kRun + k; ++k) {
      const std::size_t at = end - kRun - k;
      if (n - at >= kWakeLength && repeats(data + at)) {
        wake_match match{at, {}};
        std::memcpy(match.target.data(), data + at + kRun, kRun);
        return match;
      }
    }
    floor = end;
    probe = end + kRun;
  }
  return std::nullopt;
}
