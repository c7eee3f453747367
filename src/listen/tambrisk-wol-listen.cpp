// SPDX-License-Identifier: MIT
// tambrisk-wol-listen: reports every wake-up that reaches this machine,
// live from its interfaces or from a capture file.
//
//   tambrisk-wol-listen [OPTION]... [MAC]...

#include <getopt.h>
#include <net/if.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#if TAMBRISK_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

#include "listen/capture_file.hpp"
#include "lib/confine.hpp"
#include "lib/ethers.hpp"
#include "lib/interfaces.hpp"
#include "lib/messages.hpp"
#include "lib/opening.hpp"
#include "lib/read_file.hpp"
#include "lib/signals.hpp"
#include "listen/listen_loop.hpp"
#include "listen/live_ring.hpp"
#include "listen/report.hpp"
#include "lib/text_escape.hpp"
#include "lib/wake_payload.hpp"

namespace {

constexpr char kName[] = "tambrisk-wol-listen";
constexpr std::size_t kMaxTargets = 64;
constexpr int kMaxTimeoutSeconds = 1000000000;

struct options {
  const char* interface = nullptr;
  const char* file = nullptr;
  const char* ethers = "/etc/ethers";
  const char* user = "nobody";
  bool user_given = false;
  std::uint64_t count = 0;
  std::int64_t timeout_ms = -1;
  report_format format = report_format::text;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::array<mac_address, kMaxTargets> targets{};
  std::size_t target_count = 0;
};

template <typename... Args>
void say(const char* format, Args... args) {
  say_as(kName, format, args...);
}


constexpr char kHelp[] =
    "Usage: tambrisk-wol-listen [OPTION]... [MAC|NAME]...\n"
    "Report every Wake-on-LAN magic packet that reaches this machine, one line\n"
    "each, whoever sent it and however it came (UDP over IPv4 or IPv6, Ethernet\n"
    "type 0x0842, VLAN-tagged, inside any other protocol).  With MAC addresses,\n"
    "report only wake-ups for those targets (a NAME is looked up in /etc/ethers).\n"
    "\n"
    "  -i, --interface NAME  listen on NAME only (default: every interface)\n"
    "  -r, --read FILE       read a pcap or pcapng capture file ('-': standard input)\n"
    "  -c, --count N         stop after N reports\n"
    "  -t, --timeout SECONDS stop after SECONDS\n"
    "      --json            one JSON object per line\n"
    "  -q, --quiet           no lines about the interfaces' wake-on settings\n"
    "      --ethers FILE     names for targets (default /etc/ethers)\n"
    "  -u, --user NAME       the user to become when started as root (default nobody)\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when at least one wake-up was reported, 1 when none was,\n"
    "2 for a usage error, a bad address or a capture error.\n"
    "Live capture needs CAP_NET_RAW (root, or setcap cap_net_raw+ep on the binary).\n";

// A whole decimal number of 1 or more, nothing else.
std::optional<std::uint64_t> parse_count(const char* text) {
  if (*text < '0' || *text > '9')
    return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0)
    return std::nullopt;
  return value;
}

// Seconds, possibly with a fraction: 30, 0.5.  Milliseconds count;
// finer fractions round up, so that a timeout is never shorter than asked.
std::optional<std::int64_t> parse_seconds(const char* text) {
  std::int64_t ms = 0;
  bool digits = false;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p, digits = true) {
    ms = ms * 10 + (*p - '0');
    if (ms > kMaxTimeoutSeconds)
      return std::nullopt;
  }
  ms *= 1000;
  if (*p == '.') {
    constexpr std::int64_t kPlace[] = {100, 10, 1};
    bool finer = false;
    for (std::size_t place = 0; *++p >= '0' && *p <= '9'; ++place) {
      digits = true;
      if (place < 3)
        ms += (*p - '0') * kPlace[place];
      else
        finer = finer || *p != '0';
    }
    ms += finer ? 1 : 0;
  }
  if (!digits || *p != '\0' || ms == 0)
    return std::nullopt;
  return ms;
}

// A target given by its name in the ethers file (read only when a name
// is given: most runs name addresses or nothing).
bool ethers_target(const char* ethers, const char* name, mac_address& mac) {
  constexpr std::size_t kMaxEthers = 1 << 20;
  char* text = static_cast<char*>(std::malloc(kMaxEthers + 1));
  if (text == nullptr)
    return false;
  const long n = read_whole_file(ethers, {text, kMaxEthers + 1});
  const bool found = n >= 0 && ethers_lookup({text, static_cast<std::size_t>(n)}, name, mac);
  std::free(text);
  return found;
}

// -c's count; false after saying what is wrong.
bool read_count(const char* text, std::uint64_t& count) {
  const std::optional<std::uint64_t> n = parse_count(text);
  if (!n) {
    std::array<char, 256> shown{};
    say("bad count: %s (a whole number, 1 or more)", escaped(text, shown));
    return false;
  }
  count = *n;
  return true;
}

// -t's seconds as milliseconds; false after saying what is wrong.
bool read_timeout(const char* text, std::int64_t& timeout_ms) {
  const std::optional<std::int64_t> ms = parse_seconds(text);
  std::array<char, 256> shown{};
  if (!ms && std::strspn(text, "0123456789.") == std::strlen(text) &&
      std::strtod(text, nullptr) > kMaxTimeoutSeconds) {
    say("bad timeout: %s (at most %d seconds)", escaped(text, shown), kMaxTimeoutSeconds);
    return false;
  }
  if (!ms) {
    say("bad timeout: %s (seconds, more than 0)", escaped(text, shown));
    return false;
  }
  timeout_ms = *ms;
  return true;
}

// The words after the options: targets, each an address or a name in
// the ethers file; false after saying what is wrong.
bool read_targets(int argc, char* argv[], options& o) {
  std::array<char, 256> shown{};
  for (int i = optind; i < argc; ++i) {
    std::optional<mac_address> mac = parse_mac(argv[i]);
    // A word that is not written as an address may be a name.
    mac_address named{};
    const bool name = !mac && std::strpbrk(argv[i], ":-.") == nullptr;
    if (name && ethers_target(o.ethers, argv[i], named))
      mac = named;
    if (!mac && name) {
      std::array<char, 512> file{};
      say("bad_mac: %s (not an address, nor a name in %s)", escaped(argv[i], shown), escaped(o.ethers, file));
      return false;
    }
    if (!mac) {
      say("bad_mac: %s", escaped(argv[i], shown));
      return false;
    }
    if (o.target_count == o.targets.size()) {
      say("more than %zu addresses", o.targets.size());
      return false;
    }
    o.targets[o.target_count++] = *mac;
  }
  return true;
}

// Reads the command line; returns false after saying what is wrong.
bool parse_options(int argc, char* argv[], options& o) {
  enum { kJson = 256, kVersion, kEthers };
  static constexpr option kLong[] = {
      {"ethers", required_argument, nullptr, kEthers},
      {"interface", required_argument, nullptr, 'i'}, {"read", required_argument, nullptr, 'r'},
      {"count", required_argument, nullptr, 'c'},     {"timeout", required_argument, nullptr, 't'},
      {"json", no_argument, nullptr, kJson},          {"quiet", no_argument, nullptr, 'q'},
      {"user", required_argument, nullptr, 'u'},      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    // Options and addresses in any order, as GNU tools take them.
    const int c = getopt_long(argc, argv, "i:r:c:t:qu:h", kLong, nullptr);
    if (c == -1)
      break;
    switch (c) {
      case 'i':
        o.interface = optarg;
        break;
      case kEthers:
        o.ethers = optarg;
        break;
      case 'r':
        o.file = optarg;
        break;
      case 'c':
        if (!read_count(optarg, o.count))
          return false;
        break;
      case 't':
        if (!read_timeout(optarg, o.timeout_ms))
          return false;
        break;
      case kJson:
        o.format = report_format::json;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'u':
        o.user = optarg;
        o.user_given = true;
        break;
      case 'h':
        o.help = true;
        return true;
      case kVersion:
        o.version = true;
        return true;
      default:
        say_option_error(kName, argc, argv, "irctu");
        return false;
    }
  }
  if (o.interface != nullptr && o.file != nullptr) {
    say("%s", "-i and -r do not go together: a file has its own interfaces");
    return false;
  }
  return read_targets(argc, argv, o);
}

void say_wake_on(int fd, const interface_entry& e) {
  std::array<char, 64> name{};
  (void)escaped(e.name.data(), name);
  switch (query_wake_on(fd, e.name.data())) {
    case wake_on::enabled:
      say("%s: wakes on a magic packet (wake-on g is on)", name.data());
      break;
    case wake_on::disabled:
      say("%s: can wake on a magic packet, but it is off: ethtool -s %s wol g", name.data(),
          name.data());
      break;
    case wake_on::unsupported:
      say("%s: cannot wake on a magic packet", name.data());
      break;
    case wake_on::unknown:
      say("%s: its driver does not say whether it wakes on a magic packet", name.data());
      break;
  }
}

void say_no_privilege() {
  std::array<char, 512> self{};
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  std::array<char, 1024> shown{};
  say("capturing needs CAP_NET_RAW: run it as root, or grant it with: setcap cap_net_raw+ep %s",
      n > 0 ? escaped(self.data(), shown) : kName);
}

// Started as root: the user it becomes.  False after saying why none.
bool choose_user(const options& o, identity& who) {
  std::array<char, 512> shown{};
  if (!find_user(o.user, who)) {
    say("no user named %s (see -u)", escaped(o.user, shown));
    return false;
  }
  // Root that may not change its user (a container given CAP_NET_RAW
  // alone, as "drop ALL, add NET_RAW" makes it) stays root: with no
  // capability, no-new-privileges and a filter that opens no file, the
  // user id is all it keeps, and it can do nothing with it.  A user
  // asked for by name is not quietly given up.
  if (who.uid != 0 && !can_change_user()) {
    if (o.user_given) {
      say("cannot become %s: CAP_SETUID and CAP_SETGID are not in its capability set (a container with "
          "CAP_NET_RAW alone?); without -u it stays root with no capability",
          escaped(o.user, shown));
      return false;
    }
    who = identity{0, 0};
  }
  return true;
}

// Where the frames come from: a file, or the ring on one interface or
// all of them; and what it holds open meanwhile.
struct listen_source {
  capture_file file;
  live_ring ring;
  interface_table interfaces;
  frame_source frames;
};

bool open_file_source(const char* path, listen_source& s) {
  if (!open_capture_file(s.file, path)) {
    std::array<char, 512> shown{};
    say("%s: %s", escaped(path, shown), std::strerror(errno));
    return false;
  }
  s.frames = file_source(s.file);
  return true;
}

// -i's interface as an index (0: none named, every interface); -1 after
// saying there is none of that name.
int named_interface(const char* name) {
  if (name == nullptr)
    return 0;
  int index = interface_index(name);
  // A service instance's name as systemd escapes it (wl\x40x for
  // wl@x): read the escapes when no interface has the name as given.
  std::array<char, 64> unescaped{};
  if (index == 0 && unescape_unit_name(name, unescaped))
    index = interface_index(unescaped.data());
  if (index == 0) {
    std::array<char, 512> shown{};
    say("no interface named %s", escaped(name, shown));
    return -1;
  }
  return index;
}

// The ring, and what each card on it says of waking.
bool open_live_source(const options& o, listen_source& s) {
  const int index = named_interface(o.interface);
  if (index < 0)
    return false;
  if (!open_interfaces(s.interfaces, index)) {
    say("listing the interfaces: %s", std::strerror(errno));
    return false;
  }
  const live_open opened = open_live_ring(s.ring, index, s.interfaces);
  if (opened == live_open::no_privilege) {
    say_no_privilege();
    return false;
  }
  if (opened != live_open::ok) {
    say("capture: %s", std::strerror(errno));
    return false;
  }
  // (Loopback and tunnels have no card to wake: nothing to say.)
  for (std::size_t i = 0; i < s.interfaces.count && !o.quiet; ++i)
    if ((index == 0 || s.interfaces.entries[i].index == index) && s.interfaces.entries[i].has_mac)
      say_wake_on(s.ring.fd, s.interfaces.entries[i]);
  s.frames = live_source(s.ring);
  return true;
}

// Nothing more is opened: standard output gets its buffer, then the
// privileges and the calls the loop does not make go.
bool confine_listener(const identity* who) {
  // Now: stdio would otherwise ask the kernel about the stream at the
  // first line, after confinement.
  char* out_buffer = static_cast<char*>(std::malloc(kReportLineSize));
  if (out_buffer == nullptr || setvbuf(stdout, out_buffer, _IOFBF, kReportLineSize) != 0) {
    say("%s", "no memory for the output buffer");
    return false;
  }
#if TAMBRISK_SANITIZED
  // The leak checker stops the process with ptrace, which a process that
  // changed its user may not do: check now, not at exit.
  __lsan_do_leak_check();
#endif
  if (const char* step = confine(who); step != nullptr) {
    say("cannot confine itself (%s): %s", step, std::strerror(errno));
    return false;
  }
  return true;
}

listen_settings settings_of(const options& o, int signal_fd) {
  listen_settings settings;
  settings.targets = {o.targets.data(), o.target_count};
  settings.count = o.count;
  settings.timeout_ms = o.timeout_ms;
  settings.format = o.format;
  settings.signal_fd = signal_fd;
  return settings;
}

// How the loop ended, said where there is something to say; the status
// to end with.
int say_end(const options& o, const listen_outcome& outcome, const frame_source& source) {
  std::array<char, 512> shown{};
  int status = outcome.reports > 0 ? 0 : 1;
  switch (outcome.end) {
    case listen_end::signal:
      if (source.dropped != nullptr)
        say("%llu frames seen, %llu wake-ups reported, %llu dropped by the kernel",
            static_cast<unsigned long long>(outcome.frames),
            static_cast<unsigned long long>(outcome.reports),
            static_cast<unsigned long long>(source.dropped(source.self)));
      else
        say("%llu frames seen, %llu wake-ups reported",
            static_cast<unsigned long long>(outcome.frames),
            static_cast<unsigned long long>(outcome.reports));
      break;
    case listen_end::output_failed:
      say("standard output: %s", std::strerror(outcome.errno_value));
      status = 2;
      break;
    case listen_end::wait_failed:
      say("poll: %s", std::strerror(outcome.errno_value));
      status = 2;
      break;
    case listen_end::source_failed:
      if (o.file != nullptr)
        say("%s: %s", escaped(o.file, shown), source.error(source.self));
      else if (o.interface != nullptr)
        say("%s: %s", escaped(o.interface, shown), source.error(source.self));
      else
        say("capture: %s", source.error(source.self));
      status = 2;
      break;
    case listen_end::timeout:
      // A quiet end says so, as ping's statistics do: nothing was
      // missed for want of frames.
      if (outcome.reports == 0 && !o.quiet)
        say("no wake-up in %g s (%llu frames seen)", static_cast<double>(o.timeout_ms) / 1000.0,
            static_cast<unsigned long long>(outcome.frames));
      break;
    case listen_end::count:
    case listen_end::input_end:
    case listen_end::output_closed:
      break;
  }
  return status;
}

// Frames of interfaces this reader cannot decode were passed over: the
// reader says how many, so that a quiet result is not taken for all.
void say_skipped(const char* path, const capture_file& file) {
  if (file.skipped_frames == 0)
    return;
  std::array<char, 64> why{};
  if (file.skipped_link != 0)
    (void)std::snprintf(why.data(), why.size(), "link type %u", file.skipped_link);
  if (file.skipped_beyond_table)
    (void)std::snprintf(why.data() + std::strlen(why.data()), why.size() - std::strlen(why.data()),
                        "%smore than %zu interfaces in a section",
                        file.skipped_link != 0 ? ", " : "", file.interfaces.size());
  std::array<char, 512> shown{};
  say("%s: %llu frames skipped (%s)", escaped(path, shown),
      static_cast<unsigned long long>(file.skipped_frames), why.data());
}

void close_source(const options& o, listen_source& s) {
  if (o.file != nullptr)
    close_capture_file(s.file);
  else
    close_live_ring(s.ring);
  close_interfaces(s.interfaces);
}

}  // namespace

int main(int argc, char* argv[]) {
  options o;
  if (const std::optional<int> end = open_program(argc, argv, {kName, kHelp}, o, parse_options))
    return *end;
  identity who;
  const bool root = geteuid() == 0;
  if (root && !choose_user(o, who))
    return 2;
  const int signal_fd = signal_descriptor({SIGINT, SIGTERM});
  if (signal_fd < 0) {
    say("signalfd: %s", std::strerror(errno));
    return 2;
  }
  listen_source s;
  if (!(o.file != nullptr ? open_file_source(o.file, s) : open_live_source(o, s)))
    return 2;
  if (!confine_listener(root ? &who : nullptr))
    return 2;
  const listen_outcome outcome = listen_for_wakes(s.frames, settings_of(o, signal_fd));
  const int status = say_end(o, outcome, s.frames);
  if (o.file != nullptr)
    say_skipped(o.file, s.file);
  close_source(o, s);
  (void)close(signal_fd);
  return status;
}
