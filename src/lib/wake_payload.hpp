// SPDX-License-Identifier: MIT
// The wake-up payload: a hardware address and the packet that carries it.
#ifndef TAMBRISK_WOL_WAKE_PAYLOAD_HPP
#define TAMBRISK_WOL_WAKE_PAYLOAD_HPP

#include <array>
#include <cstdint>
#include <optional>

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

magic_packet build_magic_packet(const mac_address& mac);

#endif  // TAMBRISK_WOL_WAKE_PAYLOAD_HPP
