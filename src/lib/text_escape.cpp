// SPDX-License-Identifier: MIT
#include "lib/text_escape.hpp"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends `piece` whole, or nothing when it does not fit (one octet is
// kept for the NUL).
bool append(std::span<char> out, std::size_t& at, const char* piece, std::size_t n) {
  if (out.empty() || at + n >= out.size())
    return false;
  std::memcpy(out.data() + at, piece, n);
  at += n;
  return true;
}

// \xHH or \u00HH.
bool append_escape(std::span<char> out, std::size_t& at, bool json, unsigned char c) {
  const char text[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]};
  const char unicode[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
  return json ? append(out, at, unicode, sizeof unicode) : append(out, at, text, sizeof text);
}

std::size_t finish(std::span<char> out, std::size_t at) {
  if (!out.empty())
    out[at] = '\0';
  return at;
}

// The length of the well-formed UTF-8 sequence of two to four octets
// starting at `s` (at most `left` octets there), or 0.  Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed.
std::size_t utf8_sequence(const unsigned char* s, std::size_t left) {
  const unsigned char c = s[0];
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second octet's range
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    low = c == 0xE0 ? 0xA0 : 0x80;
    high = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    low = c == 0xF0 ? 0x90 : 0x80;
    high = c == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (left < n || s[1] < low || s[1] > high)
    return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF)
      return 0;
  return n;
}

}  // namespace

std::size_t escape_text(std::string_view raw, std::span<char> out) {
  std::size_t at = 0;
  for (const char octet : raw) {
    const auto c = static_cast<unsigned char>(octet);
    const bool plain = c > 0x20 && c < 0x7F && c != '\\';
    if (!(plain ? append(out, at, &octet, 1) : append_escape(out, at, false, c)))
      break;
  }
  return finish(out, at);
}

std::size_t escape_json(std::string_view raw, std::span<char> out) {
  std::size_t at = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
  for (std::size_t i = 0; i < raw.size();) {
    const unsigned char c = s[i];
    bool fits = true;
    std::size_t used = 1;
    if (c == '"' || c == '\\') {
      const char piece[2] = {'\\', static_cast<char>(c)};
      fits = append(out, at, piece, 2);
    } else if (c >= 0x20 && c < 0x7F) {
      fits = append(out, at, raw.data() + i, 1);
    } else if (const std::size_t n = utf8_sequence(s + i, raw.size() - i); n > 0) {
      fits = append(out, at, raw.data() + i, n);
      used = n;
    } else {
      fits = append_escape(out, at, true, c);
    }
    if (!fits)
      break;
    i += used;
  }
  return finish(out, at);
}

bool unescape_unit_name(std::string_view name, std::span<char> out) {
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  std::size_t n = 0;
  bool any = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\\') {
      if (i + 3 >= name.size() || name[i + 1] != 'x' || hex(name[i + 2]) < 0 || hex(name[i + 3]) < 0)
        return false;
      c = static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3]));
      i += 3;
      any = true;
    }
    if (n + 1 >= out.size())
      return false;
    out[n++] = c;
  }
  out[n] = '\0';
  return any;
}
