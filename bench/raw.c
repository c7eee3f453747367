/* SPDX-License-Identifier: MIT */
/*
 * The physical limit for one wake-up on x86-64: the same system calls
 * and output line as the tool, made directly, with no C library at all
 * (no start-up code, no stdio, no relocation).  The benchmark shows how
 * close a static build comes to the cost of starting any process.
 *
 *   wake_raw aa:bb:cc:dd:ee:ff     (to 255.255.255.255, ports 9 and 7)
 */
#include <stddef.h>

#define SYS_write 1
#define SYS_close 3
#define SYS_socket 41
#define SYS_sendto 44
#define SYS_setsockopt 54
#define SYS_exit_group 231

static long sys6(long n, long a, long b, long c, long d, long e, long f) {
  long ret;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return ret;
}

static int hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

struct sockaddr_in_raw {
  unsigned short family;
  unsigned short port;     /* network byte order */
  unsigned char addr[4];
  unsigned char zero[8];
};

static int wake(long argc, char **argv) {
  static const char via[] = " via 255.255.255.255:9\n";
  unsigned char packet[102];
  char line[64] = "sent ";
  struct sockaddr_in_raw to = {2, 9 << 8, {255, 255, 255, 255}, {0}};
  const int on = 1;
  long fd;
  size_t i, n;

  if (argc < 2)
    return 2;
  for (i = 0; i < 6; i++) {
    int high = hex(argv[1][3 * i]), low = hex(argv[1][3 * i + 1]);
    if (high < 0 || low < 0)
      return 2;
    packet[6 + i] = (unsigned char)(high * 16 + low);
  }
  for (i = 0; i < 6; i++)
    packet[i] = 0xFF;
  for (i = 12; i < sizeof packet; i++)
    packet[i] = packet[i - 6];

  fd = sys6(SYS_socket, 2, 2, 0, 0, 0, 0);
  if (fd < 0)
    return 1;
  (void)sys6(SYS_setsockopt, fd, 1, 6, (long)&on, sizeof on, 0);
  if (sys6(SYS_sendto, fd, (long)packet, sizeof packet, 0, (long)&to, sizeof to) < 0)
    return 1;
  to.port = 7 << 8;
  (void)sys6(SYS_sendto, fd, (long)packet, sizeof packet, 0, (long)&to, sizeof to);
  (void)sys6(SYS_close, fd, 0, 0, 0, 0, 0);

  for (n = 5; argv[1][n - 5] != '\0' && n < 40; n++)
    line[n] = argv[1][n - 5];
  for (i = 0; i < sizeof via - 1; i++)
    line[n++] = via[i];
  (void)sys6(SYS_write, 1, (long)line, (long)n, 0, 0, 0);
  return 0;
}

/* The kernel starts the process here with argc, argv on the stack. */
__attribute__((used)) static void start_c(long *stack) {
  const long status = wake(stack[0], (char **)(stack + 1));
  (void)sys6(SYS_exit_group, status, 0, 0, 0, 0, 0);
  __builtin_unreachable();
}

__asm__(".globl _start\n"
        "_start:\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call start_c\n");
