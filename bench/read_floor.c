/* SPDX-License-Identifier: MIT */
/*
 * The floors for reading a capture file: the file taken whole, every
 * sixth octet touched (as the listener's search for a wake-up's opening
 * run of 0xFF must), nothing else.  bench/listen.sh holds the
 * listener's time against the fastest of them.
 *
 *   read_floor FILE           read(2) into one page-aligned buffer of
 *                             the listener's size
 *   read_floor --mmap FILE    the file mapped whole, read in place
 *
 * Each prints the number of 0xFF octets touched.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBuffer = 4 << 20 };  /* the listener's: two records of its largest, 2 MiB */

static unsigned long walk(const unsigned char* p, size_t n) {
  unsigned long touched = 0;
  for (size_t i = 5; i < n; i += 6)
    touched += p[i] == 0xFF;
  return touched;
}

static int by_read(int fd, unsigned long* touched) {
  unsigned char* buffer = aligned_alloc(4096, kBuffer);
  if (buffer == NULL)
    return -1;
  for (;;) {
    const ssize_t n = read(fd, buffer, kBuffer);
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    *touched += walk(buffer, (size_t)n);
  }
  free(buffer);
  return 0;
}

/* The mapping, or NULL (an empty file maps to nothing, and reads as
 * none). */
static const unsigned char* mapped(int fd, size_t* length) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size == 0)
    return NULL;
  *length = (size_t)st.st_size;
  void* p = mmap(NULL, *length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED)
    return NULL;
  (void)madvise(p, *length, MADV_SEQUENTIAL);
  return p;
}

int main(int argc, char* argv[]) {
  const char* mode = argc == 3 ? argv[1] : "";
  if (argc < 2 || argc > 3 || (argc == 3 && strcmp(mode, "--mmap") != 0)) {
    fprintf(stderr, "usage: read_floor [--mmap] FILE\n");
    return 2;
  }
  const int fd = open(argv[argc - 1], O_RDONLY);
  if (fd < 0) {
    perror("read_floor");
    return 1;
  }
  unsigned long touched = 0;
  if (argc == 2) {
    if (by_read(fd, &touched) != 0) {
      perror("read_floor");
      return 1;
    }
  } else {
    size_t length = 0;
    const unsigned char* p = mapped(fd, &length);
    if (p == NULL && length != 0) {
      perror("read_floor");
      return 1;
    }
    touched = walk(p, length);
  }
  printf("%lu\n", touched);
  return 0;
}
