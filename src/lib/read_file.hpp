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

// Opens the file at `path` for reading only if it is a regular file,
// looked at before it is opened (opening a device node can act on the
// device, a FIFO's waits), and again once open; -1 with errno set
// otherwise (EINVAL: it is not a regular file).  `follow`: through a
// symbolic link at `path` (false: a link is not a file).
int open_regular(const char* path, bool follow = true);

// The mode bits (0 when none) by which group or others may read or
// write the file at `path`: a key file with any is no secret.
unsigned open_to_others(const char* path);

// What a file is, to tell whether it has changed since: inode, size,
// modification time (all 0 where it cannot be looked at).
struct file_identity {
  unsigned long long inode = 0;
  long long size = 0;
  long long modified_ns = 0;
  bool operator==(const file_identity&) const = default;
};
file_identity identity_of(const char* path);

#endif  // TAMBRISK_WOL_READ_FILE_HPP
