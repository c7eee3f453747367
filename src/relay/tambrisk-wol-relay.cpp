// SPDX-License-Identifier: MIT
// tambrisk-wol-relay: carries wake-ups that the policy allows onto the
// segment where their target lives, one frame each.
//
//   tambrisk-wol-relay [-f FILE] [--check] [--json] [-u USER] [--state FILE] [--metrics FILE]
//   tambrisk-wol-relay --status [--json] [--state FILE]
//   tambrisk-wol-relay --new-key FILE

#include <arpa/inet.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#if TAMBRISK_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

#include "lib/confine.hpp"
#include "lib/interfaces.hpp"
#include "lib/messages.hpp"
#include "lib/opening.hpp"
#include "lib/signals.hpp"
#include "lib/text_escape.hpp"
#include "relay/policy/policy.hpp"
#include "relay/keyed/new_key.hpp"
#include "relay/policy/policy_load.hpp"
#include "relay/relay_log.hpp"
#include "relay/relay_state.hpp"
#include "relay/serve.hpp"
#include "relay/forward/sockets.hpp"
#include "relay/register/register_io.hpp"
#include "relay/standin/io.hpp"
#include "relay/standin/setup.hpp"
#include "relay/files/state_files.hpp"
#include "relay/files/state_lock.hpp"
#include "relay/files/status_show.hpp"

namespace {

constexpr char kName[] = "tambrisk-wol-relay";

struct options {
  relay_files files;
  const char* user = "nobody";
  const char* new_key = nullptr;
  const char* state = kDefaultStateFile;
  const char* metrics = nullptr;
  bool status = false;
  bool check = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

template <typename... Args>
void say(const char* format, Args... args) {
  say_as(kName, format, args...);
}

constexpr char kHelp[] =
    "Usage: tambrisk-wol-relay [OPTION]...\n"
    "Relay Wake-on-LAN requests that arrive as UDP datagrams onto the segment\n"
    "of their target, as the policy file allows: one frame for each request.\n"
    "\n"
    "  -f, --config FILE  the policy (default /etc/tambrisk-wol/relay.conf)\n"
    "      --ethers FILE  host names for targets (default /etc/ethers)\n"
    "      --check        check the policy, print it as it is read, and exit\n"
    "      --new-key FILE create FILE (mode 0600) holding a new random key, and exit\n"
    "      --status       print each stand-in target's state (awake or asleep, since\n"
    "                     when, answers, the last wake-up) as the running relay keeps it\n"
    "      --state FILE   where the running relay keeps that state\n"
    "                     (default /run/tambrisk-wol/relay.state)\n"
    "      --metrics FILE keep the counters and each target's state in FILE, in\n"
    "                     Prometheus' text format, written at most once a second\n"
    "      --json         log lines (and --status lines) as JSON objects\n"
    "  -u, --user NAME    the user to become when started as root (default nobody)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "SIGHUP reads the policy again (a faulty one is reported, the old one kept);\n"
    "SIGUSR1 logs the counters and each stand-in target's state; SIGINT and\n"
    "SIGTERM log the counters and end it.\n"
    "Exit status: 0 at a signal or when the check passes, 2 for a usage error,\n"
    "a faulty policy or a socket that cannot be opened; --status: 0, or 1 when\n"
    "no state can be read.\n";

bool parse_options(int argc, char* argv[], options& o) {
  enum { kEthers = 256, kCheck, kJson, kVersion, kNewKey, kStatus, kState, kMetrics };
  static constexpr option kLong[] = {
      {"config", required_argument, nullptr, 'f'}, {"ethers", required_argument, nullptr, kEthers},
      {"check", no_argument, nullptr, kCheck},     {"json", no_argument, nullptr, kJson},
      {"new-key", required_argument, nullptr, kNewKey},
      {"status", no_argument, nullptr, kStatus},   {"state", required_argument, nullptr, kState},
      {"metrics", required_argument, nullptr, kMetrics},
      {"user", required_argument, nullptr, 'u'},   {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "f:u:h", kLong, nullptr);
    if (c == -1)
      break;
    switch (c) {
      case 'f':
        o.files.config = optarg;
        break;
      case kEthers:
        o.files.ethers = optarg;
        o.files.ethers_given = true;
        break;
      case kNewKey:
        o.new_key = optarg;
        break;
      case kCheck:
        o.check = true;
        break;
      case kStatus:
        o.status = true;
        break;
      case kState:
        o.state = optarg;
        break;
      case kMetrics:
        o.metrics = optarg;
        break;
      case kJson:
        o.json = true;
        break;
      case 'u':
        o.user = optarg;
        break;
      case 'h':
        o.help = true;
        return true;
      case kVersion:
        o.version = true;
        return true;
      default:
        say_option_error(kName, argc, argv, "fu");
        return false;
    }
  }
  if (optind < argc) {
    std::array<char, 256> shown{};
    say("unexpected argument %s (see --help)", escaped(argv[optind], shown));
    return false;
  }
  return true;
}

// Descriptors a parent left open are not the relay's to keep: closed
// before confinement, all from `first` on.
void close_inherited(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0)
    return;
#endif
  for (int fd = first; fd < 1024; ++fd)
    (void)close(fd);
}

int relay(relay_state& s, const options& o);

// The directory `path` names a file in ("." for a bare name, "/" for
// one in the root).
std::array<char, 512> directory_of(const char* path) {
  std::array<char, 512> directory{};
  (void)std::snprintf(directory.data(), directory.size(), "%s", path);
  char* slash = std::strrchr(directory.data(), '/');
  if (slash == nullptr)
    (void)std::snprintf(directory.data(), directory.size(), ".");
  else
    slash[slash == directory.data() ? 1 : 0] = '\0';
  return directory;
}

// --new-key FILE: the key written, its id said; a missing directory
// named, with the command that makes it.
int new_key(const char* path) {
  std::array<char, 512> shown{};
  key_id_octets id{};
  const std::array<char, 512> directory = directory_of(path);
  if (!write_new_key(path, id)) {
    const int error = errno;
    if (error == ENOENT && std::strchr(path, '/') != nullptr && std::strcmp(directory.data(), "/") != 0) {
      std::array<char, 512> dir_shown{};
      say("%s: no directory %s: make it first (mkdir -m 700 %s)", escaped(path, shown),
          escaped(directory.data(), dir_shown), dir_shown.data());
    } else {
      say("%s: %s", escaped(path, shown), std::strerror(error));
    }
    return 2;
  }
  // A directory others may write: whoever can write there can put
  // another key in its place (the sticky bit stops a rename over it,
  // not the next key written).  Said, not refused: the key is made.
  if (struct stat st {}; stat(directory.data(), &st) == 0 && (st.st_mode & S_IWOTH) != 0) {
    std::array<char, 512> dir_shown{};
    say("warning: %s: its directory %s is writable by others (mode %04o): keep keys in one of root's "
        "(mkdir -m 700 /etc/tambrisk-wol/keys)",
        escaped(path, shown), escaped(directory.data(), dir_shown), static_cast<unsigned>(st.st_mode & 07777));
  }
  // Its id, as keyed requests carry it: both ends can be compared.
  (void)std::printf("%s: new key, id %s\n", escaped(path, shown), key_id_text(id).data());
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  options o;
  if (const std::optional<int> end = open_program(argc, argv, {kName, kHelp}, o, parse_options))
    return *end;
  if (o.new_key != nullptr)
    return new_key(o.new_key);
  if (o.status)
    return show_status(o.state, o.json);

  void* memory = std::calloc(1, sizeof(relay_state));
  if (memory == nullptr) {
    say("%s", "no memory");
    return 2;
  }
  relay_state* state = new (memory) relay_state;
  const int status = relay(*state, o);
  state->~relay_state();
  std::free(memory);
  return status;
}

namespace {

void warn_on_stderr(void*, const char* text) {
  say("%s", text);
}

// Sockets a service manager opened (systemd's socket activation) take
// the place of the listen lines: no privilege is needed to bind them.
// Everything else a parent left open goes, before the relay opens
// anything of its own.
bool take_passed_sockets(relay_state& s) {
  const int passed = passed_ingress(s.ingress);
  if (passed < 0) {
    say("sockets from the service manager: %s", std::strerror(errno));
    return false;
  }
  s.ingress_count = static_cast<std::size_t>(passed);
  s.passed = passed > 0;
  close_inherited(3 + passed);
  return true;
}

// The policy read and checked against the interfaces: by --check as by
// the start, so that the two agree.
bool read_policy(relay_state& s, const options& o) {
  std::array<char, 768> why{};
  if (!load_policy(s, o.files, s.policy, s.keys, why, nullptr)) {
    // The default policy not there yet: where to start from.
    struct stat st {};
    const bool none = std::strcmp(o.files.config, relay_files{}.config) == 0 && stat(o.files.config, &st) != 0 &&
                      errno == ENOENT;
    say("%s%s", why.data(),
        none ? " (start from the example: cp " TAMBRISK_DOC_DIR "/relay.conf.example /etc/tambrisk-wol/relay.conf)"
             : "");
    return false;
  }
  if (!open_interfaces(s.interfaces, 0)) {
    say("listing the interfaces: %s", std::strerror(errno));
    return false;
  }
  if (!check_interfaces(s.policy, s.interfaces, o.files.config, warn_on_stderr, nullptr, why) ||
      !check_standin_setup(s.policy, o.files.config, warn_on_stderr, nullptr, why)) {
    say("%s", why.data());
    return false;
  }
  return true;
}

int print_policy(const relay_state& s) {
  std::array<char, 1 << 16> text{};
  const std::size_t n = format_policy(s.policy, text.data(), text.size());
  (void)std::fwrite(text.data(), 1, n, stdout);
  return std::fflush(stdout) == 0 ? 0 : 2;
}

// Started as root: the user it becomes, which must be an ordinary one
// that can still read the policy at a reload.
bool choose_user(const relay_state& s, const options& o, identity& who) {
  std::array<char, 512> shown{};
  if (!find_user(o.user, who)) {
    say("no user named %s (see -u)", escaped(o.user, shown));
    return false;
  }
  // Root with no capability can still write root's files through the
  // calls the filter leaves for reading the policy again.
  if (who.uid == 0) {
    say("-u %s: the relay does not run on as root; name an ordinary user (default nobody)",
        escaped(o.user, shown));
    return false;
  }
  if (!can_change_user()) {
    say("cannot become %s: CAP_SETUID and CAP_SETGID are not in its capability set, and the relay does not "
        "run on as root; start it as an ordinary user given cap_net_raw,cap_net_bind_service",
        escaped(o.user, shown));
    return false;
  }
  // A policy only root may read cannot be read again at SIGHUP.
  struct stat st {};
  if (stat(o.files.config, &st) == 0 && st.st_uid != who.uid && (st.st_mode & S_IROTH) == 0 &&
      !(st.st_gid == who.gid && (st.st_mode & S_IRGRP) != 0)) {
    std::array<char, 700> note{};
    (void)std::snprintf(note.data(), note.size(),
                        "warning: %s cannot be read by %s: a reload (SIGHUP) will fail; make it readable "
                        "(mode 0644) or owned by that user",
                        escaped(o.files.config, shown), o.user);
    log_note(s.log, note.data());
  }
  return true;
}

// The signals as a descriptor, the listen sockets (unless passed), the
// packet socket frames leave by, and the one that hears the stand-in
// interfaces (opened in every case, hearing nothing while no target
// stands in, so that a reload that adds the first stand-in starts it).
bool open_sockets(relay_state& s, const options& o) {
  std::array<char, 512> shown{};
  s.signals = signal_descriptor({SIGHUP, SIGUSR1, SIGINT, SIGTERM});
  if (s.signals < 0) {
    say("signalfd: %s", std::strerror(errno));
    return false;
  }
  for (std::size_t i = 0; !s.passed && i < s.policy.listen_count && i < s.ingress.size(); ++i) {
    s.ingress[i] = open_ingress(s.policy.listens[i]);
    if (s.ingress[i] < 0) {
      const int error = errno;
      std::array<char, INET6_ADDRSTRLEN + 8> where{};
      (void)format_listen(s.policy.listens[i], where.data(), where.size());
      say("%s:%zu: listen %s: %s%s", escaped(o.files.config, shown), s.policy.listens[i].line, where.data(),
          std::strerror(error),
          error == EACCES && s.policy.listens[i].port < 1024 ? " (a port below 1024 needs CAP_NET_BIND_SERVICE)"
          : error == EADDRNOTAVAIL                          ? " (not an address of this machine)"
                                                             : "");
      return false;
    }
    s.ingress_count = i + 1;
  }
  s.egress = open_egress();
  if (s.egress < 0) {
    say("sending frames needs CAP_NET_RAW: %s", std::strerror(errno));
    return false;
  }
  const bool ring = open_standin_socket(s.standin.frames);
  // (Only for the groups of sleeping targets' IPv6 addresses: where the
  // host has no IPv6, none is joined, and the rest works as before.)
  s.standin.groups_fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  standin_adopt(s.standin.table, s.policy, monotonic_ms());
  if (std::array<char, 512> why{}; !open_register_sockets(s, why)) {
    say("%s", why.data());
    return false;
  }
  if (!ring || !hear_interfaces(s.standin, lent_to_standin(s), monotonic_ms())) {
    say("hearing the stand-in interfaces: %s", std::strerror(errno));
    return false;
  }
  return true;
}

// No privilege, no file but the policy, the keys and the files it keeps,
// a filter on system calls; as `who` when started as root.
bool confine_relay(const identity* who) {
  // What the loop needs beyond the common calls: datagrams in, frames
  // out, the policy file opened again at SIGHUP, the stand-in socket's
  // filter and addresses changed with the policy, and the state and
  // metrics files written whole and renamed into place.
  static constexpr long kMore[] = {
#ifdef SYS_recvmsg
      SYS_recvmsg,
#endif
#ifdef SYS_setsockopt
      SYS_setsockopt,
#endif
#ifdef SYS_sendto
      SYS_sendto,
#endif
      // A registration's answer, from the address its update came to.
#ifdef SYS_sendmsg
      SYS_sendmsg,
#endif
#ifdef SYS_openat
      SYS_openat,
#endif
#ifdef SYS_open
      SYS_open,
#endif
      // musl sets close-on-exec again after open, for old kernels.
#ifdef SYS_fcntl
      SYS_fcntl,
#endif
      // A key file's mode and identity, looked at again at a reload: by
      // whichever call the C library makes of stat() here (musl: stat
      // on x86-64, statx where time is 64-bit on a 32-bit machine).
#ifdef SYS_stat
      SYS_stat,
#endif
#ifdef SYS_stat64
      SYS_stat64,
#endif
#ifdef SYS_fstatat64
      SYS_fstatat64,
#endif
#ifdef SYS_statx
      SYS_statx,
#endif
#ifdef SYS_fcntl64
      SYS_fcntl64,
#endif
#ifdef SYS_fchmod
      SYS_fchmod,
#endif
#ifdef SYS_rename
      SYS_rename,
#endif
#ifdef SYS_renameat
      SYS_renameat,
#endif
#ifdef SYS_renameat2
      SYS_renameat2,
#endif
#ifdef SYS_unlink
      SYS_unlink,
#endif
#ifdef SYS_unlinkat
      SYS_unlinkat,
#endif
      // The latest keyed request's time, written over in FILE.seen.
#ifdef SYS_pwrite64
      SYS_pwrite64,
#endif
#ifdef SYS_ftruncate
      SYS_ftruncate,
#endif
#ifdef SYS_ftruncate64
      SYS_ftruncate64,
#endif
      // What stands where a state or metrics file's new copy goes, and
      // whose it is: the relay writes only files it has just created
      // (FILE.new.PID.K).
#ifdef SYS_lstat
      SYS_lstat,
#endif
#ifdef SYS_lstat64
      SYS_lstat64,
#endif
#ifdef SYS_getpid
      SYS_getpid,
#endif
#ifdef SYS_geteuid
      SYS_geteuid,
#endif
#ifdef SYS_geteuid32
      SYS_geteuid32,
#endif
  };
#if TAMBRISK_SANITIZED
  // The leak checker stops the process with ptrace, which a process that
  // changed its user may not do: check now, not at exit.
  __lsan_do_leak_check();
#endif
  if (const char* step = confine(who, kMore); step != nullptr) {
    say("cannot confine itself (%s): %s", step, std::strerror(errno));
    return false;
  }
  return true;
}

void say_started(const relay_state& s) {
  std::array<char, 160> note{};
  const char* targets = s.policy.target_count == 1 ? "" : "s";
  const char* sockets = s.ingress_count == 1 ? "" : "s";
  if (s.passed)
    (void)std::snprintf(note.data(), note.size(),
                        "relaying for %zu target%s on %zu socket%s from the service manager "
                        "(the policy's listen lines are not used)",
                        s.policy.target_count, targets, s.ingress_count, sockets);
  else
    (void)std::snprintf(note.data(), note.size(), "relaying for %zu target%s on %zu listen address%s",
                        s.policy.target_count, targets, s.ingress_count, s.ingress_count == 1 ? "" : "es");
  log_note(s.log, note.data());
}

// The state file's lock, before the user changes (the runtime directory
// may be root's): a second relay with the same state file is refused.
bool hold_state(relay_state& s, const identity* who) {
  const long uid = who != nullptr ? static_cast<long>(who->uid) : -1;
  const long gid = who != nullptr ? static_cast<long>(who->gid) : -1;
  if (hold_state_files(s.files_out, uid, gid)) {
    // The keys' guard: a request dated at or before the latest one a run
    // before this took is refused (it may be that one), and no other;
    // with none known, one dated before this start.
    if (const std::int64_t seen = open_keys_seen(s.seen, s.files_out.lock >= 0 ? s.files_out.state : nullptr,
                                                 std::getenv("STATE_DIRECTORY"), uid, gid);
        seen >= 0)
      for (key_state& k : s.keys)
        k.loaded = seen + 1;
    // What the stand-in learnt before this start.
    load_learnt_file(s, std::getenv("STATE_DIRECTORY"), uid, monotonic_ms(), wall_seconds() * 1000);
    // Started by hand, with no runtime directory (the service's) and no
    // --state, a relay keeps no state: said once where it matters, so
    // that --status saying no relay runs is no surprise.
    const bool standin = stands_in(s.policy);
    struct stat dir {};
    if (standin && s.files_out.lock < 0 && s.files_out.state == kDefaultStateFile &&
        stat(kRuntimeDirectory, &dir) != 0 && errno == ENOENT)
      say("note: there is no %s (the service's runtime directory): this relay keeps no state, and "
          "tambrisk-wol-relay --status will not see it; give it --state FILE to read with --status --state FILE",
          kRuntimeDirectory);
    return true;
  }
  std::array<char, 512> shown{};
  // The default file held by another relay (the service, say, beside one
  // started by hand): this one keeps none, and says so.  A file named
  // with --state is refused.
  if (errno == EWOULDBLOCK && s.files_out.state == kDefaultStateFile) {
    say("warning: %s: another relay keeps its state there: this one keeps none (--status will not see it; "
        "give it --state FILE)",
        escaped(s.files_out.state, shown));
    return true;
  }
  if (errno == EWOULDBLOCK)
    say("%s: another relay keeps its state there (it holds %s.lock); give this one another --state",
        escaped(s.files_out.state, shown), shown.data());
  else
    say("%s.lock: %s", escaped(s.files_out.state, shown), std::strerror(errno));
  return false;
}

// Everything after the options: the policy, the sockets, confinement,
// then the loop until a signal ends it.
int relay(relay_state& s, const options& o) {
  s.log.json = o.json;
  s.files_out.state = o.state;
  s.files_out.metrics = o.metrics;
  if (!o.check && !take_passed_sockets(s))
    return 2;
  if (!read_policy(s, o))
    return 2;
  if (o.check) {
    check_learnt_ports(o.state, s.policy, o.files.config);
    return print_policy(s);
  }
  apply_rates(s);
  identity who;
  const bool root = geteuid() == 0;
  if (root && !choose_user(s, o, who))
    return 2;
  if (!open_sockets(s, o) || !hold_state(s, root ? &who : nullptr))
    return 2;
  s.files_out.writer = root ? o.user : nullptr;
  // The tables' hashing key: no client can aim its addresses at one slot.
  if (getrandom(&s.limits.hash_key, sizeof s.limits.hash_key, 0) != sizeof s.limits.hash_key)
    s.limits.hash_key = static_cast<std::uint64_t>(monotonic_ms());
  s.log.hash_key = s.limits.hash_key ^ 0x9e3779b97f4a7c15ULL;
  if (!confine_relay(root ? &who : nullptr))
    return 2;
  say_started(s);
  return serve(s, o.files);
}

}  // namespace
