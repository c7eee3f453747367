// SPDX-License-Identifier: MIT
// tambrisk-wol-up: wakes machines and waits until they answer.
//
//   tambrisk-wol-up [OPTION]... TARGET...

#include <fcntl.h>
#include <getopt.h>
#include <net/if.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#if TAMBRISK_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

#include "lib/authenticator.hpp"
#include "lib/confine.hpp"
#include "lib/messages.hpp"
#include "lib/read_file.hpp"
#include "lib/signals.hpp"
#include "lib/std_descriptors.hpp"
#include "lib/text_escape.hpp"
#include "up/link_probe.hpp"
#include "up/local_segment.hpp"
#include "up/probes.hpp"
#include "up/targets.hpp"
#include "up/up_loop.hpp"
#include "up/wake_send.hpp"

namespace {

constexpr char kName[] = "tambrisk-wol-up";
constexpr std::size_t kMaxTargets = 1024;
constexpr std::size_t kMaxFile = 1 << 20;

struct options {
  std::uint16_t port = 0;
  double timeout = 90;
  double interval = 2;
  double stagger = 0;
  bool force = false;
  const char* to = nullptr;
  const char* interface = nullptr;
  const char* password = nullptr;
  const char* key = nullptr;
  const char* file = nullptr;
  const char* ethers = "/etc/ethers";
  bool ethers_given = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Everything it holds, allocated once at the start.
struct up_state_all {
  std::array<up_target, kMaxTargets> targets{};
  std::array<target_run, kMaxTargets> runs{};
  std::array<int, kMaxTargets> segment_of{};
  std::array<local_road, kMaxTargets> local_of{};
  link_probes links;
  std::size_t count = 0;
  std::array<char, kMaxFile + 1> ethers{};
  std::array<char, kMaxFile + 1> file{};
  // Standard output's buffer, given before confinement: a C library
  // that makes its own asks the terminal first, a call the filter ends.
  std::array<char, 4096> out_buffer{};
};

template <typename... Args>
void say(const char* format, Args... args) {
  say_as(kName, format, args...);
}

constexpr char kHelp[] =
    "Usage: tambrisk-wol-up [OPTION]... TARGET...\n"
    "Wake machines and wait until they answer.  A TARGET is MAC@HOST, a name in\n"
    "/etc/ethers (probed at that name's address), or NAME@HOST; a HOST is a name,\n"
    "an IPv4 address or an IPv6 one (2001:db8::9, [2001:db8::9], fe80::9%IF).\n"
    "\n"
    "  -p, --port N          up when a TCP connection to port N is accepted\n"
    "                        (default: when it answers an ICMP echo)\n"
    "  -t, --timeout SECONDS give up on a machine after this long (default 90)\n"
    "      --interval SECONDS between wake-ups after the first three (default 2)\n"
    "      --stagger SECONDS between one machine's start and the next's (default 0)\n"
    "      --force           wake even a machine that already answers\n"
    "      --to ADDR[:PORT]  send the wake-ups there, [IPv6]:PORT for IPv6 (default\n"
    "                        the machine's segment's broadcast, or ff02::1 there\n"
    "                        when it has no IPv4; else 255.255.255.255; ports 9, 7)\n"
    "  -i, --interface IF    leave by this interface\n"
    "      --password HEX    a SecureOn password, aa:bb:cc:dd or aa:bb:cc:dd:ee:ff\n"
    "      --key FILE        make keyed requests with this key (for a relay)\n"
    "  -f, --file FILE       targets from FILE (- for standard input), one a line\n"
    "                        (TARGET [PORT]); at most 1024 targets in all\n"
    "      --ethers FILE     names for targets (default /etc/ethers)\n"
    "      --json            one JSON object per event\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every machine is up, 1 when any is not, 2 for a usage\n"
    "or set-up error.\n";

bool parse_seconds(const char* text, double low, double high, double& out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high))
    return false;
  out = v;
  return true;
}

bool parse_options(int argc, char* argv[], options& o) {
  enum { kInterval = 256, kStagger, kForce, kTo, kPassword, kKey, kEthers, kJson, kVersion };
  static constexpr option kLong[] = {
      {"port", required_argument, nullptr, 'p'},      {"timeout", required_argument, nullptr, 't'},
      {"interval", required_argument, nullptr, kInterval}, {"stagger", required_argument, nullptr, kStagger},
      {"force", no_argument, nullptr, kForce},         {"to", required_argument, nullptr, kTo},
      {"interface", required_argument, nullptr, 'i'}, {"password", required_argument, nullptr, kPassword},
      {"key", required_argument, nullptr, kKey},       {"file", required_argument, nullptr, 'f'},
      {"ethers", required_argument, nullptr, kEthers}, {"json", no_argument, nullptr, kJson},
      {"help", no_argument, nullptr, 'h'},             {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  std::array<char, 256> shown{};
  for (;;) {
    const int c = getopt_long(argc, argv, "p:t:i:f:h", kLong, nullptr);
    if (c == -1)
      break;
    double v = 0;
    switch (c) {
      case 'p':
        if (!parse_seconds(optarg, 1, 65535, v) || v != static_cast<double>(static_cast<int>(v))) {
          say("--port %s: a port from 1 to 65535", escaped(optarg, shown));
          return false;
        }
        o.port = static_cast<std::uint16_t>(v);
        break;
      case 't':
        if (!parse_seconds(optarg, 0.1, 86400, o.timeout)) {
          say("--timeout %s: seconds, from 0.1 to 86400", escaped(optarg, shown));
          return false;
        }
        break;
      case kInterval:
        if (!parse_seconds(optarg, 0.1, 3600, o.interval)) {
          say("--interval %s: seconds, from 0.1 to 3600", escaped(optarg, shown));
          return false;
        }
        break;
      case kStagger:
        if (!parse_seconds(optarg, 0, 60, o.stagger)) {
          say("--stagger %s: seconds, from 0 to 60", escaped(optarg, shown));
          return false;
        }
        break;
      case kForce:
        o.force = true;
        break;
      case kTo:
        o.to = optarg;
        break;
      case 'i':
        o.interface = optarg;
        break;
      case kPassword:
        o.password = optarg;
        break;
      case kKey:
        o.key = optarg;
        break;
      case 'f':
        o.file = optarg;
        break;
      case kEthers:
        o.ethers = optarg;
        o.ethers_given = true;
        break;
      case kJson:
        o.json = true;
        break;
      case 'h':
        o.help = true;
        return true;
      case kVersion:
        o.version = true;
        return true;
      default:
        say_option_error(kName, argc, argv, "ptif");
        return false;
    }
  }
  return true;
}

// A target given twice (the same card at the same address) is one: the
// later ones are dropped, with a warning.
void drop_repeated_targets(up_state_all& s) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.count; ++i) {
    bool seen = false;
    for (std::size_t k = 0; k < kept && !seen; ++k)
      seen = s.targets[k].mac == s.targets[i].mac && same_address(s.targets[k], s.targets[i]);
    if (seen) {
      std::array<char, 4 * 64 + 1> name{};
      say("warning: %s@%s given more than once: woken and counted once", escaped(s.targets[i].name.data(), name),
          s.targets[i].address_text.data());
      continue;
    }
    s.targets[kept++] = s.targets[i];
  }
  s.count = kept;
}

// Whether an interface has an IPv4 address.
bool has_ipv4(const ifaddrs* all, const char* interface) {
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET && std::strcmp(i->ifa_name, interface) == 0)
      return true;
  return false;
}

// Where a target's wake-ups go on the default road: its segment's
// broadcast (no -i), or ff02::1 on an interface without IPv4 (its
// segment's, or -i's).
local_road local_road_of(const ifaddrs* all, const up_target& t, const options& o) {
  local_road road;
  if (o.to != nullptr)
    return road;
  if (o.interface != nullptr) {
    if (!has_ipv4(all, o.interface))
      road.all_nodes = if_nametoindex(o.interface);
    return road;
  }
  local_segment segment;
  local_segment6 segment6;
  if (t.family == AF_INET && find_local_segment(all, t.address, nullptr, segment))
    road.broadcast = segment.broadcast;
  if (t.family == AF_INET6 && find_local_segment6(all, t.address6, t.scope, nullptr, segment6)) {
    road.broadcast = segment6.broadcast;
    road.all_nodes = segment6.broadcast.s_addr == 0 ? segment6.ifindex : 0;
  }
  return road;
}

// Refuses a target whose address is this host's own (its probes would
// see this host answer), and finds for each where its wake-ups go on
// the default road.
bool find_roads(up_state_all& s, const options& o) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) {
    say("getifaddrs: %s", std::strerror(errno));
    return false;
  }
  bool ok = true;
  for (std::size_t i = 0; i < s.count && ok; ++i) {
    const up_target& t = s.targets[i];
    if (t.family == AF_INET ? is_own_address(all, t.address) : is_own_address6(all, t.address6)) {
      std::array<char, 4 * 64 + 1> name{};
      say("%s: %s is this host's own address, where only this host answers: give the machine's (MAC@ADDRESS)",
          escaped(t.name.data(), name), t.address_text.data());
      ok = false;
    }
    s.local_of[i] = local_road_of(all, t, o);
    if (s.local_of[i].all_nodes != 0 && if_indextoname(s.local_of[i].all_nodes, s.local_of[i].interface.data()) == nullptr)
      s.local_of[i].interface[0] = '\0';
  }
  freeifaddrs(all);
  return ok;
}

int up(up_state_all& s, const options& o, int argc, char* argv[]);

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
  void* memory = std::calloc(1, sizeof(up_state_all));
  if (memory == nullptr) {
    say("%s", "no memory");
    return 2;
  }
  up_state_all* state = new (memory) up_state_all;
  const int status = up(*state, o, argc, argv);
  state->~up_state_all();
  std::free(memory);
  return status;
}

namespace {

// After the options: the targets, the key, the sockets, confinement,
// then the loop.
int up(up_state_all& s, const options& o, int argc, char* argv[]) {
  std::array<char, 1024> why{};
  std::array<char, 512> shown{};
  long ethers = read_whole_file(o.ethers, s.ethers);
  if (ethers < 0) {
    if (errno != ENOENT || o.ethers_given) {
      say("%s: %s", escaped(o.ethers, shown), errno == EFBIG ? "larger than 1 MiB" : std::strerror(errno));
      return 2;
    }
    ethers = 0;
  }
  const std::string_view ethers_text{s.ethers.data(), static_cast<std::size_t>(ethers)};
  for (int i = optind; i < argc; ++i) {
    if (s.count == s.targets.size()) {
      say("more than %zu targets", s.targets.size());
      return 2;
    }
    if (!read_target(argv[i], ethers_text, o.ethers, s.targets[s.count], why)) {
      say("%s", why.data());
      return 2;
    }
    ++s.count;
  }
  if (o.file != nullptr) {
    // "-": standard input, named as grep names it.
    const bool standard_input = std::strcmp(o.file, "-") == 0;
    const char* file_name = standard_input ? "(standard input)" : o.file;
    const long n = standard_input ? read_whole_descriptor(STDIN_FILENO, s.file) : read_whole_file(o.file, s.file);
    if (n < 0) {
      say("%s: %s", escaped(file_name, shown), errno == EFBIG ? "larger than 1 MiB" : std::strerror(errno));
      return 2;
    }
    const long count = read_target_file({s.file.data(), static_cast<std::size_t>(n)}, file_name, ethers_text,
                                        o.ethers, s.targets, s.count, why);
    if (count < 0) {
      say("%s", why.data());
      return 2;
    }
    s.count = static_cast<std::size_t>(count);
  }
  if (s.count == 0) {
    say("%s", "no target (see --help)");
    return 2;
  }
  drop_repeated_targets(s);
  if (!find_roads(s, o))
    return 2;
  std::array<std::uint8_t, 6> password{};
  std::size_t password_length = 0;
  if (o.password != nullptr && (password_length = parse_password(o.password, password)) == 0) {
    say("--password %s: four or six octets, as aa:bb:cc:dd or aa:bb:cc:dd:ee:ff", escaped(o.password, shown));
    return 2;
  }
  wake_key key;
  if (o.key != nullptr) {
    std::array<char, kMaxFile + 1>& octets = s.file;
    const key_file_read r = read_key_file(o.key, octets, true);
    if (r.fault == key_file_fault::open_to_others) {
      say("--key %s: readable or writable by others (mode %04o): chmod 600 %s", escaped(o.key, shown), r.mode,
          shown.data());
      return 2;
    }
    if (r.fault == key_file_fault::foreign_owner) {
      say("--key %s: owned by uid %u, neither root nor this user: chown %u %s", escaped(o.key, shown), r.owner,
          static_cast<unsigned>(geteuid()), shown.data());
      return 2;
    }
    if (r.fault != key_file_fault::none) {
      say("--key %s: %s", escaped(o.key, shown),
          r.fault == key_file_fault::too_long    ? "more than 128 octets: not a key file"
          : r.fault == key_file_fault::too_short ? "fewer than 32 octets: not a key (tambrisk-wol-relay --new-key FILE makes one)"
                                                 : std::strerror(r.error));
      return 2;
    }
    const std::span<const std::uint8_t> secret{reinterpret_cast<const std::uint8_t*>(octets.data()), r.length};
    key.id = key_id(secret);
    key.id_text = key_id_text(key.id);
    prepare_mac_key(key.key, secret);
    key.set = true;
    explicit_bzero(octets.data(), octets.size());
  }

  // The probes: TCP where a port is given (no privilege), else ICMP,
  // and on this machine's own segments (with CAP_NET_RAW) ARP and the
  // card's own frames as well.  A user who can have neither ICMP nor a
  // packet socket for a target without a port is told what to do.
  open_link_probes({s.targets.data(), s.count}, o.port, o.interface, s.links, s.segment_of);
  // (A filter the kernel refuses costs every frame on the segment a
  // read: said, once a socket, for a busy segment's sake.)
  for (std::size_t k = 0; k < s.links.count; ++k)
    if (const link_segment& l = s.links.segments[k]; l.filter_error != 0)
      say("warning: the kernel took no filter for the link probe on %s (%s%s): every frame there is read",
          escaped(l.name.data(), shown), std::strerror(l.filter_error),
          l.filter_error == ENOMEM ? ": net.core.optmem_max" : "");
  // An echo socket for each family that a target without a port has;
  // a user who can have neither it nor a packet socket for one is told
  // what to do.
  std::array<icmp_prober, 2> icmp{};
  for (std::size_t f = 0; f < icmp.size(); ++f) {
    const int family = f == 0 ? AF_INET : AF_INET6;
    bool need = false;
    bool only = false;  // a target that nothing but ICMP can see
    for (std::size_t i = 0; i < s.count; ++i)
      if (s.targets[i].port == 0 && o.port == 0 && s.targets[i].family == family) {
        need = true;
        only |= s.segment_of[i] < 0;
      }
    if (need && !open_icmp(icmp[f], family) && only) {
      say("%s", "no way to see a machine answer: this user may not open a ping socket "
                "(net.ipv4.ping_group_range) and a raw one needs CAP_NET_RAW; probe a TCP port the "
                "machine listens on with --port N, or open ping sockets to this user's group "
                "(sysctl net.ipv4.ping_group_range)");
      return 2;
    }
  }
  wake_road road;
  if (!open_wake_road(road, o.to, o.interface, why)) {
    say("%s", why.data());
    return 2;
  }
  road.local_of = {s.local_of.data(), s.count};
  const int signal_fd = signal_descriptor({SIGINT, SIGTERM});
  if (signal_fd < 0) {
    say("signalfd: %s", std::strerror(errno));
    return 2;
  }
  // A lab's worth of connections at once.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
  up_settings settings;
  settings.timeout_ms = static_cast<std::int64_t>(o.timeout * 1000);
  // The look before the first wake-up takes a second, or half of a
  // shorter timeout: a wake-up goes however short the wait.
  settings.first_answer_ms = std::min<std::int64_t>(settings.first_answer_ms, settings.timeout_ms / 2);
  settings.interval_ms = static_cast<std::int64_t>(o.interval * 1000);
  settings.stagger_ms = static_cast<std::int64_t>(o.stagger * 1000);
  settings.force = o.force;
  settings.port = o.port;
  settings.password = {password.data(), password_length};
  settings.key = key.set ? &key : nullptr;
  settings.report.json = o.json;
  settings.report.live = o.json                           ? nullptr
                         : isatty(STDOUT_FILENO) == 1     ? stdout
                         : isatty(STDERR_FILENO) == 1     ? stderr
                                                          : nullptr;
  settings.report.timeout_ms = settings.timeout_ms;
  settings.report.signal_fd = signal_fd;
  settings.signal_fd = signal_fd;

  // Nothing more is opened but the TCP probes' sockets: every privilege
  // goes now (root becomes nobody), and the system calls are those of
  // the loop.
  static constexpr long kMore[] = {
#ifdef SYS_socket
      SYS_socket,
#endif
#ifdef SYS_connect
      SYS_connect,
#endif
#ifdef SYS_sendto
      SYS_sendto,
#endif
#ifdef SYS_recvfrom
      SYS_recvfrom,
#endif
#ifdef SYS_getrandom
      SYS_getrandom,
#endif
  };
  if (setvbuf(stdout, s.out_buffer.data(), _IOFBF, s.out_buffer.size()) != 0) {
    say("%s", "standard output: cannot set its buffer");
    return 2;
  }
  // (In the JSON stream too, for a script that reads no standard error.)
  for (std::size_t k = 0; o.json && k < s.links.count; ++k)
    if (const link_segment& l = s.links.segments[k];
        l.filter_error != 0 && !report_filter_warning(settings.report, l.name.data(), l.filter_error))
      return 2;
  identity who;
  const bool root = geteuid() == 0;
  if (root && !find_user("nobody", who)) {
    say("%s", "no user named nobody to become");
    return 2;
  }
  // Root that may not change its user (a container's reduced set) stays
  // root with nothing else, as the listener does.
  if (root && !can_change_user())
    who = identity{0, 0};
#if TAMBRISK_SANITIZED
  // The leak checker stops the process with ptrace, which a process that
  // changed its user may not do: check now, not at exit.
  __lsan_do_leak_check();
#endif
  if (const char* step = confine(root ? &who : nullptr, kMore); step != nullptr) {
    say("cannot confine itself (%s): %s", step, std::strerror(errno));
    return 2;
  }
  up_probes probes;
  probes.icmp = icmp[0].fd >= 0 ? &icmp[0] : nullptr;
  probes.icmp6 = icmp[1].fd >= 0 ? &icmp[1] : nullptr;
  probes.links = s.links.count > 0 ? &s.links : nullptr;
  probes.segment_of = {s.segment_of.data(), s.count};
  const up_result result = run_up({s.targets.data(), s.count}, {s.runs.data(), s.count}, settings, probes, road);
  if (result.output_failed && !result.interrupted)
    return 2;
  return result.down == 0 ? 0 : 1;
}

}  // namespace
