// SPDX-License-Identifier: MIT
#include "lib/line_write.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

void write_line(int fd, std::initializer_list<const char*> parts) {
  static char newline[] = "\n";
  std::array<iovec, 8> pieces{};
  std::size_t n = 0;
  for (const char* part : parts)
    if (n + 1 < pieces.size())
      pieces[n++] = {const_cast<char*>(part), std::strlen(part)};
  pieces[n++] = {newline, 1};
  // A line that cannot be written has nowhere else to go.
  const ssize_t written = writev(fd, pieces.data(), static_cast<int>(n));
  (void)written;
}

void error_line(const char* what, const char* text) {
  write_line(STDERR_FILENO, {what, ": ", text});
}

void error_line_errno(const char* what) { error_line(what, std::strerror(errno)); }
