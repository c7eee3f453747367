// SPDX-License-Identifier: MIT
// The floor for the relay standing in on a busy link: the stand-in
// socket and its ring as the relay opens them (the same filter in the
// kernel, so the same frames come up, and the same blocks), and the
// calls its loop makes (poll over it and what the relay's loop always
// polls: a UDP socket where requests come in, a signal descriptor and a
// routing netlink socket; the clock read, then up to kFramesPerRound
// frames taken from the ring), and nothing else: the fastest read of the same
// filtered frames.  SIGTERM prints the frames read.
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
#include <span>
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
  standin_ring ring;
  const bool opened = open_standin_socket(ring);
  const standin_interface heard{static_cast<int>(if_nametoindex(argv[1])), {0x5A, 0x77, 0, 0, 0, 1}};
  const int requests = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  const int links = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_LINK;
  if (signals < 0 || !opened || heard.index == 0 || !standin_listen(ring.fd, {}, {&heard, 1}) || requests < 0 ||
      bind(requests, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || links < 0 ||
      bind(links, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
    std::perror("standin_floor");
    return 2;
  }
  std::span<const std::uint8_t> frame;
  unsigned long long read = 0;
  std::uint64_t clock_sum = 0;  // so that the clock reads are not optimised away
  for (;;) {
    pollfd fds[4] = {{requests, POLLIN, 0}, {ring.fd, POLLIN, 0}, {signals, POLLIN, 0}, {links, POLLIN, 0}};
    if (poll(fds, 4, 1000) < 0)
      continue;
    if ((fds[2].revents & POLLIN) != 0)
      break;
    heard_meta meta;
    timespec t{};
    (void)clock_gettime(CLOCK_MONOTONIC, &t);  // the round's time, for its frames and timers
    clock_sum += static_cast<std::uint64_t>(t.tv_nsec);
    for (int k = 0; k < kFramesPerRound && next_frame(ring, frame, meta); ++k) {
      clock_sum += meta.whole + (frame.empty() ? 0 : frame[0]);
      ++read;
    }
  }
  std::printf("%llu\n", read);
  return clock_sum == 1 ? 1 : 0;
}
