// SPDX-License-Identifier: MIT
// tambrisk-wol-relay: carries wake-ups that the policy allows onto the
// segment where their target lives, one frame each.
//
//   tambrisk-wol-relay [-f FILE] [--check] [--json] [-u USER]

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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
#include "lib/signals.hpp"
#include "lib/std_descriptors.hpp"
#include "lib/text_escape.hpp"
#include "relay/egress_frame.hpp"
#include "relay/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/relay_log.hpp"
#include "relay/request.hpp"
#include "relay/sockets.hpp"

namespace {

constexpr char kName[] = "tambrisk-wol-relay";
constexpr std::size_t kMaxFile = 1 << 16;     // a policy file
constexpr std::size_t kMaxEthers = 1 << 20;   // /etc/ethers
constexpr std::size_t kMaxListens = 16;

struct options {
  const char* config = "/etc/tambrisk-wol/relay.conf";
  const char* ethers = "/etc/ethers";
  const char* user = "nobody";
  bool check = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Everything the relay holds, in one allocation made at the start:
// memory does not grow afterwards.
struct relay_state {
  relay_policy policy;
  relay_policy candidate;  // a reload is read here, then taken whole
  rate_limiter limits;
  relay_log log;
  interface_table interfaces;
  std::array<char, kMaxFile> file{};
  std::array<char, kMaxEthers> ethers{};
  std::array<int, kMaxListens> ingress{};
  std::size_t ingress_count = 0;
  bool passed = false;  // the sockets came from a service manager
  int egress = -1;
  int signals = -1;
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
    "      --json         log lines as JSON objects\n"
    "  -u, --user NAME    the user to become when started as root (default nobody)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "SIGHUP reads the policy again (a faulty one is reported, the old one kept);\n"
    "SIGUSR1 logs the counters; SIGINT and SIGTERM log them and end it.\n"
    "Exit status: 0 at a signal or when the check passes, 2 for a usage error,\n"
    "a faulty policy or a socket that cannot be opened.\n";

bool parse_options(int argc, char* argv[], options& o) {
  enum { kEthers = 256, kCheck, kJson, kVersion };
  static constexpr option kLong[] = {
      {"config", required_argument, nullptr, 'f'}, {"ethers", required_argument, nullptr, kEthers},
      {"check", no_argument, nullptr, kCheck},     {"json", no_argument, nullptr, kJson},
      {"user", required_argument, nullptr, 'u'},   {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "f:u:h", kLong, nullptr);
    if (c == -1)
      break;
    switch (c) {
      case 'f':
        o.config = optarg;
        break;
      case kEthers:
        o.ethers = optarg;
        break;
      case kCheck:
        o.check = true;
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

// Reads a whole file into `out`; returns its length, or -1 with errno
// set (EFBIG when it does not fit).
long read_file(const char* path, std::span<char> out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return -1;
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      const int saved = errno;
      (void)close(fd);
      errno = saved;
      return n < 0 ? -1 : static_cast<long>(have);
    }
    have += static_cast<std::size_t>(n);
    if (have == out.size()) {
      (void)close(fd);
      errno = EFBIG;
      return -1;
    }
  }
}

// Reads and checks the policy into `into`; says what is wrong when it
// cannot.  Writes the message into `why` for a reload to log.
bool load_policy(relay_state& s, const options& o, relay_policy& into, std::span<char> why) {
  std::array<char, 512> shown{};
  const long n = read_file(o.config, s.file);
  if (n < 0) {
    (void)std::snprintf(why.data(), why.size(), "%s: %s", escaped(o.config, shown),
                        errno == EFBIG ? "larger than 65535 octets" : std::strerror(errno));
    return false;
  }
  // /etc/ethers is optional: without it, targets are given by address.
  long ethers = read_file(o.ethers, s.ethers);
  if (ethers < 0)
    ethers = 0;
  config_error error;
  if (!parse_policy({s.file.data(), static_cast<std::size_t>(n)},
                    {s.ethers.data(), static_cast<std::size_t>(ethers)}, into, error)) {
    if (error.line != 0)
      (void)std::snprintf(why.data(), why.size(), "%s:%zu: %s", escaped(o.config, shown), error.line,
                          error.cause.data());
    else
      (void)std::snprintf(why.data(), why.size(), "%s: %s", escaped(o.config, shown), error.cause.data());
    return false;
  }
  return true;
}

std::int64_t now_ms() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void take_rates(relay_state& s) {
  s.limits.per_source = s.policy.per_source;
  s.limits.per_target = s.policy.per_target;
  s.limits.global = s.policy.global;
}

const interface_entry* interface_named(const interface_table& t, const char* name) {
  for (std::size_t i = 0; i < t.count; ++i)
    if (std::strcmp(t.entries[i].name.data(), name) == 0)
      return &t.entries[i];
  return nullptr;
}

// Whether `index` is the interface of a segment the relay serves.
bool serves(const relay_state& s, int index) {
  const interface_entry* e = find_interface(s.interfaces, index);
  if (e == nullptr)
    return false;
  for (std::size_t i = 0; i < s.policy.target_count; ++i)
    if (std::strcmp(s.policy.targets[i].interface.data(), e->name.data()) == 0)
      return true;
  return false;
}

// One datagram: a decision, a line, and at most one frame.
void handle(relay_state& s, std::span<const std::uint8_t> payload, const arrival& a) {
  const std::int64_t now = now_ms();
  const std::optional<wake_request> r = a.truncated ? std::nullopt : parse_request(payload);
  if (!r) {
    log_decision(s.log, outcome::malformed, a, nullptr, nullptr, now);
    return;
  }
  // Where a datagram came in decides the checks below.  Without the
  // packet information (one that waited in a socket handed over before
  // the relay asked for it) they cannot be made: it is not relayed.
  if (a.interface == 0) {
    log_decision(s.log, outcome::unknown_arrival, a, &r->target, nullptr, now);
    return;
  }
  // Never again what a relay sent (from 0.0.0.0), nor a broadcast heard
  // on a segment this relay serves: two relays on one segment would
  // otherwise pass each other's frames back and forth.
  static constexpr source_key kUnspecifiedV4 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  if (a.source == kUnspecifiedV4 || a.source == source_key{} ||
      (broadcast_address(a.to) && serves(s, a.interface))) {
    log_decision(s.log, outcome::looped, a, &r->target, nullptr, now);
    return;
  }
  const relay_target* t = nullptr;
  const decision d = decide(s.policy, a.source, *r, t);
  if (d != decision::relayed) {
    const outcome o = d == decision::unknown_target  ? outcome::unknown_target
                      : d == decision::denied_source ? outcome::denied_source
                                                     : outcome::bad_password;
    log_decision(s.log, o, a, &r->target, t != nullptr ? t->interface.data() : nullptr, now);
    return;
  }
  const interface_entry* out = interface_named(s.interfaces, t->interface.data());
  if (out == nullptr) {
    log_decision(s.log, outcome::no_interface, a, &r->target, t->interface.data(), now);
    return;
  }
  if (out->index == a.interface) {
    log_decision(s.log, outcome::same_interface, a, &r->target, t->interface.data(), now);
    return;
  }
  if (take_tokens(s.limits, a.source, r->target, now) != limit_verdict::pass) {
    log_decision(s.log, outcome::rate_limited, a, &r->target, t->interface.data(), now);
    return;
  }
  std::array<std::uint8_t, kMaxEgressFrame> frame{};
  const mac_address source = out->has_mac ? out->mac : mac_address{};
  const std::size_t n = build_egress_frame(frame, t->egress, t->mac, {t->password.data(), t->password_length},
                                           source);
  const mac_address to = t->egress.unicast ? t->mac : mac_address{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const bool sent = emit(s.egress, out->index, to, {frame.data(), n});
  log_decision(s.log, sent ? outcome::relayed : outcome::send_failed, a, &r->target, t->interface.data(), now);
}

// SIGHUP: the policy read again; taken whole when it is sound, else
// the old one stays and the fault is logged.
void reload(relay_state& s, const options& o) {
  std::array<char, 768> why{};
  if (!load_policy(s, o, s.candidate, why)) {
    std::array<char, 900> note{};
    (void)std::snprintf(note.data(), note.size(), "reload failed: %s; the previous policy stays", why.data());
    log_note(s.log, note.data());
    return;
  }
  bool same_listens = s.candidate.listen_count == s.policy.listen_count;
  for (std::size_t i = 0; same_listens && i < s.policy.listen_count; ++i) {
    const listen_address& a = s.candidate.listens[i];
    const listen_address& b = s.policy.listens[i];
    same_listens = a.address == b.address && a.v6 == b.v6 && a.port == b.port;
  }
  s.policy = s.candidate;
  take_rates(s);
  std::array<char, 128> note{};
  (void)std::snprintf(note.data(), note.size(), "reloaded: %zu targets%s", s.policy.target_count,
                      same_listens || s.passed ? "" : " (listen addresses change at a restart)");
  log_note(s.log, note.data());
}

int relay(relay_state& s, const options& o);

}  // namespace

int main(int argc, char* argv[]) {
  if (!open_standard_descriptors())
    return 2;
  options o;
  if (!parse_options(argc, argv, o))
    return 2;
  if (o.help) {
    (void)std::fwrite(kHelp, 1, sizeof kHelp - 1, stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (o.version) {
    (void)std::printf("%s %s\n", kName, TAMBRISK_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }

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

// Everything after the options: the policy, the sockets, confinement,
// then the loop until a signal ends it.
int relay(relay_state& s, const options& o) {
  s.log.json = o.json;
  std::array<char, 768> why{};
  if (!load_policy(s, o, s.policy, why)) {
    say("%s", why.data());
    return 2;
  }
  if (o.check) {
    std::array<char, 1 << 16> text{};
    const std::size_t n = format_policy(s.policy, text.data(), text.size());
    (void)std::fwrite(text.data(), 1, n, stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  take_rates(s);

  std::array<char, 512> shown{};
  identity who;
  const bool root = geteuid() == 0;
  if (root && !find_user(o.user, who)) {
    say("no user named %s (see -u)", escaped(o.user, shown));
    return 2;
  }
  s.signals = signal_descriptor({SIGHUP, SIGUSR1, SIGINT, SIGTERM});
  if (s.signals < 0) {
    say("signalfd: %s", std::strerror(errno));
    return 2;
  }
  // Sockets a service manager opened (systemd's socket activation) take
  // the place of the listen lines: no privilege is needed to bind them.
  const int passed = passed_ingress(s.ingress);
  if (passed < 0) {
    say("sockets from the service manager: %s", std::strerror(errno));
    return 2;
  }
  s.ingress_count = static_cast<std::size_t>(passed);
  s.passed = passed > 0;
  for (std::size_t i = 0; !s.passed && i < s.policy.listen_count && i < s.ingress.size(); ++i) {
    s.ingress[i] = open_ingress(s.policy.listens[i]);
    if (s.ingress[i] < 0) {
      const int error = errno;
      std::array<char, INET6_ADDRSTRLEN + 8> where{};
      (void)format_listen(s.policy.listens[i], where.data(), where.size());
      say("listen %s: %s%s", where.data(), std::strerror(error),
          error == EACCES && s.policy.listens[i].port < 1024 ? " (a port below 1024 needs CAP_NET_BIND_SERVICE)" : "");
      return 2;
    }
    s.ingress_count = i + 1;
  }
  s.egress = open_egress();
  if (s.egress < 0) {
    say("sending frames needs CAP_NET_RAW: %s", std::strerror(errno));
    return 2;
  }
  if (!open_interfaces(s.interfaces, 0)) {
    say("listing the interfaces: %s", std::strerror(errno));
    return 2;
  }
  // The rate table's hashing key: no client can aim its addresses at
  // one slot.
  if (getrandom(&s.limits.hash_key, sizeof s.limits.hash_key, 0) != sizeof s.limits.hash_key)
    s.limits.hash_key = static_cast<std::uint64_t>(now_ms());

  // What the loop needs beyond the common calls: datagrams in, frames
  // out, and the policy file opened again at SIGHUP.
  static constexpr long kMore[] = {
#ifdef SYS_recvmsg
      SYS_recvmsg,
#endif
#ifdef SYS_sendto
      SYS_sendto,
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
#ifdef SYS_fcntl64
      SYS_fcntl64,
#endif
  };
#if TAMBRISK_SANITIZED
  // The leak checker stops the process with ptrace, which a process that
  // changed its user may not do: check now, not at exit.
  __lsan_do_leak_check();
#endif
  if (const char* step = confine(root ? &who : nullptr, kMore); step != nullptr) {
    say("cannot confine itself (%s): %s", step, std::strerror(errno));
    return 2;
  }
  std::array<char, 160> note{};
  (void)std::snprintf(note.data(), note.size(),
                      s.passed ? "relaying for %zu targets on %zu sockets from the service manager "
                                 "(the policy's listen lines are not used)"
                               : "relaying for %zu targets on %zu listen addresses",
                      s.policy.target_count, s.ingress_count);
  log_note(s.log, note.data());

  std::array<std::uint8_t, 2048> payload{};
  for (;;) {
    std::array<pollfd, kMaxListens + 2> fds{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.ingress_count; ++i)
      fds[n++] = {s.ingress[i], POLLIN, 0};
    fds[n++] = {s.signals, POLLIN, 0};
    fds[n++] = {s.interfaces.netlink_fd, POLLIN, 0};
    const int ready = poll(fds.data(), n, 1000);
    if (ready < 0 && errno != EINTR) {
      say("poll: %s", std::strerror(errno));
      return 2;
    }
    if ((fds[n - 1].revents & POLLIN) != 0)
      follow_interfaces(s.interfaces);
    for (std::size_t i = 0; i < s.ingress_count; ++i) {
      // A bounded number each round, so that one flooded socket
      // cannot starve the others or the signals.
      arrival a;
      for (int k = 0; k < 64 && (fds[i].revents & POLLIN) != 0 && receive(fds[i].fd, payload, a); ++k)
        handle(s, {payload.data(), a.length}, a);
    }
    if ((fds[n - 2].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      while (read(s.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP) {
          reload(s, o);
        } else if (info.ssi_signo == SIGUSR1) {
          log_counters(s.log);
        } else {
          log_counters(s.log);
          return 0;
        }
      }
    }
    log_summary(s.log, now_ms());
  }
}

}  // namespace
