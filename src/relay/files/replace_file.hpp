// SPDX-License-Identifier: MIT
// A file others read written whole to a new file the relay has just
// created (FILE.new.PID.K) and renamed over FILE: a reader sees the old
// file or the new one, never half of one.
#ifndef TAMBRISK_WOL_RELAY_FILES_REPLACE_FILE_HPP
#define TAMBRISK_WOL_RELAY_FILES_REPLACE_FILE_HPP

#include <cstddef>

// `n` octets written to a file the relay creates afresh beside PATH
// (PATH.new.PID.K), which then replaces PATH.  Never opened if something
// is there already: a FIFO would hang the relay, a link would be written
// through.  Its own leftover from an earlier write is removed first; for
// anything else the next K is tried.  `why` says what stood in the way
// (written or not).
bool replace_file(const char* path, unsigned& attempt, const char* data, std::size_t n, const char*& why);

#endif  // TAMBRISK_WOL_RELAY_FILES_REPLACE_FILE_HPP
