// SPDX-License-Identifier: MIT
// tambrisk-wol-sleep: hands this machine to the relay on its segment
// as it goes to sleep, so that the relay stands in for it at once, with
// exactly what it serves.  Run by tambrisk-wol-sleep.service before
// sleep.target.
//
//   tambrisk-wol-sleep [OPTION]... [INTERFACE]...

#include <getopt.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <span>

#include "lib/interfaces.hpp"
#include "lib/messages.hpp"
#include "lib/read_file.hpp"
#include "lib/std_descriptors.hpp"
#include "sleep/card_wake.hpp"
#include "sleep/host_name.hpp"
#include "sleep/listeners.hpp"
#include "sleep/own_addresses.hpp"
#include "sleep/registration.hpp"
#include "sleep/relay_address.hpp"
#include "sleep/relay_browse.hpp"
#include "sleep/relay_exchange.hpp"
#include "sleep/sequence.hpp"
#include "sleep/sleep_report.hpp"
#include "sleep/update_build.hpp"

namespace {

// Registers the machine with a relay before it sleeps, one registration per interface. main parses
// the options, allocates one sleep_state and passes it to hand_over, which checks the settings and
// runs the steps in order: choose_interfaces fills the list, gather drops or classifies entries,
// find_relays settles each relay and register_all sends. The steps talk through each entry's
// outcome: gather sets would_register, and the later ones take up only entries that still have it,
// replacing it when they fail or finish. A dry run skips register_all, so would_register is then a
// final result.
constexpr char kName[] = "tambrisk-wol-sleep";
// Sizes the registrations, messages and exchanges alike. run_exchanges polls at most 16
// descriptors, so raising this means raising its array too.
constexpr std::size_t kMaxInterfaces = 16;

struct options {
  const char* to = nullptr;
  std::uint32_t lease = 7200;
  const char* key = nullptr;
  const char* state_dir = "/var/lib/tambrisk-wol-sleep";
  bool force = false;
  bool dry_run = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Everything it holds, allocated once at the start.
struct sleep_state {
  interface_table interfaces;
  listener_table listeners;
  std::array<interface_registration, kMaxInterfaces> each{};
  std::size_t count = 0;
  std::array<char, kMaxKeyFile + 1> key{};
  std::size_t key_length = 0;
  tsig_key signing;
  // Each interface's update: one datagram, within an Ethernet frame.
  std::array<std::array<std::uint8_t, 1440>, kMaxInterfaces> messages{};
  // Filled from the front on its own, not in step with each: register_all maps an exchange back to
  // its interface.
  std::array<exchange, kMaxInterfaces> exchanges{};
};

template <typename... Args>
void say(const char* format, Args... args) {
  say_as(kName, format, args...);
}

constexpr char kHelp[] =
    "Usage: tambrisk-wol-sleep [OPTION]... [INTERFACE]...\n"
    "Hand this machine to the relay on its segment as it goes to sleep: for each\n"
    "INTERFACE (default every card with a hardware address) whose card wakes on a\n"
    "magic packet, register its addresses, host name and listening TCP ports.\n"
    "\n"
    "      --to ADDR[:PORT]  the relay, [IPv6]:PORT for IPv6 with a port (port 5353\n"
    "                        by default); else the best that a browse for\n"
    "                        _sleep-proxy._udp.local. finds on each interface\n"
    "      --lease SECONDS   how long the relay stands in, 30 to 86400 (default 7200)\n"
    "      --key FILE        sign the registration with this key (the relay's\n"
    "                        register-key file: mode 0600, this user's or root's)\n"
    "      --force           register a card that will not wake on a magic packet\n"
    "      --state-dir DIR   where the sequence number is kept between runs\n"
    "                        (default /var/lib/tambrisk-wol-sleep)\n"
    "  -n, --dry-run         print what would be registered and register nothing\n"
    "      --json            one JSON object per interface\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every interface that can wake was registered, 1 when one\n"
    "was not (no relay found or none answered, it refused, the card will not wake),\n"
    "2 for a usage or set-up error.\n";

bool parse_lease(const char* text, std::uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  // strtoul skips leading blanks and takes a sign, so the first character is tested on its own.
  // end must have reached the NUL, so 60s is refused. out is written only on success.
  if (errno != 0 || end == text || *end != '\0' || text[0] < '0' || text[0] > '9' || v < 30 || v > 86400)
    return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool parse_options(int argc, char* argv[], options& o) {
  // Numbered from 256, above any single-character code, so that a long option cannot be taken for
  // a letter such as n or h.
  enum { kTo = 256, kLease, kKey, kForce, kStateDir, kJson, kVersion };
  static constexpr option kLong[] = {
      {"to", required_argument, nullptr, kTo},          {"lease", required_argument, nullptr, kLease},
      {"key", required_argument, nullptr, kKey},        {"force", no_argument, nullptr, kForce},
      {"state-dir", required_argument, nullptr, kStateDir}, {"dry-run", no_argument, nullptr, 'n'},
      {"json", no_argument, nullptr, kJson},            {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  std::array<char, 256> shown{};
  for (;;) {
    const int c = getopt_long(argc, argv, "nh", kLong, nullptr);
    if (c == -1)
      break;
    switch (c) {
      case kTo:
        o.to = optarg;
        break;
      case kLease:
        if (!parse_lease(optarg, o.lease)) {
          say("--lease %s: seconds, from 30 to 86400", escaped(optarg, shown));
          return false;
        }
        break;
      case kKey:
        o.key = optarg;
        break;
      case kForce:
        o.force = true;
        break;
      case kStateDir:
        o.state_dir = optarg;
        break;
      case 'n':
        o.dry_run = true;
        break;
      case kJson:
        o.json = true;
        break;
      case 'h':
        o.help = true;
        // Ends the parse at once, so nothing after --help is checked, not even a bad option.
        return true;
      case kVersion:
        o.version = true;
        return true;
      default:
        say_option_error(kName, argc, argv, "");
        return false;
    }
  }
  return true;
}

// A card as the relay would know it: a hardware address of its own,
// neither loopback's zeros nor a port or an upper device of another
// (their frames are the card's below them).
bool is_card(const interface_entry& e) {
  const mac_address zero{};
  return e.has_mac && e.mac != zero && e.master == 0 && !e.upper;
}

// Appends e to the list, or says that the list is full and returns false. For interfaces named on
// the command line choose_interfaces treats that as an error; for the default choice it goes on
// with the first 16.
bool add_interface(sleep_state& s, const interface_entry& e) {
  if (s.count == s.each.size()) {
    say("more than %zu interfaces: the rest are left out", s.each.size());
    return false;
  }
  interface_registration& r = s.each[s.count++];
  r.index = e.index;
  r.name = e.name;
  r.mac = e.mac;
  return true;
}

// The interfaces named, or every card.
bool choose_interfaces(sleep_state& s, int argc, char* argv[]) {
  if (!open_interfaces(s.interfaces, 0)) {
    say("netlink: %s", std::strerror(errno));
    return false;
  }
  close_interfaces(s.interfaces);
  std::array<char, 256> shown{};
  for (int i = optind; i < argc; ++i) {
    const interface_entry* e = find_interface_named(s.interfaces, argv[i]);
    if (e == nullptr || !e->has_mac) {
      say("%s: %s", escaped(argv[i], shown), e == nullptr ? "no such interface" : "no hardware address: not a card");
      return false;
    }
    if (!add_interface(s, *e))
      return false;
    // Lets gather keep the entry even without an address, so that a card asked for by name gets
    // its line in the report.
    s.each[s.count - 1].named = true;
  }
  // Runs only when no INTERFACE was given. Named ones do not pass through is_card, so a port of a
  // bridge can still be chosen by name.
  for (std::size_t i = 0; optind == argc && i < s.interfaces.count; ++i)
    if (is_card(s.interfaces.entries[i]) && !add_interface(s, s.interfaces.entries[i]))
      break;
  if (s.count == 0) {
    say("%s", "no card to register (name an INTERFACE)");
    return false;
  }
  return true;
}

// Its card's wake setting, its addresses and the ports it serves, for
// each interface; a driver that cannot say is told once.
bool gather(sleep_state& s, const options& o) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    say("socket: %s", std::strerror(errno));
    return false;
  }
  if (!read_listeners(s.listeners)) {
    say("sock_diag: %s", std::strerror(errno));
    (void)close(fd);
    return false;
  }
  std::array<char, 4 * IF_NAMESIZE + 1> shown{};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.count; ++i) {
    // Packs the list in place: kept never passes i, so the copy overwrites only entries already
    // dealt with. Of entries 0, 1 and 2, if 1 is skipped, 2 lands in slot 1.
    interface_registration& r = s.each[kept];
    r = s.each[i];
    if (!read_own_addresses(r.index, r.addresses)) {
      say("netlink: %s", std::strerror(errno));
      (void)close(fd);
      return false;
    }
    // A card nobody named that has no address (down, unplugged, a
    // bridge's port) has nothing to hand over: left out without a word.
    if (r.addresses.count == 0 && !r.named)
      continue;
    ++kept;
    r.wake = read_card_wake(fd, r.name.data());
    if (r.wake.wake == card_wake::cannot_say)
      say("%s: its driver cannot say whether it wakes on a magic packet (%s): handed over all the same",
          escaped(r.name.data(), shown), std::strerror(r.wake.error));
    r.port_count = ports_for_interface(s.listeners, r.index, {r.addresses.all.data(), r.addresses.all_count}, r.ports);
    const bool off = r.wake.wake == card_wake::off || r.wake.wake == card_wake::unable;
    // Set only where --force made the difference, so the report's note does not appear for a card
    // that wakes anyway.
    r.via_force = off && o.force;
    // The card's setting is tested first, so a named card that is off and has no address is
    // reported as card_off. cannot_say does not count as off.
    r.outcome = off && !o.force        ? sleep_outcome::card_off
                : r.addresses.count == 0 ? sleep_outcome::no_address
                                         : sleep_outcome::would_register;
    if (r.outcome == sleep_outcome::would_register)
      query_own_services(r.addresses, r.services);
  }
  // This can come down to 0 when no card has an address and none was named; hand_over then prints
  // no line and returns 0.
  s.count = kept;
  (void)close(fd);
  return true;
}

// Each interface's relay: --to's, or the best the browse on it finds.
void find_relays(sleep_state& s, const relay_address* to) {
  std::array<char, 4 * IF_NAMESIZE + 1> shown{};
  for (std::size_t i = 0; i < s.count; ++i) {
    interface_registration& r = s.each[i];
    if (r.outcome != sleep_outcome::would_register)
      continue;
    if (to != nullptr) {
      r.relay = *to;
      r.relay_known = true;
      continue;
    }
    relay_offer best;
    // The browses run one after another and each listens for its whole second, so three interfaces
    // take about 3 s here, before the sends that wait side by side.
    if (browse_for_relay(r.addresses, best)) {
      r.relay = best.relay;
      r.relay_known = true;
    } else {
      // errno is 0 when the query went out and nothing answered, which the no_relay line already
      // tells. Only a query that failed needs this message as well.
      if (errno != 0)
        say("%s: the browse for a relay: %s", escaped(r.name.data(), shown), std::strerror(errno));
      r.outcome = sleep_outcome::no_relay;
    }
  }
}

// The key at `path`, or where the service's user may not read it
// (root's 0600 file), the service manager's credential of its base name
// (LoadCredential=NAME:FILE), which is the manager's to guard.
bool read_key(sleep_state& s, const char* path) {
  std::array<char, 256> shown{};
  key_file_read r = read_key_file(path, s.key, true);
  const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
  // Only an unreadable file leads to the credential; one with the wrong mode, owner or length is
  // reported as it stands. The directory must be an absolute path.
  if (r.fault == key_file_fault::unreadable && directory != nullptr && directory[0] == '/') {
    std::array<char, 512> credential{};
    const char* base = std::strrchr(path, '/');
    (void)std::snprintf(credential.data(), credential.size(), "%s/%s", directory, base != nullptr ? base + 1 : path);
    const key_file_read c = read_key_file(credential.data(), s.key, false);
    // A credential that does not exist keeps the first result, so the message tells why the path
    // itself failed. Any other result for the credential, good or bad, replaces it.
    if (c.fault != key_file_fault::unreadable || c.error != ENOENT)
      r = c;
  }
  if (r.fault == key_file_fault::open_to_others) {
    // shown serves twice: escaped fills it while the arguments are evaluated, and its text is read
    // only when the line is formatted.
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
  s.key_length = r.length;
  dns_name key_name;
  (void)dns_name_of(kRegistrationKeyName, key_name);
  prepare_tsig_key(s.signing, key_name, {reinterpret_cast<const std::uint8_t*>(s.key.data()), s.key_length});
  // Wipes the raw key once signing is prepared, so it must stay after prepare_tsig_key, which
  // reads it. A plain memset could be optimised away, which explicit_bzero rules out.
  explicit_bzero(s.key.data(), s.key.size());
  return true;
}

// Each registration built, sent from its interface, and its answer
// waited for: all side by side, within the one bound.
void register_all(sleep_state& s, const options& o, const dns_name& host, std::uint32_t sequence) {
  std::size_t n = 0;
  // of[k] is the interface behind exchange k, as the two counts part once an entry is skipped.
  // With entry 0 skipped, exchange 0 belongs to interface 1.
  std::array<std::size_t, kMaxInterfaces> of{};
  for (std::size_t i = 0; i < s.count; ++i) {
    interface_registration& r = s.each[i];
    if (r.outcome != sleep_outcome::would_register)
      continue;
    update_parts p;
    if (getrandom(&p.id, sizeof p.id, 0) != static_cast<ssize_t>(sizeof p.id))
      p.id = static_cast<std::uint16_t>(std::time(nullptr));
    p.host = &host;
    p.addresses = {r.addresses.addresses.data(), r.addresses.count};
    p.ports = {r.ports.data(), r.port_count};
    p.services = {r.services.services.data(), r.services.count};
    p.card = r.mac;
    p.sequence = static_cast<std::uint8_t>(sequence);
    p.lease = o.lease;
    p.key = o.key != nullptr ? &s.signing : nullptr;
    p.time = static_cast<std::uint64_t>(std::time(nullptr));
    const std::size_t length = build_registration(s.messages[i], p);
    const int fd = length == 0 ? -1 : open_exchange_socket(r.relay, r.addresses);
    if (fd < 0) {
      r.outcome = sleep_outcome::send_failed;
      // A length of 0 means no message was built and no socket call made, so EMSGSIZE is given as
      // the reason; otherwise errno is the one open_exchange_socket left.
      r.code = length == 0 ? EMSGSIZE : errno;
      continue;
    }
    s.exchanges[n] = exchange{};
    s.exchanges[n].fd = fd;
    // A span, not a copy: resends read the same octets from s.messages, which must stay unchanged
    // until run_exchanges returns.
    s.exchanges[n].message = {s.messages[i].data(), length};
    of[n++] = i;
  }
  run_exchanges({s.exchanges.data(), n}, registration_answer);
  for (std::size_t k = 0; k < n; ++k) {
    const exchange& e = s.exchanges[k];
    interface_registration& r = s.each[of[k]];
    (void)close(e.fd);
    // An answer outweighs a send error: if the first send failed and the second was answered, the
    // answer decides. Only with rcode still at -1 does e.error tell a failed send from silence.
    r.outcome = e.rcode == 0  ? sleep_outcome::registered
                : e.rcode > 0 ? sleep_outcome::refused
                : e.error != 0 ? sleep_outcome::send_failed
                               : sleep_outcome::no_answer;
    r.code = e.rcode > 0 ? e.rcode : e.error;
  }
}

int hand_over(sleep_state& s, const options& o, int argc, char* argv[]) {
  relay_address relay;
  std::array<char, 256> shown{};
  if (o.to != nullptr && !parse_relay_address(o.to, relay)) {
    say("--to %s: an IPv4 or IPv6 address, with :PORT ([IPv6]:PORT) from 1 to 65535", escaped(o.to, shown));
    return 2;
  }
  // settings.name points into this array, so it must live until the last line is reported.
  local_name name{};
  if (!system_local_name(name)) {
    say("%s", "the host name makes no multicast DNS name (one label of 1 to 63 octets)");
    return 2;
  }
  dns_name host;
  if (!dns_name_of(name.data(), host)) {
    say("%s: not a host name of letters, digits and hyphens", name.data());
    return 2;
  }
  if (o.key != nullptr && !read_key(s, o.key))
    return 2;
  if (!choose_interfaces(s, argc, argv) || !gather(s, o))
    return 2;
  sleep_settings settings;
  settings.name = name.data();
  settings.lease = o.lease;
  settings.keyed = o.key != nullptr;
  settings.json = o.json;
  // A dry run shows the number the next run would take, and keeps
  // nothing.
  if (o.dry_run) {
    std::array<char, 32> text{};
    std::array<char, 4096> path{};
    (void)std::snprintf(path.data(), path.size(), "%s/sequence", o.state_dir);
    // The same sum as in next_sequence, without the write: a file holding 41 shows 42, and a
    // missing one shows 1.
    const long n = read_whole_file(path.data(), text);
    std::uint32_t last = 0;
    settings.sequence =
        n >= 0 && parse_sequence({text.data(), static_cast<std::size_t>(n)}, last) ? (last + 1) & 0xFFU : 1;
  } else {
    // The number is stored before any relay is contacted, so a run that then fails to register has
    // still used it up and the next run moves on.
    const sequence_step step = next_sequence(o.state_dir);
    if (step.error != 0)
      say("warning: %s/sequence: %s: the next run takes this number again", escaped(o.state_dir, shown),
          std::strerror(step.error));
    settings.sequence = step.number;
  }
  find_relays(s, o.to != nullptr ? &relay : nullptr);
  if (!o.dry_run)
    register_all(s, o, host, settings.sequence);
  bool all = true;
  for (std::size_t i = 0; i < s.count; ++i) {
    const interface_registration& r = s.each[i];
    all &= r.outcome == sleep_outcome::registered || r.outcome == sleep_outcome::would_register;
    // Standard output has failed, so the remaining interfaces go unreported, though their
    // registrations were already tried.
    if (!report_outcome(kName, r, settings))
      return 2;
  }
  return all ? 0 : 1;
}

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
  // One allocation holds all the working state, 23040 octets of it for the 16 messages alone, so a
  // lack of memory for it shows before anything is sent.
  void* memory = std::calloc(1, sizeof(sleep_state));
  if (memory == nullptr) {
    say("%s", "out of memory");
    return 2;
  }
  // Zeroed memory is not enough: placement new runs the member initialisers, such as the relay
  // port's 5353 and the exchanges' descriptor of -1.
  auto* s = new (memory) sleep_state;
  const int status = hand_over(*s, o, argc, argv);
  s->~sleep_state();
  std::free(memory);
  // Buffered output can still fail at the flush, and lost lines turn whatever status came back
  // into 2.
  return std::fflush(stdout) == 0 ? status : 2;
}
