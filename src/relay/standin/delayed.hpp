// SPDX-License-Identifier: MIT
// Multicast DNS answers that wait (a shared record's 20 to 120 ms,
// relay/standin/names.hpp): each whole frame, and what its line says
// once it goes; and the queries that wait for the rest of their known
// answers (the TC bit's 400 to 500 ms).  Data alone;
// relay/standin/names_io.hpp sends them.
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

// A query with the TC bit set (RFC 6762 §7.2: its known answers go on
// in the asker's next packets, which hold no questions), held 400 to
// 500 ms before it is answered: its questions and the known answers
// heard so far that bear on them, condensed (build_dns_condensed).  At most
// kHeldQueries wait at once; one beyond them is answered at once, as
// before its known answers were all heard.
inline constexpr std::size_t kHeldQueries = 8;
inline constexpr std::int64_t kHeldMinMs = 400;
inline constexpr std::int64_t kHeldSpanMs = 100;
// (Sixteen questions of the longest names fit, and a query's known
// answers beside them.)
inline constexpr std::size_t kHeldMessage = 6144;

struct held_query {
  bool used = false;
  std::int64_t due_ms = 0;
  int interface = 0;
  segment_frame query;  // the asker: its card, address and port
  std::array<std::uint8_t, kHeldMessage> message{};
  std::size_t length = 0;
  std::uint16_t known = 0;  // the known answers it holds
};

struct delayed_answers {
  std::array<delayed_answer, kDelayedAnswers> slots{};
  std::array<held_query, kHeldQueries> held{};
  // The earliest that waits is due (INT64_MAX: none waits), so that the
  // loop's every round need not walk the slots: each is kilobytes apart.
  std::int64_t first_due_ms = INT64_MAX;
};

#endif  // TAMBRISK_WOL_RELAY_STANDIN_DELAYED_HPP
