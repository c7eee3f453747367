// SPDX-License-Identifier: MIT
#include "relay/files/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace {

// What stood where the relay meant to create a file: another user's
// file, a FIFO, a link.  The relay writes only files it has just made.
const char* in_the_way(const struct stat& st) {
  if (S_ISLNK(st.st_mode))
    return "a symbolic link";
  if (S_ISFIFO(st.st_mode))
    return "a FIFO";
  if (!S_ISREG(st.st_mode))
    return "something other than a file";
  if (st.st_uid != geteuid())
    return "another user's file";
  return "a file with another name (a hard link)";
}

}  // namespace

bool replace_file(const char* path, unsigned& attempt, const char* data, std::size_t n, const char*& why) {
  std::array<char, 4096 + 40> temp{};
  int fd = -1;
  why = nullptr;
  for (unsigned tries = 0; fd < 0 && tries < 8; ++tries) {
    if (std::snprintf(temp.data(), temp.size(), "%s.new.%ld.%u", path, static_cast<long>(getpid()), attempt) >=
        static_cast<int>(temp.size())) {
      errno = ENAMETOOLONG;
      return false;
    }
    fd = open(temp.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd >= 0 || errno != EEXIST)
      break;
    struct stat st {};
    if (lstat(temp.data(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
      (void)unlink(temp.data());  // this relay's own, from a write cut short
      continue;
    }
    why = lstat(temp.data(), &st) == 0 ? in_the_way(st) : nullptr;
    ++attempt;
  }
  if (fd < 0) {
    if (why != nullptr)
      errno = EEXIST;
    return false;
  }
  // Readable by all whatever the umask (a service's is often 0077): it
  // is read by whoever asks for --status, and holds no secret.
  bool done = fchmod(fd, 0644) == 0;
  for (std::size_t at = 0; done && at < n;) {
    const ssize_t k = write(fd, data + at, n - at);
    if (k < 0 && errno == EINTR)
      continue;
    done = k > 0;
    at += done ? static_cast<std::size_t>(k) : 0;
  }
  const int error = errno;
  done = close(fd) == 0 && done && rename(temp.data(), path) == 0;
  if (!done) {
    const int failed = errno != 0 ? errno : error;
    (void)unlink(temp.data());
    errno = failed;
  }
  return done;
}
