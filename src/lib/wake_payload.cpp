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

mac_chars format_mac(const mac_address& mac) {
  static constexpr char kDigits[] = "0123456789abcdef";
  mac_chars out{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    out[i * 3] = kDigits[mac[i] >> 4];
    out[i * 3 + 1] = kDigits[mac[i] & 0xF];
    out[i * 3 + 2] = i + 1 < mac.size() ? ':' : '\0';
  }
  return out;
}

std::size_t parse_password(std::string_view text, std::array<std::uint8_t, 6>& out) {
  const std::size_t n = text.size();
  if (n != 11 && n != 17)
    return 0;
  std::array<std::uint8_t, 6> read{};
  for (std::size_t i = 0; i < (n + 1) / 3; ++i) {
    const int high = hex_value(text[i * 3]);
    const int low = high < 0 ? -1 : hex_value(text[i * 3 + 1]);
    if (low < 0)
      return 0;
    if (i * 3 + 2 < n && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-')
      return 0;
    read[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  out = read;
  return (n + 1) / 3;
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
