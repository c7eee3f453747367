// SPDX-License-Identifier: MIT
#include "relay/files/state_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/messages.hpp"
#include "lib/read_file.hpp"
#include "lib/text_escape.hpp"
#include "relay/files/own_file.hpp"

bool hold_state_files(state_files& f, long uid, long gid) {
  if (f.state == nullptr)
    return true;
  std::array<char, 4096 + 8> lock{};
  if (std::snprintf(lock.data(), lock.size(), "%s.lock", f.state) >= static_cast<int>(lock.size())) {
    errno = ENAMETOOLONG;
    return false;
  }
  // (Another user's lock, in a directory others may write, is not taken
  // for a relay's: held, it would stop the start.)
  std::array<char, 128> why{};
  const int fd = open_own_file(lock.data(), 0644, uid, why);
  if (fd < 0) {
    // (No runtime directory and no --state: a relay started by hand,
    // not as the service, which keeps no state, and says nothing.)
    if (errno == ENOENT && f.state == kDefaultStateFile)
      return true;
    const int error = errno;
    std::array<char, 512> shown{};
    if (why[0] != '\0')
      say_as("tambrisk-wol-relay", "warning: %s: %s: not the relay's lock (remove it, or give --state a directory "
             "only the relay's user may write): this relay keeps no state (--status will not see it)",
             escaped(lock.data(), shown), why.data());
    else
      say_as("tambrisk-wol-relay", "warning: %s: %s: this relay keeps no state (--status will not see it)",
             escaped(lock.data(), shown), std::strerror(error));
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    (void)close(fd);
    errno = error;
    return false;
  }
  (void)fchmod(fd, 0644);
  // (Not given: it stays root's, and the relay, no longer root at its
  // end, leaves it there for the next one.)
  if (uid >= 0 && fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    std::array<char, 512> shown{};
    say_as("tambrisk-wol-relay", "warning: %s: %s", escaped(lock.data(), shown), std::strerror(errno));
  }
  f.lock = fd;
  // What a relay that ended without a word left: not this one's.
  (void)unlink(f.state);
  return true;
}

void drop_state_file(const state_files& f) {
  // (The metrics once this relay has written them, with or without a
  // state of its own.)
  if (f.metrics != nullptr && f.metrics_sum != UINT64_MAX)
    (void)unlink(f.metrics);
  if (f.lock < 0)
    return;
  (void)unlink(f.state);
  std::array<char, 4096 + 8> lock{};
  if (std::snprintf(lock.data(), lock.size(), "%s.lock", f.state) < static_cast<int>(lock.size()))
    (void)unlink(lock.data());
}

bool state_lock_held(const char* path) {
  std::array<char, 4096 + 8> lock{};
  if (std::snprintf(lock.data(), lock.size(), "%s.lock", path) >= static_cast<int>(lock.size()))
    return false;
  const int fd = open_regular(lock.data(), false);
  if (fd < 0)
    return false;
  const bool live = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  (void)close(fd);
  return live;
}
