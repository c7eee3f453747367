// SPDX-License-Identifier: MIT
#include "lib/confine.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t kArch = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
constexpr std::uint32_t kArch = AUDIT_ARCH_S390X;
#elif defined(__i386__)
constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#else
#error "no system-call filter for this architecture"
#endif

// What the capture loop and the C library under it call: waiting,
// reading frames and signals, writing lines, the clock, memory for
// stdio, the kernel's drop counter, and leaving.  Names that a machine
// does not have are left out by the preprocessor.
constexpr long kAllowed[] = {
    SYS_read, SYS_write, SYS_writev, SYS_close, SYS_exit, SYS_exit_group, SYS_rt_sigreturn,
    SYS_getsockopt, SYS_getsockname, SYS_brk, SYS_munmap, SYS_mremap, SYS_madvise, SYS_restart_syscall,
#ifdef SYS_ppoll
    SYS_ppoll,
#endif
#ifdef SYS_clock_gettime
    SYS_clock_gettime,
#endif
#ifdef SYS_clock_gettime32
    SYS_clock_gettime32,
#endif
#ifdef SYS_lseek
    SYS_lseek,
#endif
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_mmap
    SYS_mmap,
#endif
#ifdef SYS_mmap2
    SYS_mmap2,
#endif
#ifdef SYS_clock_gettime64
    SYS_clock_gettime64,
#endif
#ifdef SYS_ppoll_time64
    SYS_ppoll_time64,
#endif
#ifdef SYS_sigreturn
    SYS_sigreturn,
#endif
#ifdef SYS__llseek
    SYS__llseek,
#endif
#ifdef SYS_fstat
    SYS_fstat,
#endif
#ifdef SYS_fstat64
    SYS_fstat64,
#endif
#ifdef SYS_newfstatat
    SYS_newfstatat,
#endif
#ifdef SYS_socketcall
    SYS_socketcall,  // getsockopt's road on machines that route socket calls through it
#endif
#if TAMBRISK_SANITIZED
    // The sanitizers' runtime, at exit and on a report: never in a
    // build that ships.
    SYS_getpid, SYS_gettid, SYS_tgkill, SYS_sigaltstack, SYS_rt_sigaction, SYS_rt_sigprocmask,
    SYS_prctl, SYS_sched_yield, SYS_mprotect, SYS_openat, SYS_readlinkat, SYS_getdents64,
    SYS_futex, SYS_sched_getaffinity,
#ifdef SYS_readlink
    SYS_readlink,
#endif
#ifdef SYS_open
    SYS_open,
#endif
#endif
};

constexpr std::size_t kAllowedCount = sizeof kAllowed / sizeof kAllowed[0];

constexpr sock_filter bpf_statement(std::uint16_t code, std::uint32_t k) {
  return sock_filter{code, 0, 0, k};
}
constexpr sock_filter bpf_jump(std::uint16_t code, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
  return sock_filter{code, yes, no, k};
}

// Supplementary groups that cannot be cleared (setgroups is refused in
// a user namespace that an ordinary user made) are harmless when there
// are none, or when they are the group the process is about to take.
bool groups_harmless(const identity& who) {
  std::array<gid_t, 64> groups{};
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  if (n < 0)
    return false;
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<std::size_t>(i)] != who.gid)
      return false;
  return true;
}

// Whether this process's user is an ordinary one outside its user
// namespace: root of a namespace that an ordinary user made, where the
// user to become does not exist (setresuid fails with EINVAL), already
// holds no privilege over the machine once its capabilities are gone.
// Root of the machine's own namespace, or a namespace whose root is the
// machine's root, is not.
bool user_is_unprivileged() {
  const int fd = open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::array<char, 4096> text{};
  const ssize_t got = read(fd, text.data(), text.size() - 1);
  (void)close(fd);
  if (got <= 0)
    return false;
  const unsigned long self = geteuid();
  for (const char* line = text.data(); *line != '\0';) {
    char* end = nullptr;
    const unsigned long inside = std::strtoul(line, &end, 10);
    const unsigned long outside = std::strtoul(end, &end, 10);
    const unsigned long length = std::strtoul(end, &end, 10);
    if (end == line)
      return false;
    if (self >= inside && self - inside < length)
      return outside + (self - inside) != 0;
    line = std::strchr(end, '\n');
    if (line == nullptr)
      break;
    ++line;
  }
  return false;
}

}  // namespace

bool find_user(const char* name, identity& who) {
  const passwd* entry = getpwnam(name);
  if (entry != nullptr) {
    who.uid = entry->pw_uid;
    who.gid = entry->pw_gid;
    return true;
  }
  // A number is a user id, as chown and setpriv take it: its own group
  // where the user database knows it, else the group of the same number.
  if (*name < '0' || *name > '9')
    return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long id = std::strtoul(name, &end, 10);
  if (errno != 0 || *end != '\0' || id >= 0xFFFFFFFFUL)
    return false;
  who.uid = static_cast<uid_t>(id);
  who.gid = static_cast<gid_t>(id);
  if (const passwd* known = getpwuid(who.uid); known != nullptr)
    who.gid = known->pw_gid;
  return true;
}

bool install_syscall_filter(std::span<const long> more) {
  constexpr std::size_t kMaxMore = 32;
  if (more.size() > kMaxMore) {
    errno = E2BIG;
    return false;
  }
  std::array<sock_filter, kAllowedCount + kMaxMore + 8> program{};
  const std::size_t total = kAllowedCount + more.size();
  std::size_t n = 0;
  // A call made in another machine's convention is refused outright:
  // its numbers mean other calls.
  program[n++] = bpf_statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  program[n++] = bpf_jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0);
  program[n++] = bpf_statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  program[n++] = bpf_statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  // The x32 calls share the architecture number, above this bit.
  program[n++] = bpf_jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0,
                      static_cast<std::uint8_t>(1));
  program[n++] = bpf_statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
#endif
  for (std::size_t i = 0; i < total; ++i) {
    // Jump to the ALLOW at the end when equal.
    const auto to_allow = static_cast<std::uint8_t>(total - i);
    const long call = i < kAllowedCount ? kAllowed[i] : more[i - kAllowedCount];
    program[n++] = bpf_jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), to_allow, 0);
  }
  program[n++] = bpf_statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  program[n++] = bpf_statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const sock_fprog prog{static_cast<unsigned short>(n), program.data()};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

bool can_change_user() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  const auto has = [&](unsigned cap) { return (data[cap / 32].effective >> (cap % 32) & 1U) != 0; };
  return has(CAP_SETUID) && has(CAP_SETGID);
}

const char* confine(const identity* who, std::span<const long> more) {
  if (who != nullptr) {
    // Root's way out: no capability can come back through the bounding
    // set, then no supplementary group, then the user.  Without
    // CAP_SETPCAP (a container's or a service unit's reduced set) the
    // bounding set cannot shrink; nothing is lost by keeping it, since
    // every capability set is emptied below under no-new-privileges,
    // and from there the bounding set gives nothing back.
    for (int cap = 0; cap <= 63; ++cap) {
      if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0 || errno == EINVAL)
        continue;
      if (errno == EPERM)
        break;
      return "dropping the capability bounding set";
    }
    if (setgroups(0, nullptr) != 0 && !groups_harmless(*who))
      return "setgroups";
    if (setresgid(who->gid, who->gid, who->gid) != 0 && !(errno == EINVAL && user_is_unprivileged()))
      return "setresgid";
    if (setresuid(who->uid, who->uid, who->uid) != 0 && !(errno == EINVAL && user_is_unprivileged()))
      return "setresuid";
  }
  // Whatever capability is left (a binary given cap_net_raw keeps it
  // across an unchanged user), in every set.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capset, &header, data) != 0)
    return "capset";
  (void)prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return "no-new-privileges";
  if (!install_syscall_filter(more))
    return "seccomp";
  return nullptr;
}
