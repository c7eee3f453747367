// SPDX-License-Identifier: MIT
#include "lib/std_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    // open() takes the lowest free number, which is this one.
    const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0)
        (void)close(opened);
      return false;
    }
  }
  return true;
}
