// SPDX-License-Identifier: MIT
// What a program says on standard error: one line, "PROGRAM: text",
// written at once, with whatever came from outside escaped by the
// caller (escaped() below).
#ifndef TAMBRISK_WOL_MESSAGES_HPP
#define TAMBRISK_WOL_MESSAGES_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <span>

// A printf format with at least one value; a plain text goes through "%s".
template <typename... Args>
void say_as(const char* program, const char* format, Args... args) {
  static_assert(sizeof...(Args) > 0, "a plain text goes through %s");
  std::array<char, 1024> line{};
  int n = std::snprintf(line.data(), line.size(), "%s: ", program);
  const int m = std::snprintf(line.data() + n, line.size() - static_cast<std::size_t>(n) - 1, format, args...);
  n += m < 0 ? 0 : std::min(m, static_cast<int>(line.size()) - n - 2);
  line[static_cast<std::size_t>(n++)] = '\n';
  (void)std::fwrite(line.data(), 1, static_cast<std::size_t>(n), stderr);
}

// `raw` escaped into `out` (see text_escape.hpp); returns out.data().
const char* escaped(const char* raw, std::span<char> out);

// Says what is wrong with the option getopt_long has just refused
// (after opterr = 0): an unknown one, a value missing (`with_value`
// lists the short options that take one) or given where none is taken.
void say_option_error(const char* program, int argc, char* const argv[], const char* with_value);

#endif  // TAMBRISK_WOL_MESSAGES_HPP
