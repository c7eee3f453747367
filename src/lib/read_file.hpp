// SPDX-License-Identifier: MIT
// A whole (small) file read at once into a buffer fixed by the caller.
#ifndef TAMBRISK_WOL_READ_FILE_HPP
#define TAMBRISK_WOL_READ_FILE_HPP

#include <cstddef>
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

// A key file (the relay's keys, the waker's --key): what reading it
// found.  One that group or others may read or write is no secret, and
// one another user owns is that user's to change: both refused, as ssh
// refuses such private keys.
inline constexpr std::size_t kMinKeyFile = 32;   // 256 bits
inline constexpr std::size_t kMaxKeyFile = 128;
enum class key_file_fault { none, unreadable, too_long, open_to_others, foreign_owner, too_short };
struct key_file_read {
  key_file_fault fault = key_file_fault::none;
  std::size_t length = 0;  // the key's octets at the start of `out`
  int error = 0;           // unreadable: errno
  unsigned mode = 0;       // open_to_others: its mode bits
  unsigned owner = 0;      // foreign_owner: its owner's uid
};

// Reads the key at `path` into `out` (kMaxKeyFile + 1 octets or more;
// wiped again on a fault).  `guarded`: its mode and owner checked (its
// owner root or this process's user); a service manager's credential is
// the manager's to guard.
key_file_read read_key_file(const char* path, std::span<char> out, bool guarded);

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
