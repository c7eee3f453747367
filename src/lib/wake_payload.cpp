// SPDX-License-Identifier: MIT
#include "lib/wake_payload.hpp"

#include <cstddef>

namespace {

// Returns the value of a hex digit, or -1 for any other character,
// the terminating NUL included.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<mac_address> parse_mac(const char* text) {
  mac_address mac{};
  std::size_t p = 0;
  std::size_t n = 0;
  while (n < mac.size()) {
    // Each character is looked at only once the one before it has
    // proved to be a digit or a separator, so a short text ends the
    // parse at its NUL.
    const int high = hex_value(text[p]);
    if (high < 0)
      return std::nullopt;
    const int low = hex_value(text[p + 1]);
    if (low < 0)
      return std::nullopt;
    mac[n++] = static_cast<std::uint8_t>(high * 16 + low);

    const char next = text[p + 2];
    if (next == '\0')
      return n == mac.size() ? std::optional<mac_address>(mac) : std::nullopt;
    if (next != ':' && next != '-')
      return std::nullopt;
    p += 3;
  }
  // A separator after the sixth group: whatever follows it is not ours.
  return mac;
}

magic_packet build_magic_packet(const mac_address& mac) {
  magic_packet packet{};
  for (std::size_t i = 0; i < 6; ++i)
    packet[i] = 0xFF;
  // Octet by octet rather than sixteen calls to copy six octets: the
  // compiler turns the loop into plain stores, where a call would cost
  // more than the copy (this runs once per process, at start-up).
  for (std::size_t at = 6; at < packet.size(); at += mac.size())
    for (std::size_t i = 0; i < mac.size(); ++i)
      packet[at + i] = mac[i];
  return packet;
}
