// SPDX-License-Identifier: MIT
#include "lib/read_file.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

long read_whole_file(const char* path, std::span<char> out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return -1;
  const long n = read_whole_descriptor(fd, out);
  const int saved = errno;
  (void)close(fd);
  errno = saved;
  return n;
}

long read_whole_descriptor(int fd, std::span<char> out) {
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? -1 : static_cast<long>(have);
    have += static_cast<std::size_t>(n);
    if (have == out.size()) {
      errno = EFBIG;
      return -1;
    }
  }
}

int open_regular(const char* path, bool follow) {
  struct stat before {};
  if ((follow ? stat(path, &before) : lstat(path, &before)) != 0)
    return -1;
  if (!S_ISREG(before.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0)
    return -1;
  // (Swapped for something else meanwhile: not the file looked at.)
  struct stat now {};
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != before.st_ino || now.st_dev != before.st_dev) {
    (void)close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

unsigned open_to_others(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && (st.st_mode & 077) != 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

key_file_read read_key_file(const char* path, std::span<char> out, bool guarded) {
  key_file_read r;
  const long n = read_whole_file(path, out.first(out.size() < kMaxKeyFile + 1 ? out.size() : kMaxKeyFile + 1));
  struct stat st {};
  if (n < 0) {
    r.error = errno;
    r.fault = r.error == EFBIG ? key_file_fault::too_long : key_file_fault::unreadable;
  } else if (const unsigned mode = guarded ? open_to_others(path) : 0; mode != 0) {
    r.fault = key_file_fault::open_to_others;
    r.mode = mode;
  } else if (guarded && stat(path, &st) == 0 && st.st_uid != 0 && st.st_uid != geteuid()) {
    r.fault = key_file_fault::foreign_owner;
    r.owner = static_cast<unsigned>(st.st_uid);
  } else if (static_cast<std::size_t>(n) < kMinKeyFile) {
    r.fault = key_file_fault::too_short;
    r.length = static_cast<std::size_t>(n);
  } else {
    r.length = static_cast<std::size_t>(n);
    return r;
  }
  explicit_bzero(out.data(), out.size());
  return r;
}

file_identity identity_of(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0)
    return {};
  return {static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
