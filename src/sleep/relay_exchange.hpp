// SPDX-License-Identifier: MIT
// A registration sent to the relay from each interface, and its answer
// waited for with a bound: a second send after about 1 s, a third after
// 1.5 s more, and 2.5 s for the last, 5 s in all, whatever the relay
// does.  Suspend is never held longer, and the interfaces wait side by
// side, not one after another.
#ifndef TAMBRISK_WOL_SLEEP_RELAY_EXCHANGE_HPP
#define TAMBRISK_WOL_SLEEP_RELAY_EXCHANGE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sleep/own_addresses.hpp"
#include "sleep/relay_address.hpp"

// The wait after each send, in milliseconds.
inline constexpr std::array<int, 3> kExchangeWaitsMs{1000, 1500, 2500};

struct exchange {
  int fd = -1;
  std::span<const std::uint8_t> message;  // the update, built whole
  int sends = 0;
  std::int64_t due_ms = 0;  // the next send, or the end of the last wait
  bool done = false;
  int rcode = -1;  // the answer's code, once answered
  int error = 0;   // a send that failed: errno
};

// Whether `answer` is the answer to `message`, and its code; -1 for
// anything else (another message, a stray datagram).
using answer_judge = int (*)(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> message);

// A UDP socket from the interface's own address of the relay's family
// (the relay takes only a registration sent from an address it
// registers) to the relay, its hop limit 255 as a link's own message
// carries it; -1 with errno set.
int open_exchange_socket(const relay_address& relay, const own_addresses& from);

// The milliseconds after the first send at which `e` ends unanswered
// (pure).
std::int64_t exchange_bound_ms();

// Sends each exchange's message and waits for the answers, as above;
// closes nothing.
void run_exchanges(std::span<exchange> all, answer_judge judge);

#endif  // TAMBRISK_WOL_SLEEP_RELAY_EXCHANGE_HPP
