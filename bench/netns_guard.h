/* SPDX-License-Identifier: MIT */
/*
 * The benchmarks' traffic generators write frames only into a network
 * namespace their caller made: never onto the machine's own links.
 */
#ifndef TAMBRISK_BENCH_NETNS_GUARD_H
#define TAMBRISK_BENCH_NETNS_GUARD_H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Whether this process may be in the machine's own network namespace:
 * it must be in another one than process 1 (where that can be read) and
 * than the one its caller started in (TAMBRISK_OUTER_NETNS, which
 * tests/peer.sh sets before it makes a namespace of its own). */
static inline int maybe_machines_netns(void) {
  char mine[64] = "", other[64] = "";
  if (readlink("/proc/self/ns/net", mine, sizeof mine - 1) < 0)
    return 1;
  if (readlink("/proc/1/ns/net", other, sizeof other - 1) >= 0 && strcmp(mine, other) == 0)
    return 1;
  const char* outer = getenv("TAMBRISK_OUTER_NETNS");
  return outer == NULL || strcmp(mine, outer) == 0;
}

#endif
