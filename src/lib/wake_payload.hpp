// SPDX-License-Identifier: MIT
// The wake-up payload: a hardware address and the packet that carries it.
#ifndef TAMBRISK_WOL_WAKE_PAYLOAD_HPP
#define TAMBRISK_WOL_WAKE_PAYLOAD_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The six octets of a hardware address, first written group first.
using mac_address = std::array<std::uint8_t, 6>;

// Six octets of 0xFF, then the target's address sixteen times over:
// what a network card that waits for a wake-up looks for.
using magic_packet = std::array<std::uint8_t, 6 + 16 * 6>;

// Reads a hardware address written as six groups of two hex digits,
// each group followed by ':' or '-' or, for the last, by the end of the
// text.  Once a separator after the sixth group has been consumed, the
// rest of the text is not read at all.  Never reads past the NUL.
std::optional<mac_address> parse_mac(const char* text);

// A hardware address as it is written everywhere here: aa:bb:cc:dd:ee:ff.
using mac_chars = std::array<char, 18>;
mac_chars format_mac(const mac_address& mac);

// A wake-up password, four or six octets written as a hardware address
// is (aa:bb:cc:dd or aa:bb:cc:dd:ee:ff, either case, ':' or '-' between
// the groups), into `out`: its length, or 0 for anything else.
std::size_t parse_password(std::string_view text, std::array<std::uint8_t, 6>& out);

magic_packet build_magic_packet(const mac_address& mac);

#endif  // TAMBRISK_WOL_WAKE_PAYLOAD_HPP
