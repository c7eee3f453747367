// SPDX-License-Identifier: MIT
#include "relay/keyed/keys_seen.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "lib/messages.hpp"
#include "lib/text_escape.hpp"
#include "relay/files/own_file.hpp"

std::int64_t open_keys_seen(keys_seen& k, const char* state, const char* directory, long uid, long gid) {
  std::array<char, 4096 + 8>& path = k.path;
  // (systemd names one directory, or several with colons between.)
  const bool service = directory != nullptr && directory[0] == '/' && std::strchr(directory, ':') == nullptr;
  const int n = service ? std::snprintf(path.data(), path.size(), "%s/relay.keys-seen", directory)
                : state != nullptr ? std::snprintf(path.data(), path.size(), "%s.seen", state)
                                   : -1;
  if (n < 0 || n >= static_cast<int>(path.size()))
    return -1;
  // (Beside a --state file in a directory others may write, another
  // user's time would be trusted: one far ahead refuses every keyed
  // request.)
  std::array<char, 128> why{};
  const int fd = open_own_file(path.data(), 0600, uid, why);
  if (fd < 0) {
    std::array<char, 512> shown{};
    if (why[0] != '\0')
      say_as("tambrisk-wol-relay", "warning: %s: %s: neither read nor written (remove it, or give --state a "
             "directory only the relay's user may write): a keyed request taken before a restart is known only "
             "by its date before the start", escaped(path.data(), shown), why.data());
    else
      say_as("tambrisk-wol-relay", "warning: %s: %s: a keyed request taken before a restart is known only by its "
             "date before the start", escaped(path.data(), shown), std::strerror(errno));
    return -1;
  }
  (void)fchmod(fd, 0600);
  if (uid >= 0 && fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    std::array<char, 512> shown{};
    say_as("tambrisk-wol-relay", "warning: %s: %s", escaped(path.data(), shown), std::strerror(errno));
  }
  k.fd = fd;
  // One decimal number and a newline; anything else (a new file, one
  // cut short) is no time.
  std::array<char, 32> text{};
  const ssize_t got = pread(fd, text.data(), text.size() - 1, 0);
  std::int64_t time = -1;
  if (got > 1 && text[static_cast<std::size_t>(got) - 1] == '\n') {
    const auto [end, error] = std::from_chars(text.data(), text.data() + got - 1, time);
    if (error != std::errc{} || end != text.data() + got - 1 || time < 0)
      time = -1;
  }
  k.time = time;
  return time;
}

void note_key_seen(keys_seen& k, std::int64_t time) {
  if (k.fd < 0 || time <= k.time)
    return;
  std::array<char, 32> text{};
  const int n = std::snprintf(text.data(), text.size(), "%" PRId64 "\n", time);
  // (Written whole at the start: a shorter number leaves no digits of a
  // longer one behind it.)
  if (n <= 0 || pwrite(k.fd, text.data(), static_cast<std::size_t>(n), 0) != n || ftruncate(k.fd, n) != 0)
    return;  // (tried again with the next one)
  k.time = time;
}

void drop_keys_seen(keys_seen& k) {
  if (k.fd < 0)
    return;
  (void)close(k.fd);
  k.fd = -1;
  if (k.time < 0)
    (void)unlink(k.path.data());
}
