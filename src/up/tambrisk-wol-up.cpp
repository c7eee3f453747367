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
#include "lib/opening.hpp"
#include "lib/read_file.hpp"
#include "lib/signals.hpp"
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

// An option's seconds, from `low` to `high`; false after saying so.
bool read_seconds(const char* option, const char* text, double low, double high, double& out) {
  if (parse_seconds(text, low, high, out))
    return true;
  std::array<char, 256> shown{};
  say("%s %s: seconds, from %g to %g", option, escaped(text, shown), low, high);
  return false;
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
        if (!read_seconds("--timeout", optarg, 0.1, 86400, o.timeout))
          return false;
        break;
      case kInterval:
        if (!read_seconds("--interval", optarg, 0.1, 3600, o.interval))
          return false;
        break;
      case kStagger:
        if (!read_seconds("--stagger", optarg, 0, 60, o.stagger))
          return false;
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

// The ethers file read whole, for the targets' names; the default one
// missing is an empty one.
bool read_ethers(up_state_all& s, const options& o, std::string_view& text) {
  long n = read_whole_file(o.ethers, s.ethers);
  if (n < 0) {
    if (errno != ENOENT || o.ethers_given) {
      std::array<char, 512> shown{};
      say("%s: %s", escaped(o.ethers, shown), errno == EFBIG ? "larger than 1 MiB" : std::strerror(errno));
      return false;
    }
    n = 0;
  }
  text = {s.ethers.data(), static_cast<std::size_t>(n)};
  return true;
}

// The targets named on the command line.
bool read_word_targets(up_state_all& s, const options& o, std::string_view ethers, int argc, char* argv[]) {
  std::array<char, 1024> why{};
  for (int i = optind; i < argc; ++i) {
    if (s.count == s.targets.size()) {
      say("more than %zu targets", s.targets.size());
      return false;
    }
    if (!read_target(argv[i], ethers, o.ethers, s.targets[s.count], why)) {
      say("%s", why.data());
      return false;
    }
    ++s.count;
  }
  return true;
}

// The targets of -f's file, after those named.
bool read_file_targets(up_state_all& s, const options& o, std::string_view ethers) {
  std::array<char, 1024> why{};
  // "-": standard input, named as grep names it.
  const bool standard_input = std::strcmp(o.file, "-") == 0;
  const char* file_name = standard_input ? "(standard input)" : o.file;
  const long n = standard_input ? read_whole_descriptor(STDIN_FILENO, s.file) : read_whole_file(o.file, s.file);
  if (n < 0) {
    std::array<char, 512> shown{};
    say("%s: %s", escaped(file_name, shown), errno == EFBIG ? "larger than 1 MiB" : std::strerror(errno));
    return false;
  }
  const long count = read_target_file({s.file.data(), static_cast<std::size_t>(n)}, file_name, ethers, o.ethers,
                                      s.targets, s.count, why);
  if (count < 0) {
    say("%s", why.data());
    return false;
  }
  s.count = static_cast<std::size_t>(count);
  return true;
}

// Every target: those named, then those of -f's file; one at least.
bool read_targets(up_state_all& s, const options& o, int argc, char* argv[]) {
  std::string_view ethers;
  if (!read_ethers(s, o, ethers) || !read_word_targets(s, o, ethers, argc, argv))
    return false;
  if (o.file != nullptr && !read_file_targets(s, o, ethers))
    return false;
  if (s.count == 0) {
    say("%s", "no target (see --help)");
    return false;
  }
  return true;
}

// What the wake-ups carry besides the card's address.
struct wake_secrets {
  std::array<std::uint8_t, 6> password{};
  std::size_t password_length = 0;
  wake_key key;
};

bool read_password(const options& o, wake_secrets& w) {
  if (o.password != nullptr && (w.password_length = parse_password(o.password, w.password)) == 0) {
    std::array<char, 512> shown{};
    say("--password %s: four or six octets, as aa:bb:cc:dd or aa:bb:cc:dd:ee:ff", escaped(o.password, shown));
    return false;
  }
  return true;
}

// --key's file, its mode and owner checked, read into `octets` and made
// the key and its id; the octets wiped after.
bool read_key(const char* path, std::array<char, kMaxFile + 1>& octets, wake_key& key) {
  std::array<char, 512> shown{};
  const key_file_read r = read_key_file(path, octets, true);
  if (r.fault == key_file_fault::open_to_others) {
    say("--key %s: readable or writable by others (mode %04o): chmod 600 %s", escaped(path, shown), r.mode,
        shown.data());
    return false;
  }
  if (r.fault == key_file_fault::foreign_owner) {
    say("--key %s: owned by uid %u, neither root nor this user: chown %u %s", escaped(path, shown), r.owner,
        static_cast<unsigned>(geteuid()), shown.data());
    return false;
  }
  if (r.fault != key_file_fault::none) {
    say("--key %s: %s", escaped(path, shown),
        r.fault == key_file_fault::too_long    ? "more than 128 octets: not a key file"
        : r.fault == key_file_fault::too_short ? "fewer than 32 octets: not a key (tambrisk-wol-relay --new-key FILE makes one)"
                                               : std::strerror(r.error));
    return false;
  }
  const std::span<const std::uint8_t> secret{reinterpret_cast<const std::uint8_t*>(octets.data()), r.length};
  key.id = key_id(secret);
  key.id_text = key_id_text(key.id);
  prepare_mac_key(key.key, secret);
  key.set = true;
  explicit_bzero(octets.data(), octets.size());
  return true;
}

// An echo socket for each family that a target without a port has; a
// user who can have neither it nor a packet socket for one is told what
// to do.
bool open_echo_probes(const up_state_all& s, const options& o, std::array<icmp_prober, 2>& icmp) {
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
      return false;
    }
  }
  return true;
}

// The probes: TCP where a port is given (no privilege), else ICMP,
// and on this machine's own segments (with CAP_NET_RAW) ARP and the
// card's own frames as well.
bool open_probes(up_state_all& s, const options& o, std::array<icmp_prober, 2>& icmp) {
  open_link_probes({s.targets.data(), s.count}, o.port, o.interface, s.links, s.segment_of);
  // (A filter the kernel refuses costs every frame on the segment a
  // read: said, once a socket, for a busy segment's sake.)
  for (std::size_t k = 0; k < s.links.count; ++k)
    if (const link_segment& l = s.links.segments[k]; l.filter_error != 0) {
      std::array<char, 512> shown{};
      say("warning: the kernel took no filter for the link probe on %s (%s%s): every frame there is read",
          escaped(l.name.data(), shown), std::strerror(l.filter_error),
          l.filter_error == ENOMEM ? ": net.core.optmem_max" : "");
    }
  return open_echo_probes(s, o, icmp);
}

// Where the wake-ups leave: --to, or each target's own road.
bool open_road(const up_state_all& s, const options& o, wake_road& road) {
  std::array<char, 1024> why{};
  if (!open_wake_road(road, o.to, o.interface, why)) {
    say("%s", why.data());
    return false;
  }
  road.local_of = {s.local_of.data(), s.count};
  return true;
}

// A lab's worth of connections at once.
void raise_file_limit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
}

up_settings settings_of(const options& o, const wake_secrets& secrets, int signal_fd) {
  up_settings settings;
  settings.timeout_ms = static_cast<std::int64_t>(o.timeout * 1000);
  // The look before the first wake-up takes a second, or half of a
  // shorter timeout: a wake-up goes however short the wait.
  settings.first_answer_ms = std::min<std::int64_t>(settings.first_answer_ms, settings.timeout_ms / 2);
  settings.interval_ms = static_cast<std::int64_t>(o.interval * 1000);
  settings.stagger_ms = static_cast<std::int64_t>(o.stagger * 1000);
  settings.force = o.force;
  settings.port = o.port;
  settings.password = {secrets.password.data(), secrets.password_length};
  settings.key = secrets.key.set ? &secrets.key : nullptr;
  settings.report.json = o.json;
  settings.report.live = o.json                           ? nullptr
                         : isatty(STDOUT_FILENO) == 1     ? stdout
                         : isatty(STDERR_FILENO) == 1     ? stderr
                                                          : nullptr;
  settings.report.timeout_ms = settings.timeout_ms;
  settings.report.signal_fd = signal_fd;
  settings.signal_fd = signal_fd;
  return settings;
}

// Standard output's buffer, and the link filters the kernel refused told
// in the JSON stream too, for a script that reads no standard error.
bool prepare_output(up_state_all& s, const options& o, const report_settings& report) {
  if (setvbuf(stdout, s.out_buffer.data(), _IOFBF, s.out_buffer.size()) != 0) {
    say("%s", "standard output: cannot set its buffer");
    return false;
  }
  for (std::size_t k = 0; o.json && k < s.links.count; ++k)
    if (const link_segment& l = s.links.segments[k];
        l.filter_error != 0 && !report_filter_warning(report, l.name.data(), l.filter_error))
      return false;
  return true;
}

// Nothing more is opened but the TCP probes' sockets: every privilege
// goes now (root becomes nobody), and the system calls are those of
// the loop.
bool confine_up() {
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
  identity who;
  const bool root = geteuid() == 0;
  if (root && !find_user("nobody", who)) {
    say("%s", "no user named nobody to become");
    return false;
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
    return false;
  }
  return true;
}

up_probes probes_of(up_state_all& s, std::array<icmp_prober, 2>& icmp) {
  up_probes probes;
  probes.icmp = icmp[0].fd >= 0 ? &icmp[0] : nullptr;
  probes.icmp6 = icmp[1].fd >= 0 ? &icmp[1] : nullptr;
  probes.links = s.links.count > 0 ? &s.links : nullptr;
  probes.segment_of = {s.segment_of.data(), s.count};
  return probes;
}

int up(up_state_all& s, const options& o, int argc, char* argv[]);

}  // namespace

int main(int argc, char* argv[]) {
  options o;
  if (const std::optional<int> end = open_program(argc, argv, {kName, kHelp}, o, parse_options))
    return *end;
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
  if (!read_targets(s, o, argc, argv))
    return 2;
  drop_repeated_targets(s);
  if (!find_roads(s, o))
    return 2;
  wake_secrets secrets;
  if (!read_password(o, secrets) || (o.key != nullptr && !read_key(o.key, s.file, secrets.key)))
    return 2;
  std::array<icmp_prober, 2> icmp{};
  wake_road road;
  if (!open_probes(s, o, icmp) || !open_road(s, o, road))
    return 2;
  const int signal_fd = signal_descriptor({SIGINT, SIGTERM});
  if (signal_fd < 0) {
    say("signalfd: %s", std::strerror(errno));
    return 2;
  }
  raise_file_limit();
  const up_settings settings = settings_of(o, secrets, signal_fd);
  if (!prepare_output(s, o, settings.report) || !confine_up())
    return 2;
  const up_result result =
      run_up({s.targets.data(), s.count}, {s.runs.data(), s.count}, settings, probes_of(s, icmp), road);
  if (result.output_failed && !result.interrupted)
    return 2;
  return result.down == 0 ? 0 : 1;
}

}  // namespace
