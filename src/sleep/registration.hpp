// SPDX-License-Identifier: MIT
// What one interface hands over, gathered before anything is sent, and
// how its registration ended.
#ifndef TAMBRISK_WOL_SLEEP_REGISTRATION_HPP
#define TAMBRISK_WOL_SLEEP_REGISTRATION_HPP

#include <net/if.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/wake_payload.hpp"
#include "sleep/card_wake.hpp"
#include "sleep/listeners.hpp"
#include "sleep/own_addresses.hpp"
#include "sleep/own_services.hpp"
#include "sleep/relay_address.hpp"

enum class sleep_outcome {
  would_register,  // --dry-run
  registered,
  card_off,     // magic-packet wake off or impossible, no --force
  no_address,   // nothing to register on it
  no_relay,     // nothing answered the browse for one
  no_answer,    // no relay answered in time
  refused,      // the relay answered with an error code
  send_failed,  // the datagram could not leave
};

struct interface_registration {
  int index = 0;
  std::array<char, IF_NAMESIZE> name{};
  mac_address mac{};
  card_wake_read wake;
  own_addresses addresses;
  std::array<std::uint16_t, kMaxPorts> ports{};
  std::size_t port_count = 0;
  own_services services;  // where a responder here answered for it
  relay_address relay;  // --to's, or the one the browse found
  bool relay_known = false;
  sleep_outcome outcome = sleep_outcome::would_register;
  int code = 0;   // refused: the answer's RCODE; send_failed: errno
  bool via_force = false;  // registered although its card is off
  bool named = false;      // given as an INTERFACE, not found among the cards
};

#endif  // TAMBRISK_WOL_SLEEP_REGISTRATION_HPP
