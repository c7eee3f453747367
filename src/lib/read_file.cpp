// SPDX-License-Identifier: MIT
#include "lib/read_file.hpp"

#include <fcntl.h>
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
