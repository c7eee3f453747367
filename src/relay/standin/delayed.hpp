// SPDX-License-Identifier: MIT
// Multicast DNS answers that wait (a shared record's 20 to 120 ms,
// relay/standin/names.hpp): each whole frame, and what its line says
// once it goes.  Data alone; relay/standin/names_io.hpp sends them.
#ifndef TAMBRISK_WOL_RELAY_STANDIN_DELAYED_HPP
#define TAMBRISK_WOL_RELAY_STANDIN_DELAYED_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "relay/standin/segment.hpp"
#include "relay/standin/socket.hpp"

// Waiting at once, at most: a query beyond them is not answered (the
// asker asks again, as it would after a lost answer).
inline constexpr std::size_t kDelayedAnswers = 16;

struct delayed_answer {
  bool used = false;
  std::int64_t due_ms = 0;
  std::size_t target = 0;
  int interface = 0;
  mac_address to{};
  segment_frame query;  // the asker, for the line
  std::array<char, 256> name{};
  std::array<std::uint8_t, kStandinSent> frame{};
  std::size_t length = 0;
};

struct delayed_answers {
  std::array<delayed_answer, kDelayedAnswers> slots{};
  // The earliest that waits is due (INT64_MAX: none waits), so that the
  // loop's every round need not walk the slots: each is kilobytes apart.
  std::int64_t first_due_ms = INT64_MAX;
};

#endif  // TAMBRISK_WOL_RELAY_STANDIN_DELAYED_HPP
