// SPDX-License-Identifier: MIT
// What `--status` shows of each stand-in target (and SIGUSR1 logs):
// awake or asleep and since when, the answers given, the last wake-up,
// its IPv6 addresses.
// The running relay keeps it in a state file, one line a target, which
// `--status` reads: the relay holds no socket to be asked through.
// Times are the wall clock's seconds.  Pure: no I/O.
#ifndef TAMBRISK_WOL_RELAY_FILES_STATUS_HPP
#define TAMBRISK_WOL_RELAY_FILES_STATUS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/text_writer.hpp"
#include "relay/policy/policy.hpp"
#include "relay/standin/state.hpp"

struct standin_status {
  mac_address target{};
  ipv4_address address{};
  std::array<char, 16> interface{};
  standin_phase state = standin_phase::probing;
  std::int64_t since = 0;
  std::uint64_t answers = 0;
  std::uint64_t wakes = 0;  // since the relay started
  // The last wake-up: its client, the client's port, the port it asked for.
  ip_address woken_by{};  // IPv4 as ::ffff:a.b.c.d
  std::uint16_t woken_by_port = 0;
  std::uint16_t woken_port = 0;
  std::int64_t woken_at = 0;
  // Its IPv6 addresses, and which were learnt (the rest written).
  std::array<ip_address, kAddresses6> v6{};
  std::array<bool, kAddresses6> learnt{};
  std::size_t v6_count = 0;
  // Its names, written or learnt, and whether another card claims each.
  std::array<std::array<char, 64>, kMaxHeldNames> names{};
  std::array<bool, kMaxHeldNames> name_learnt{};
  std::array<bool, kMaxHeldNames> name_claimed{};
  std::size_t name_count = 0;
  // Its services, learnt: each instance's name (as dns_name_text writes
  // it), its port, whether that is among the target's ports, and
  // whether another card claims it.
  std::array<std::array<char, 256>, kMaxServices> services{};
  std::array<std::uint16_t, kMaxServices> service_port{};
  std::array<bool, kMaxServices> service_listed{};
  std::array<bool, kMaxServices> service_claimed{};
  std::size_t service_count = 0;
  // How it came: registered (src/relay/register/), with the ports its
  // registration gave and the second its lease ends; else written.
  bool registered = false;
  std::int64_t lease_ends = 0;
  std::array<std::uint16_t, 16> ports{};
  std::size_t port_count = 0;
};

// A slot as shown, `now_ms` (the monotonic clock) being `wall_ms` (the
// wall clock's milliseconds): each time the second its event fell in,
// whenever it is asked (whole seconds for `wall` would move a time by
// one as the fraction of the asking moves).
standin_status status_of(const standin_slot& slot, const relay_target& t, std::int64_t now_ms, std::int64_t wall_ms);

// The word for a state: awake, asleep, learning (probing), conflict.
const char* state_name(standin_phase state);

// The state file: its first line, then one line a target.
inline constexpr std::string_view kStateHeader = "tambrisk-wol-relay state 2";
void format_state_line(text_writer& w, const standin_status& s);
// False for a line that is not one (a file cut short, another version).
bool parse_state_line(std::string_view line, standin_status& out);

// One line of --status (no newline): text, or a JSON object.
void format_status(text_writer& w, const standin_status& s, bool json);

// Room for any line format_status writes, every field at its longest,
// with JSON's escapes (a row holds it to that).
inline constexpr std::size_t kStatusText = 8192;

#endif  // TAMBRISK_WOL_RELAY_FILES_STATUS_HPP
