// SPDX-License-Identifier: MIT
// How every program's main begins: 0, 1 and 2 open, its words read, and
// --help or --version answered, so that the four say them one way and
// stop on the same status.  (Header only: each program compiles its own
// copy, as it does TAMBRISK_VERSION.)
#ifndef TAMBRISK_WOL_OPENING_HPP
#define TAMBRISK_WOL_OPENING_HPP

#include <cstdio>
#include <optional>
#include <string_view>

#include "lib/std_descriptors.hpp"

// What a program says of itself.
struct program_about {
  const char* name;       // --version's first word
  std::string_view help;  // --help's text, whole
};

// --help's text or --version's line on `out` when one was asked: the
// status to end with, 0, or 2 when `out` did not take it all (a full
// disk, a closed pipe); nothing when neither was, and the program goes on.
inline std::optional<int> answer_about(const program_about& about, bool help, bool version, std::FILE* out) {
  if (help)
    (void)std::fwrite(about.help.data(), 1, about.help.size(), out);
  else if (version)
    (void)std::fprintf(out, "%s %s\n", about.name, TAMBRISK_VERSION);
  else
    return std::nullopt;
  return std::fflush(out) == 0 ? 0 : 2;
}

// The opening of a program that takes neither --help nor --version (the
// sender: every word is the card's or the road's): 2 to end with, or
// nothing to go on.  `read` takes the command line into `o`, saying
// itself what is wrong when it returns false.
template <typename Options>
std::optional<int> open_program(int argc, char* argv[], Options& o, bool (*read)(int, char*[], Options&)) {
  // Before anything is opened: with 0, 1 or 2 closed, the first socket
  // would take that number, and every message would go out into it.
  if (!open_standard_descriptors())
    return 2;
  if (!read(argc, argv, o))
    return 2;
  return std::nullopt;
}

// The opening of the others: the same, then --help or --version
// answered; `read` sets `o.help` or `o.version` when they are asked.
template <typename Options>
std::optional<int> open_program(int argc, char* argv[], const program_about& about, Options& o,
                                bool (*read)(int, char*[], Options&)) {
  if (const std::optional<int> end = open_program(argc, argv, o, read))
    return end;
  return answer_about(about, o.help, o.version, stdout);
}

#endif  // TAMBRISK_WOL_OPENING_HPP
