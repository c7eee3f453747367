// SPDX-License-Identifier: MIT
// The floor for the relay under a flood: the system calls its loop makes
// for each datagram it drops (poll over the UDP socket and a signal
// descriptor, then up to 64 recvmsg with the packet-info control
// message, the clock read for each), and no policy.  SIGTERM prints the
// datagrams read.  bench/relay.sh holds the relay's CPU per datagram
// against this program's.
//
//   relay_floor PORT      (listens on [::]:PORT, IPv6 only)
#define _GNU_SOURCE
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    fprintf(stderr, "usage: relay_floor PORT\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, NULL);
  const int signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  struct sockaddr_in6 a = {0};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons((uint16_t)atoi(argv[1]));
  if (signals < 0 || fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0 ||
      bind(fd, (const struct sockaddr*)&a, sizeof a) != 0) {
    perror("relay_floor");
    return 1;
  }
  unsigned long count = 0;
  unsigned char payload[2048];
  unsigned char control[256] __attribute__((aligned(8)));
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0)
      continue;
    for (int k = 0; k < 64 && (fds[0].revents & POLLIN); ++k) {
      struct sockaddr_in6 from;
      struct iovec io = {payload, sizeof payload};
      struct msghdr m = {0};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      if (recvmsg(fd, &m, MSG_DONTWAIT | MSG_TRUNC) < 0)
        break;
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      ++count;
    }
    if (fds[1].revents & POLLIN) {
      printf("%lu\n", count);
      return 0;
    }
  }
}
