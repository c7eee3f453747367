// SPDX-License-Identifier: MIT
// The Owner option's sequence number (one octet), one more at each run
// and kept across them in the state directory: a relay holding a registration
// ignores an update older than it, so a number that went back after a
// reboot would be ignored until it caught up.
#ifndef TAMBRISK_WOL_SLEEP_SEQUENCE_HPP
#define TAMBRISK_WOL_SLEEP_SEQUENCE_HPP

#include <cstdint>
#include <string_view>

// The number the file's text holds (decimal, a newline at most after
// it); false for anything else (pure).
bool parse_sequence(std::string_view text, std::uint32_t& out);

struct sequence_step {
  std::uint32_t number = 0;  // this run's, 0 to 255
  int error = 0;             // nonzero: it could not be kept (errno), though `number` is still used
  bool fresh = false;        // no file was there (or it held no number)
};

// Reads DIR/sequence, and writes the next number back (a new file put
// in place by rename: a crash leaves the old or the new, whole).
sequence_step next_sequence(const char* directory);

#endif  // TAMBRISK_WOL_SLEEP_SEQUENCE_HPP
