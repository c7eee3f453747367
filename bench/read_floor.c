/* SPDX-License-Identifier: MIT */
/*
 * The floor for reading a capture file: read it whole through one
 * buffer of the listener's size and touch every sixth octet (as the
 * listener's search for a wake-up's opening run of 0xFF must), nothing
 * else.  bench/listen.sh holds the listener's time against this one's.
 *
 *   read_floor FILE     prints the number of 0xFF octets touched
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kBuffer = 4 << 20 };  // the listener's: two records of its largest, 2 MiB

int main(int argc, char* argv[]) {
  if (argc != 2) {
    fprintf(stderr, "usage: read_floor FILE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  unsigned char* buffer = malloc(kBuffer);
  if (fd < 0 || buffer == NULL) {
    perror("read_floor");
    return 1;
  }
  unsigned long touched = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, kBuffer);
    if (n < 0) {
      perror("read_floor");
      return 1;
    }
    if (n == 0)
      break;
    for (ssize_t i = 5; i < n; i += 6)
      touched += buffer[i] == 0xFF;
  }
  printf("%lu\n", touched);
  return 0;
}
