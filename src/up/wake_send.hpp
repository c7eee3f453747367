// SPDX-License-Identifier: MIT
// Where tambrisk-wol-up's wake-ups go and what they hold: the sender's
// payload (a wake-up, a SecureOn password if given, an authenticator
// when a key is), as UDP to the sender's default road (255.255.255.255
// ports 9 and 7; a target's own segment's broadcast, or its all-nodes
// group ff02::1 where the segment has no IPv4) or to one ADDRESS[:PORT]
// (a subnet's broadcast, a machine, a tambrisk-wol-relay; IPv6 as
// [ADDRESS]:PORT), optionally out of one interface.
#ifndef TAMBRISK_WOL_UP_WAKE_SEND_HPP
#define TAMBRISK_WOL_UP_WAKE_SEND_HPP

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/authenticator.hpp"
#include "lib/wake_payload.hpp"

inline constexpr std::size_t kMaxWakePayload = 102 + 6 + kAuthenticatorSize;

// Where a target's wake-ups go on the default road (no --to), found
// from this machine's segments: neither, and they keep 255.255.255.255.
struct local_road {
  in_addr broadcast{};     // its segment's IPv4 broadcast, or 0.0.0.0
  unsigned all_nodes = 0;  // the interface whose ff02::1 it gets (no IPv4 there), or 0
  std::array<char, 16> interface{};  // that interface's name, for the lines
};

struct wake_road {
  int fd = -1;
  int fd6 = -1;  // for IPv6 (-1 on a host without it)
  std::array<sockaddr_in6, 2> to{};  // each an IPv4 sockaddr_in or an IPv6 one
  std::size_t count = 0;
  std::array<char, 80> text{};  // where they go, for the lines
  // Neither --to nor -i: a target on a segment of this machine's gets
  // its wake-ups at that network's broadcast, so that they leave by
  // that segment's interface whatever the default route is; a target
  // on an IPv6 segment without IPv4 (that interface's, or -i's), at
  // ff02::1 there (`local_of[i]`).  The others keep 255.255.255.255,
  // which leaves by the default route's interface and no router passes
  // on.
  bool by_default = false;
  std::span<const local_road> local_of;
};

// The road: `to` is null for the default, or ADDRESS[:PORT] (port 9 by
// default); `interface` null or the interface to leave by.  False with
// `why` written.
bool open_wake_road(wake_road& road, const char* to, const char* interface, std::span<char> why);

// A key for keyed requests.
struct wake_key {
  bool set = false;
  mac_key key{};
  key_id_octets id{};
  std::array<char, 17> id_text{};  // in hex, as the relay's --new-key says it
};

// The payload for `mac`; returns its length (0 when a keyed request
// could get no random nonce).
std::size_t build_wake(std::span<std::uint8_t, kMaxWakePayload> out, const mac_address& mac,
                       std::span<const std::uint8_t> password, const wake_key& key);

// Target `target`'s wake-ups on the road: where they go, as the lines
// say it ("ADDRESS:PORT", the first port), and whether that is the
// limited broadcast of the default road, which stays on this machine's
// own segment.
void road_text(const wake_road& road, std::size_t target, std::span<char> out);
bool road_stays_here(const wake_road& road, std::size_t target);

// Sends `payload` down target `target`'s road (every port); false when
// none took it, with the kernel's `error`.
bool send_wake(const wake_road& road, std::size_t target, std::span<const std::uint8_t> payload, int& error);

// Whether the kernel will give `error` for every try (no route, an
// address it will not send to), not just for now (a full queue).
bool send_error_is_final(int error);

#endif  // TAMBRISK_WOL_UP_WAKE_SEND_HPP
