// SPDX-License-Identifier: MIT
#include "lib/messages.hpp"

#include <getopt.h>

#include <cstring>

#include "lib/text_escape.hpp"

const char* escaped(const char* raw, std::span<char> out) {
  (void)escape_text(raw, out);
  return out.data();
}

void say_option_error(const char* program, int argc, char* const argv[], const char* with_value) {
  std::array<char, 256> shown{};
  // The word getopt stopped at.  (musl's getopt can leave optind past
  // the end when a value is missing: no word then.)
  const char* word = optind >= 1 && optind - 1 < argc && argv[optind - 1] != nullptr ? argv[optind - 1] : "";
  // A long option that is known but wrongly used: given a value it does
  // not take, or left without the one it needs.  (getopt's optopt then
  // holds the option's own code, no letter to show.)
  if (optopt != 0 && std::strncmp(word, "--", 2) == 0) {
    std::array<char, 64> name{};
    (void)std::snprintf(name.data(), name.size(), "%.*s", static_cast<int>(std::strcspn(word, "=")), word);
    if (std::strchr(word, '=') != nullptr)
      say_as(program, "option %s takes no value (see --help)", escaped(name.data(), shown));
    else
      say_as(program, "option %s needs a value (see --help)", escaped(name.data(), shown));
  } else if (optopt != 0 && optopt < 256 && std::strchr(with_value, optopt) != nullptr) {
    say_as(program, "option -%c needs a value (see --help)", optopt);
  } else if (optopt != 0 && optopt < 256) {
    say_as(program, "unknown option -%c (see --help)", optopt);
  } else {
    say_as(program, "unknown or incomplete option %s (see --help)", escaped(word, shown));
  }
}
