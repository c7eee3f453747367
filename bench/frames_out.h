/* SPDX-License-Identifier: MIT */
/*
 * How the benchmarks' traffic generators write frames: through a packet
 * socket with sendmmsg, as fast as the kernel takes them, and only into
 * a network namespace their caller made, never onto the machine's own
 * links.
 */
#ifndef TAMBRISK_BENCH_FRAMES_OUT_H
#define TAMBRISK_BENCH_FRAMES_OUT_H

#include <linux/if_packet.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kFramesBatch = 256, kFramesMax = 1514 };

/* Whether this process may be in the machine's own network namespace:
 * it must be in another one than process 1 (where that can be read) and
 * than the one its caller started in (TAMBRISK_OUTER_NETNS, which
 * tests/e2e/lib/peer.sh sets before it makes a namespace of its own). */
static inline int maybe_machines_netns(void) {
  char mine[64] = "", other[64] = "";
  if (readlink("/proc/self/ns/net", mine, sizeof mine - 1) < 0)
    return 1;
  if (readlink("/proc/1/ns/net", other, sizeof other - 1) >= 0 && strcmp(mine, other) == 0)
    return 1;
  const char* outer = getenv("TAMBRISK_OUTER_NETNS");
  return outer == NULL || strcmp(mine, outer) == 0;
}

/* Fills `frame` (kFramesMax octets) with frame number i; returns its length. */
typedef unsigned (*make_frame_fn)(uint8_t* frame, unsigned long i, const void* context);

/* Writes `count` frames into the interface; prints "FRAMES SECONDS".
 * Returns 0, or 1 after saying why not. */
static inline int send_frames(const char* program, const char* ifname, unsigned long count,
                              make_frame_fn make, const void* context) {
  if (maybe_machines_netns()) {
    fprintf(stderr, "%s: sends only in a network namespace of its caller's own\n", program);
    return 1;
  }
  const int fd = socket(AF_PACKET, SOCK_RAW, 0);
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  struct sockaddr_ll to = {0};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = (int)if_nametoindex(ifname);
  to.sll_halen = 6;
  if (to.sll_ifindex == 0) {
    fprintf(stderr, "no interface %s\n", ifname);
    close(fd);
    return 1;
  }
  static uint8_t frames[kFramesBatch][kFramesMax];
  struct mmsghdr messages[kFramesBatch];
  struct iovec iov[kFramesBatch];
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  unsigned long sent = 0;
  while (sent < count) {
    unsigned n = 0;
    for (; n < kFramesBatch && sent + n < count; ++n) {
      iov[n].iov_base = frames[n];
      iov[n].iov_len = make(frames[n], sent + n, context);
      memset(&messages[n], 0, sizeof messages[n]);
      messages[n].msg_hdr.msg_iov = &iov[n];
      messages[n].msg_hdr.msg_iovlen = 1;
      messages[n].msg_hdr.msg_name = &to;
      messages[n].msg_hdr.msg_namelen = sizeof to;
    }
    const int done = sendmmsg(fd, messages, n, 0);
    if (done <= 0) {
      perror("sendmmsg");
      close(fd);
      return 1;
    }
    sent += (unsigned long)done;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%lu %.6f\n", sent, seconds);
  close(fd);
  return 0;
}

#endif
