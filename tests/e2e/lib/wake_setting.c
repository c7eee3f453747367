/* SPDX-License-Identifier: MIT */
/*
 * Runs a program whose cards' drivers all answer ETHTOOL_GWOL with the
 * wake-on modes given, as a card with magic-packet wake switched off
 * would: a test fixture for the sleep hook, where a veth's driver
 * answers nothing.
 *
 *   wake_setting SUPPORTED ENABLED PROGRAM [ARG...]
 *
 * (SUPPORTED and ENABLED are the WAKE_* bits, in hex.)  A seccomp filter
 * hands each SIOCETHTOOL ioctl to this process (SECCOMP_RET_USER_NOTIF),
 * which writes the answer into the program's memory where the call asks
 * for ETHTOOL_GWOL and lets any other call go on: it reaches static
 * binaries too.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/ethtool.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
/* System call numbers differ between architectures, so the filter compares this before it looks at
   the number. */
#define ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__)
#define ARCH AUDIT_ARCH_ARM
#elif defined(__s390x__)
#define ARCH AUDIT_ARCH_S390X
#elif defined(__i386__)
#define ARCH AUDIT_ARCH_I386
#else
#error "no seccomp architecture known for this machine"
#endif

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
/* The filter loads 32 bits at a time while arguments are 64 bits wide. args[1] starts at byte 24,
   so on a big-endian machine its low half is at byte 28. */
#define ARG1_LOW (offsetof(struct seccomp_data, args[1]) + 4)
#else
#define ARG1_LOW offsetof(struct seccomp_data, args[1])
#endif

/* Returns the listener descriptor on which the intercepted calls arrive, or -1. The filter binds
   the calling process and outlives exec, so main() installs it in the child and not in the parent
   that has to answer. */
static int install_filter(void) {
  /* Jump offsets count from the next instruction: a wrong architecture skips 4 and a call other
     than ioctl skips 2, both landing on ALLOW. A matching request skips 1, over ALLOW to
     USER_NOTIF. Adding an instruction means recounting them. */
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG1_LOW),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIOCETHTOOL, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
  /* Without this an unprivileged process may not install a filter. */
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return -1;
  return (int)syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
}

/* The descriptor travels as ancillary data, which a stream socket carries only along with at least
   one ordinary byte. The union gives the buffer the alignment of a cmsghdr. */
static void send_fd(int channel, int fd) {
  char byte = 0;
  struct iovec v = {&byte, 1};
  union {
    struct cmsghdr h;
    char space[CMSG_SPACE(sizeof(int))];
  } control;
  struct msghdr m = {0};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  m.msg_control = control.space;
  m.msg_controllen = sizeof control.space;
  struct cmsghdr *c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  (void)sendmsg(channel, &m, 0);
}

static int receive_fd(int channel) {
  char byte = 0;
  struct iovec v = {&byte, 1};
  union {
    struct cmsghdr h;
    char space[CMSG_SPACE(sizeof(int))];
  } control;
  struct msghdr m = {0};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  m.msg_control = control.space;
  m.msg_controllen = sizeof control.space;
  /* Blocks until the child sends its byte or closes its end; the latter gives 0, and so -1 from
     here. */
  if (recvmsg(channel, &m, 0) != 1)
    return -1;
  struct cmsghdr *c = CMSG_FIRSTHDR(&m);
  int fd = -1;
  if (c != NULL && c->cmsg_type == SCM_RIGHTS)
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

/* One call answered: ETHTOOL_GWOL with the modes, any other let go on. */
static void answer(int listener, __u32 supported, __u32 enabled) {
  struct seccomp_notif request;
  struct seccomp_notif_resp response;
  /* The kernel refuses a request structure that is not zeroed. */
  memset(&request, 0, sizeof request);
  /* This fails, for one, when the program was killed after the poll; there is then nobody to
     answer. */
  if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
    return;
  memset(&response, 0, sizeof response);
  response.id = request.id;
  /* Letting the call go on is the default, kept whenever a step below fails, so the program is not
     left hanging in its ioctl. */
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  struct ifreq ifr;
  struct ethtool_wolinfo wol;
  struct iovec here = {&ifr, sizeof ifr};
  /* The ioctl's third argument is an address in the program's memory, not in this one's. There
     lies an ifreq, whose ifr_data in turn points to the ethtool structure: two reads, the second
     steered by the first. */
  struct iovec there = {(void *)(uintptr_t)request.data.args[2], sizeof ifr};
  if (process_vm_readv((pid_t)request.pid, &here, 1, &there, 1, 0) == (ssize_t)sizeof ifr) {
    here = (struct iovec){&wol, sizeof wol};
    there = (struct iovec){ifr.ifr_data, sizeof wol};
    if (process_vm_readv((pid_t)request.pid, &here, 1, &there, 1, 0) == (ssize_t)sizeof wol &&
        wol.cmd == ETHTOOL_GWOL) {
      /* Overwrites the local copy; `here` and `there` still describe the two ends, so the write
         goes back where the structure was read from. */
      memset(&wol, 0, sizeof wol);
      wol.cmd = ETHTOOL_GWOL;
      wol.supported = supported;
      wol.wolopts = enabled;
      if (process_vm_writev((pid_t)request.pid, &here, 1, &there, 1, 0) == (ssize_t)sizeof wol) {
        /* Clearing the flag keeps the real ioctl from running; the program sees it return 0, with
           the modes in place. */
        response.flags = 0;
        response.val = 0;
        response.error = 0;
      }
    }
  }
  (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

int main(int argc, char *argv[]) {
  if (argc < 4) {
    (void)fputs("usage: wake_setting SUPPORTED ENABLED PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  /* Base 16 with or without "0x": "20" is 0x20, the WAKE_MAGIC bit. Text that is not hex gives 0. */
  const __u32 supported = (__u32)strtoul(argv[1], NULL, 16);
  const __u32 enabled = (__u32)strtoul(argv[2], NULL, 16);
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) {
    perror("wake_setting: socketpair");
    return 126;
  }
  const pid_t child = fork();
  if (child == 0) {
    (void)close(channel[0]);
    const int listener = install_filter();
    if (listener < 0) {
      perror("wake_setting: seccomp");
      _exit(126);
    }
    send_fd(channel[1], listener);
    (void)close(listener);
    (void)close(channel[1]);
    /* Comes after the listener is sent: from here on a SIOCETHTOOL call blocks until the parent
       answers it. */
    execvp(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  (void)close(channel[1]);
  /* The parent's copy of the child's end is closed first; otherwise a child that failed before
     sending would leave this waiting forever. */
  const int listener = receive_fd(channel[0]);
  (void)close(channel[0]);
  int status = 0;
  /* Alternates between looking for the child's end and serving its calls. A blocking waitpid()
     would deadlock with a program stopped in an ioctl that awaits its answer. The 50 ms bound how
     late an exit is noticed, and without a listener the sleep keeps the loop from spinning. */
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child)
      break;
    struct pollfd p = {listener, POLLIN, 0};
    if (listener >= 0 && poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0)
      answer(listener, supported, enabled);
    else if (listener < 0)
      (void)usleep(50000);
  }
  /* The same convention as run_result's status, so a test sees the program's own result through
     this wrapper. */
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
