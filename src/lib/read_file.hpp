// SPDX-License-Identifier: MIT
// A whole (small) file read at once into a buffer fixed by the caller.
#ifndef TAMBRISK_WOL_READ_FILE_HPP
#define TAMBRISK_WOL_READ_FILE_HPP

#include <span>

// Reads the file at `path` into `out`; returns its length, or -1 with
// errno set (EFBIG when it does not fit: a file as large as `out` is
// too large, so that one octet more than the largest taken is given).
long read_whole_file(const char* path, std::span<char> out);

// The same from a descriptor already open (standard input), read to
// its end and left open.
long read_whole_descriptor(int fd, std::span<char> out);

#endif  // TAMBRISK_WOL_READ_FILE_HPP
