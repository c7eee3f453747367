// SPDX-License-Identifier: MIT
#include "relay/files/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Whether `owner` is a user the relay may trust a file of.
bool trusted(uid_t owner, long uid) {
  return owner == 0 || owner == geteuid() || (uid >= 0 && owner == static_cast<uid_t>(uid));
}

// What is wrong with the file `st` says, written into `why`; false where
// nothing is.
bool refused(const struct stat& st, long uid, std::span<char> why) {
  if (S_ISLNK(st.st_mode))
    (void)std::snprintf(why.data(), why.size(), "a symbolic link");
  else if (S_ISFIFO(st.st_mode))
    (void)std::snprintf(why.data(), why.size(), "a FIFO");
  else if (!S_ISREG(st.st_mode))
    (void)std::snprintf(why.data(), why.size(), "something other than a file");
  else if (!trusted(st.st_uid, uid))
    (void)std::snprintf(why.data(), why.size(), "owned by uid %u, neither root nor the relay's user",
                        static_cast<unsigned>(st.st_uid));
  else if ((st.st_mode & 022) != 0)
    (void)std::snprintf(why.data(), why.size(), "writable by others (mode %04o)",
                        static_cast<unsigned>(st.st_mode & 07777));
  else if (st.st_nlink != 1)
    (void)std::snprintf(why.data(), why.size(), "a file with another name (a hard link)");
  else
    return false;
  return true;
}

}  // namespace

int open_own_file(const char* path, unsigned mode, long uid, std::span<char> why) {
  why[0] = '\0';
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = open(path, kFlags | O_CREAT | O_EXCL, mode);
  if (fd >= 0 || errno != EEXIST)
    return fd;
  // (Opened without O_CREAT: in a sticky directory the kernel may refuse
  // another's file to O_CREAT with a bare "Permission denied"; the
  // refusal below says whose it is.)
  fd = open(path, kFlags);
  struct stat st {};
  if (fd < 0) {
    const int error = errno;
    if (lstat(path, &st) == 0 && refused(st, uid, why))
      errno = EPERM;
    else
      errno = error;
    return -1;
  }
  if (fstat(fd, &st) != 0 || refused(st, uid, why)) {
    const int error = why[0] != '\0' ? EPERM : errno;
    (void)close(fd);
    errno = error;
    return -1;
  }
  return fd;
}
