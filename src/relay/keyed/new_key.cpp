// SPDX-License-Identifier: MIT
#include "relay/keyed/new_key.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

bool write_new_key(const char* path, key_id_octets& id) {
  std::array<std::uint8_t, 32> key{};
  if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
    return false;
  // O_EXCL makes an existing path, even a symbolic link, an error, so the unlink below removes a
  // file made here and not an older key.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0)
    return false;
  const bool written = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  const int saved = errno;
  // The id is set before the outcome is known; it counts only when true is returned.
  id = key_id(key);
  explicit_bzero(key.data(), key.size());
  if (close(fd) != 0 || !written) {
    errno = written ? errno : saved;
    (void)unlink(path);
    return false;
  }
  return true;
}
