// SPDX-License-Identifier: MIT
// A bounded writer into a caller's buffer: appends until it is full,
// then drops the rest; never writes past `end`.  For lines built from
// parts (reports, a written-back configuration).
#ifndef TAMBRISK_WOL_TEXT_WRITER_HPP
#define TAMBRISK_WOL_TEXT_WRITER_HPP

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

struct text_writer {
  char* at;
  char* end;

  void put(char c) {
    if (at < end)
      *at++ = c;
  }
  void put(const char* text) {
    while (*text != '\0')
      put(*text++);
  }
  void put(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      put(text[i]);
  }
  // A printf format with at least one value; cut where the buffer ends
  // (snprintf keeps one octet for its NUL, which `at` does not pass).
  template <typename... Args>
  void print(const char* format, Args... args) {
    if (at >= end)
      return;
    const int n = std::snprintf(at, static_cast<std::size_t>(end - at), format, args...);
    if (n > 0)
      at += static_cast<std::size_t>(n) < static_cast<std::size_t>(end - at) ? n : end - at - 1;
  }
};

// `format` with its values written into `out` (cut to fit), then false:
// for a function that says why it failed, `return failed_with(why, ...)`.
template <typename... Args>
bool failed_with(std::span<char> out, const char* format, Args... args) {
  text_writer w{out.data(), out.data() + out.size()};
  w.print(format, args...);
  return false;
}

// A copy of `word` as a C string in `out`, cut to fit.
template <std::size_t N>
const char* c_text(std::string_view word, std::array<char, N>& out) {
  const std::size_t n = word.size() < N - 1 ? word.size() : N - 1;
  if (n != 0)  // an empty view may hold no pointer at all
    std::memcpy(out.data(), word.data(), n);
  out[n] = '\0';
  return out.data();
}

#endif  // TAMBRISK_WOL_TEXT_WRITER_HPP
