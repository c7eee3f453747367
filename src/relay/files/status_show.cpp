// SPDX-License-Identifier: MIT
#include "relay/files/status_show.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lib/iso_time.hpp"
#include "lib/messages.hpp"
#include "lib/read_file.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "relay/files/state_lock.hpp"
#include "relay/files/status.hpp"

namespace {

// Each target's line of a state file, after its header, given to
// `take`; 0 when all read, else the number of the first line that does
// not (a line without its end is one: the relay writes whole files).
template <typename Take>
std::size_t each_state_line(std::string_view all, Take take) {
  std::size_t at = 0;
  std::size_t line = 0;
  while (at < all.size() || line == 0) {
    ++line;
    const std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos)
      return line;
    const std::string_view l(all.data() + at, end - at);
    at = end + 1;
    standin_status st;
    if (line == 1 ? l != kStateHeader : !parse_state_line(l, st))
      return line;
    if (line > 1)
      take(st);
  }
  return 0;
}

}  // namespace

void check_learnt_ports(const char* path, const relay_policy& policy, const char* config) {
  std::array<char, (1 << 17) + 1> text{};
  const int fd = open_regular(path);
  const long n = fd >= 0 ? read_whole_descriptor(fd, text) : -1;
  if (fd >= 0)
    (void)close(fd);
  // (Only a state a relay keeps now, and all of it the relay's own.)
  const std::string_view all(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n <= 0 || !state_lock_held(path) || each_state_line(all, [](const standin_status&) {}) != 0)
    return;
  (void)each_state_line(all, [&](const standin_status& st) {
    for (std::size_t i = 0; i < policy.target_count; ++i) {
      const relay_target& t = policy.targets[i];
      if (t.mac != st.target || !t.standin.on)
        continue;
      for (std::size_t k = 0; k < st.service_count; ++k) {
        if (listed_port(t.standin, st.service_port[k]))
          continue;
        std::array<char, 512> shown{};
        say_as("tambrisk-wol-relay",
               "%s:%zu: warning: %s announces %s on port %u (learnt by the running relay), which is not among its "
               "ports: a connection there wakes nothing (add it to ports to wake it)",
               escaped(config, shown), t.line, format_mac(t.mac).data(), st.services[k].data(),
               static_cast<unsigned>(st.service_port[k]));
      }
    }
  });
}

int show_status(const char* path, bool json) {
  std::array<char, 512> shown{};
  std::array<char, (1 << 17) + 1> text{};
  // Opened only if it is a file (a FIFO put there would hang it, a
  // device node's open act on the device).
  const int fd = open_regular(path);
  if (fd < 0 && errno == EINVAL) {
    say_as("tambrisk-wol-relay", "%s: not a file: not a state this relay writes", escaped(path, shown));
    return 1;
  }
  const long n = fd < 0 ? -1 : read_whole_descriptor(fd, text);
  if (n < 0) {
    const int error = errno;
    if (fd >= 0)
      (void)close(fd);
    // (A relay that holds the lock there and has written nothing cannot
    // write there: it warned so at its start.)
    const bool running = error == ENOENT && state_lock_held(path);
    say_as("tambrisk-wol-relay", "%s: %s%s", escaped(path, shown), std::strerror(error),
           running ? ": the relay running there cannot write its state (see the warning in its log)"
           : error == ENOENT ? ": no relay keeps its state there now (is it running? see --state)"
                             : "");
    return 1;
  }
  struct stat file {};
  (void)fstat(fd, &file);
  (void)close(fd);
  const std::string_view all(text.data(), static_cast<std::size_t>(n));
  // Read whole before anything is shown: a file that is not all the
  // relay's own shows nothing.
  if (const std::size_t bad = each_state_line(all, [](const standin_status&) {}); bad != 0) {
    say_as("tambrisk-wol-relay", "%s:%zu: not a state this relay writes", escaped(path, shown), bad);
    return 1;
  }
  if (!state_lock_held(path)) {
    std::array<char, 64> since{};
    const std::size_t k = format_time(since, file.st_mtim.tv_sec, 0);
    if (k > 8)  // whole seconds, as --status shows its times
      std::memcpy(since.data() + k - 8, "Z", 2);
    say_as("tambrisk-wol-relay", "%s: no relay keeps this state since %s: it ended without a word",
           escaped(path, shown), since.data());
    return 1;
  }
  std::size_t shown_count = 0;
  (void)each_state_line(all, [json, &shown_count](const standin_status& st) {
    std::array<char, kStatusText + 1> out{};
    text_writer w{out.data(), out.data() + out.size() - 1};
    format_status(w, st, json);
    w.put('\n');
    (void)std::fwrite(out.data(), 1, static_cast<std::size_t>(w.at - out.data()), stdout);
    ++shown_count;
  });
  if (shown_count == 0 && !json)
    (void)std::printf("no stand-in target: the relay's policy has no stand-in\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
