// SPDX-License-Identifier: MIT
// A file the relay keeps beside its state (FILE.lock, FILE.seen), which
// may sit in a directory others can write: made afresh where none is
// there, else taken only where it is the relay's own.  Another user's
// file there is that user's to fill (a time far ahead refuses every
// keyed request; a lock held stops the start): never read, written or
// given to the relay's user.
#ifndef TAMBRISK_WOL_RELAY_FILES_OWN_FILE_HPP
#define TAMBRISK_WOL_RELAY_FILES_OWN_FILE_HPP

#include <span>

// `path` opened for reading and writing (made with `mode` where there
// is nothing), or -1 with errno.  Refused with EPERM, `why` saying what
// stood there, where it is a symbolic link, not a regular file, a file
// with another name (a hard link), one owned by neither root, the user
// the relay runs as now, nor `uid` (the user it will run as; -1: none
// other), or one others may write (mode 0022).  `why` is empty for any
// other error.
int open_own_file(const char* path, unsigned mode, long uid, std::span<char> why);

#endif  // TAMBRISK_WOL_RELAY_FILES_OWN_FILE_HPP
