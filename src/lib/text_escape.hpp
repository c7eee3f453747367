// SPDX-License-Identifier: MIT
// Text from outside (interface names, arguments, file names) made safe
// to print: nothing of it reaches a terminal or a parser raw.
#ifndef TAMBRISK_WOL_TEXT_ESCAPE_HPP
#define TAMBRISK_WOL_TEXT_ESCAPE_HPP

#include <cstddef>
#include <span>
#include <string_view>

// For people: printable ASCII as it is, every other octet (space,
// backslash, control characters, anything above 0x7E) as \xHH.  Writes
// into `out`, NUL-terminated, cutting only between whole escapes;
// returns the length written.
std::size_t escape_text(std::string_view raw, std::span<char> out);

// For JSON, without the quotes: a quote and a backslash escaped, control
// characters as \u00HH, well-formed UTF-8 as it is (a JSON parser reads
// it as the same characters), and any octet that is not part of
// well-formed UTF-8 as \u00HH, the code point of the same number.
// Same contract as escape_text.
std::size_t escape_json(std::string_view raw, std::span<char> out);

// Reads the \xNN escapes of a name as systemd writes it in a unit's
// instance (systemd-escape), into `out`, NUL-terminated; false when
// there is none, or a malformed one, or it does not fit.
bool unescape_unit_name(std::string_view name, std::span<char> out);

#endif  // TAMBRISK_WOL_TEXT_ESCAPE_HPP
