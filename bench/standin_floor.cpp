// SPDX-License-Identifier: MIT
// The floor for the relay standing in on a busy link: the stand-in
// socket as the relay opens it (the same filter in the kernel, so the
// same frames come up), and the calls its loop makes for each frame
// (poll over it and what the relay's loop always polls: a UDP socket
// where requests come in, a signal descriptor and a routing netlink
// socket; then up to 64 reads, the clock read for each), and nothing
// else.  SIGTERM prints the frames read.
// bench/standin.sh holds the relay's CPU per frame against this one's.
//
//   standin_floor IFNAME
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "relay/standin/socket.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: standin_floor IFNAME\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const int signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  const int fd = open_standin_socket();
  const standin_interface heard{static_cast<int>(if_nametoindex(argv[1])), {0x5A, 0x77, 0, 0, 0, 1}};
  const int requests = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  const int links = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_LINK;
  if (signals < 0 || fd < 0 || heard.index == 0 || !standin_listen(fd, {}, {&heard, 1}) || requests < 0 ||
      bind(requests, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || links < 0 ||
      bind(links, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
    std::perror("standin_floor");
    return 2;
  }
  std::array<std::uint8_t, kStandinSnap> frame{};
  unsigned long long read = 0;
  std::uint64_t clock_sum = 0;  // so that the clock reads are not optimised away
  for (;;) {
    pollfd fds[4] = {{requests, POLLIN, 0}, {fd, POLLIN, 0}, {signals, POLLIN, 0}, {links, POLLIN, 0}};
    if (poll(fds, 4, 1000) < 0)
      continue;
    if ((fds[2].revents & POLLIN) != 0)
      break;
    heard_meta meta;
    for (int k = 0; k < 64 && (fds[1].revents & POLLIN) != 0 && receive_frame(fd, frame, meta); ++k) {
      timespec t{};
      (void)clock_gettime(CLOCK_MONOTONIC, &t);
      clock_sum += static_cast<std::uint64_t>(t.tv_nsec) + meta.length;
      ++read;
    }
    timespec t{};
    (void)clock_gettime(CLOCK_MONOTONIC, &t);  // the relay's round of timers
    clock_sum += static_cast<std::uint64_t>(t.tv_nsec);
  }
  std::printf("%llu\n", read);
  return clock_sum == 1 ? 1 : 0;
}
