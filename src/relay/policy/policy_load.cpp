// SPDX-License-Identifier: MIT
#include "relay/policy/policy_load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/messages.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "relay/forward/decide.hpp"

namespace {

std::int64_t wall_seconds() {
  timespec t{};
  (void)clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec);
}

// A key file: its octets as they are, 32 to 128 of them.  Where the
// file cannot be read (a service's user may not read root's keys),
// systemd's credential of the key's name stands in for it
// (LoadCredential=NAME:FILE).
static_assert(kMinKey == kMinKeyFile && kMaxKey == kMaxKeyFile);

bool read_key(policy_key& key, std::span<char> why) {
  std::array<char, kMaxKey + 1> octets{};
  key_file_read r = read_key_file(key.path.data(), octets, true);
  const char* from = key.path.data();
  std::array<char, 512> credential{};
  const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
  if (r.fault == key_file_fault::unreadable && directory != nullptr && directory[0] == '/') {
    (void)std::snprintf(credential.data(), credential.size(), "%s/%s", directory, key.name.data());
    const key_file_read c = read_key_file(credential.data(), octets, false);
    if (c.fault != key_file_fault::unreadable || c.error != ENOENT) {
      r = c;
      from = credential.data();
    }
  }
  std::array<char, 4 * 100 + 1> shown{};
  (void)escape_text(from, shown);
  text_writer w{why.data(), why.data() + why.size()};
  switch (r.fault) {
    case key_file_fault::none:
      break;
    case key_file_fault::open_to_others:
      w.print("key %s: ", key.name.data());
      w.put(shown.data());
      w.print(": readable or writable by others (mode %04o): chmod 600 ", r.mode);
      w.put(shown.data());
      errno = EPERM;  // (not EACCES: a reload does not keep the old key for this)
      return false;
    case key_file_fault::foreign_owner:
      w.print("key %s: ", key.name.data());
      w.put(shown.data());
      w.print(": owned by uid %u, neither root nor the relay's user: chown root ", r.owner);
      w.put(shown.data());
      errno = EPERM;
      return false;
    case key_file_fault::unreadable:
    case key_file_fault::too_long:
      w.print("key %s: %s: %s", key.name.data(), shown.data(),
              r.fault == key_file_fault::too_long ? "more than 128 octets: not a key file" : std::strerror(r.error));
      errno = r.fault == key_file_fault::too_long ? EFBIG : r.error;
      return false;
    case key_file_fault::too_short:
      w.print("key %s: %s: %zu octets; a key is 32 or more random octets (tambrisk-wol-relay --new-key FILE)",
              key.name.data(), shown.data(), r.length);
      errno = EINVAL;
      return false;
  }
  std::memcpy(key.secret.data(), octets.data(), r.length);
  key.length = r.length;
  key.file = identity_of(from);
  explicit_bzero(octets.data(), octets.size());
  return true;
}


}  // namespace

void say_at(std::span<char> why, const char* config, std::size_t line, const char* cause) {
  std::array<char, 4 * 256 + 1> shown{};
  (void)escape_text(config, shown);
  text_writer w{why.data(), why.data() + why.size()};
  if (line != 0)
    w.print("%s:%zu: %s", shown.data(), line, cause);
  else
    w.print("%s: %s", shown.data(), cause);
}

bool load_policy(relay_state& s, const relay_files& files, relay_policy& into,
                 std::span<key_state, kMaxKeys> keys, std::span<char> why, const relay_policy* previous) {
  std::array<char, 512> shown{};
  const long n = read_whole_file(files.config, s.file);
  if (n < 0) {
    (void)std::snprintf(why.data(), why.size(), "%s: %s", escaped(files.config, shown),
                        errno == EFBIG ? "larger than 64 KiB" : std::strerror(errno));
    return false;
  }
  // The ethers file is optional where nobody named it: without it,
  // targets are given by address.  Any other failure is said.
  long ethers = read_whole_file(files.ethers, s.ethers);
  if (ethers < 0) {
    if (errno == ENOENT && !files.ethers_given) {
      ethers = 0;
    } else {
      (void)std::snprintf(why.data(), why.size(), "%s: %s", escaped(files.ethers, shown),
                          errno == EFBIG ? "larger than 1 MiB" : std::strerror(errno));
      return false;
    }
  }
  config_error error;
  if (!parse_policy({s.file.data(), static_cast<std::size_t>(n)},
                    {s.ethers.data(), static_cast<std::size_t>(ethers)}, files.ethers, into, error)) {
    say_at(why, files.config, error.line, error.cause.data());
    return false;
  }
  for (std::size_t i = 0; i < into.key_count; ++i) {
    std::array<char, 768> cause{};
    // After the start the relay may no longer read root's key files: a
    // key it holds already, of the same name and file, is kept.
    const policy_key* held = nullptr;
    for (std::size_t k = 0; previous != nullptr && k < previous->key_count; ++k)
      if (std::strcmp(previous->keys[k].name.data(), into.keys[i].name.data()) == 0 &&
          std::strcmp(previous->keys[k].path.data(), into.keys[i].path.data()) == 0)
        held = &previous->keys[k];
    if (!read_key(into.keys[i], cause)) {
      if (held == nullptr || errno != EACCES) {
        say_at(why, files.config, into.keys[i].line, cause.data());
        return false;
      }
      // Kept; and where the file has changed since (a rotated key),
      // said: the new key is not taken until the relay can read it.
      into.keys[i].file = held->file;
      if (identity_of(into.keys[i].path.data()) != held->file) {
        std::array<char, 1000> note{};
        (void)std::snprintf(note.data(), note.size(),
                            "reload: %s; the key held under that name is kept (restart the relay, or give the key "
                            "as a credential, to take a new one)",
                            cause.data());
        log_note(s.log, note.data());
      }
    }
    if (into.keys[i].length == 0) {
      into.keys[i].secret = held->secret;
      into.keys[i].length = held->length;
    }
    prepare_key(keys[i], {into.keys[i].secret.data(), into.keys[i].length});
    keys[i].loaded = wall_seconds();
    for (std::size_t k = 0; k < i; ++k)
      if (keys[k].id == keys[i].id) {
        say_at(why, files.config, into.keys[i].line, "the same key as one named above");
        return false;
      }
  }
  // The registrations' key, read as the others are (its credential's
  // name is its TSIG name); a reload that can no longer read it keeps
  // the one held.
  policy_key& rk = into.registers.key;
  if (rk.path[0] != '\0') {
    std::array<char, 768> cause{};
    const policy_key* held = previous != nullptr && std::strcmp(previous->registers.key.path.data(), rk.path.data()) == 0
                                 ? &previous->registers.key
                                 : nullptr;
    if (!read_key(rk, cause)) {
      if (held == nullptr || errno != EACCES || held->length == 0) {
        say_at(why, files.config, rk.line, cause.data());
        return false;
      }
      rk.secret = held->secret;
      rk.length = held->length;
      rk.file = held->file;
    }
  }
  return true;
}

namespace {

// What a policy that reads well still cannot do, said with its line.
void warn_policy(const relay_policy& policy, const interface_table& interfaces, const char* config,
                 void (*warn)(void* context, const char* text), void* context) {
  const auto say_warning = [&](std::size_t line, const char* cause) {
    std::array<char, 1400> text{};
    say_at(text, config, line, cause);
    warn(context, text.data());
  };
  std::array<char, 512> cause{};
  const auto missing_on = [&](const network& net, std::size_t line) {
    if (net.on[0] == '\0' || find_interface_named(interfaces, net.on.data()) != nullptr)
      return;
    std::array<char, 4 * 16 + 1> name{};
    (void)escape_text(net.on.data(), name);
    (void)std::snprintf(cause.data(), cause.size(),
                        "warning: allow ... on %s: no interface of that name: nothing arrives there until it is",
                        name.data());
    say_warning(line, cause.data());
  };
  for (std::size_t k = 0; k < policy.allow_count; ++k)
    missing_on(policy.allow[k], policy.allow[k].line);
  for (std::size_t i = 0; i < policy.target_count; ++i) {
    const relay_target& t = policy.targets[i];
    for (std::size_t k = 0; k < t.allow_count; ++k)
      missing_on(t.allow[k], t.line);
    // Stood in for over IPv6 with rules that wake it from IPv4 alone:
    // a client over IPv6 (the first address most programs try) is
    // refused, where it would reach the machine awake.
    const std::span<const network> wakers = wake_networks(policy, t);
    if (t.standin.on && t.standin.address6_count != 0 && !wakers.empty() &&
        std::none_of(wakers.begin(), wakers.end(), [](const network& n) { return !n.v4 && !n.any; })) {
      (void)std::snprintf(cause.data(), cause.size(),
                          "warning: %s is stood in for over IPv6 and no wake-from or allow rule it wakes from is "
                          "IPv6: every connection attempt over IPv6 is refused (denied-source); add wake-from with "
                          "its IPv6 network to the target",
                          t.name.data());
      say_warning(t.line, cause.data());
    }
    if (policy.listen_count == 0) {
      // No requests come in: only connection attempts, which wake-from
      // (or an allow rule) admits.
      if (t.standin.on && t.standin.from_count == 0 && t.allow_count == 0 && policy.allow_count == 0) {
        (void)std::snprintf(cause.data(), cause.size(),
                            "warning: no wake-from or allow rule reaches %s: every connection attempt to it is "
                            "refused (denied-source); add wake-from NETWORK to the target",
                            t.name.data());
        say_warning(t.line, cause.data());
      }
      continue;
    }
    if (t.allow_count == 0 && policy.allow_count == 0) {
      (void)std::snprintf(cause.data(), cause.size(),
                          "warning: no allow rule reaches %s: every request for it is refused (denied-source); "
                          "add allow NETWORK to the policy or the target",
                          t.name.data());
      say_warning(t.line, cause.data());
      continue;
    }
    bool any = false;
    for (std::size_t k = 0; k < t.allow_count; ++k)
      any |= t.allow[k].any;
    if (t.key >= 0 && !any) {
      (void)std::snprintf(cause.data(), cause.size(),
                          "warning: %s takes keyed requests only from the sources its allow rules name: the right "
                          "key from anywhere else is refused (denied-source); allow any admits the key's holder "
                          "from anywhere",
                          t.name.data());
      say_warning(t.line, cause.data());
    }
  }
}

}  // namespace

bool check_interfaces(const relay_policy& policy, const interface_table& interfaces, const char* config,
                      void (*warn)(void* context, const char* text), void* context, std::span<char> why) {
  warn_policy(policy, interfaces, config, warn, context);
  // The registrations' sockets are bound to their interfaces at the
  // start: one that is not there, or carries no Ethernet frames, is an
  // error for --check as for the start.
  for (std::size_t i = 0; i < policy.registers.from_count; ++i) {
    const network& n = policy.registers.from[i];
    const interface_entry* found = find_interface_named(interfaces, n.on.data());
    if (found != nullptr && found->has_mac)
      continue;
    std::array<char, 4 * 16 + 1> name{};
    (void)escape_text(n.on.data(), name);
    std::array<char, 256> cause{};
    (void)std::snprintf(cause.data(), cause.size(), "register-from ... on %s: %s", name.data(),
                        found == nullptr ? "no interface of that name (registrations are taken from the start)"
                                         : "it carries no Ethernet frames (loopback, a tunnel)");
    say_at(why, config, n.line, cause.data());
    return false;
  }
  for (std::size_t i = 0; i < policy.target_count; ++i) {
    const relay_target& t = policy.targets[i];
    const interface_entry* found = nullptr;
    for (std::size_t k = 0; k < interfaces.count && found == nullptr; ++k)
      if (std::strcmp(interfaces.entries[k].name.data(), t.interface.data()) == 0)
        found = &interfaces.entries[k];
    std::array<char, 4 * 16 + 1> name{};
    (void)escape_text(t.interface.data(), name);
    std::array<char, 256> cause{};
    if (found == nullptr) {
      (void)std::snprintf(cause.data(), cause.size(),
                          "warning: interface %s is not there: requests for %s are refused (no-interface) "
                          "until it is",
                          name.data(), t.name.data());
      std::array<char, 1400> text{};
      say_at(text, config, t.line, cause.data());
      warn(context, text.data());
    } else if (!found->has_mac) {
      (void)std::snprintf(cause.data(), cause.size(),
                          "interface %s carries no Ethernet frames (loopback, a tunnel): no wake-up can "
                          "reach a card through it",
                          name.data());
      say_at(why, config, t.line, cause.data());
      return false;
    }
  }
  return true;
}

bool reload_policy(relay_state& s, const relay_files& files) {
  std::array<char, 768> why{};
  // The nonces each key has seen stay with it: a reload opens no door
  // to a replay.
  s.candidate_keys = s.keys;
  // The interfaces' warnings go to the log.  (The stand-in addresses
  // are checked against the host's own by --check, which the unit's
  // reload runs first: listing them needs a socket the confined relay
  // no longer opens.)
  const auto warn = [](void* log, const char* text) { log_note(*static_cast<relay_log*>(log), text); };
  if (!load_policy(s, files, s.candidate, s.candidate_keys, why, &s.policy) ||
      !check_interfaces(s.candidate, s.interfaces, files.config, warn, &s.log, why)) {
    std::array<char, 900> note{};
    (void)std::snprintf(note.data(), note.size(), "reload failed: %s; the previous policy stays", why.data());
    log_note(s.log, note.data());
    return false;
  }
  for (std::size_t i = 0; i < s.candidate.key_count; ++i) {
    key_state& fresh = s.candidate_keys[i];
    fresh.seen = {};
    for (std::size_t k = 0; k < s.policy.key_count; ++k)
      if (s.keys[k].id == fresh.id) {
        fresh.seen = s.keys[k].seen;
        fresh.loaded = s.keys[k].loaded;
      }
  }
  bool same_listens = s.candidate.listen_count == s.policy.listen_count;
  for (std::size_t i = 0; same_listens && i < s.policy.listen_count; ++i) {
    const listen_address& a = s.candidate.listens[i];
    const listen_address& b = s.policy.listens[i];
    same_listens = a.address == b.address && a.v6 == b.v6 && a.port == b.port;
  }
  s.policy = s.candidate;
  s.keys = s.candidate_keys;
  apply_rates(s);
  std::array<char, 160> note{};
  (void)std::snprintf(note.data(), note.size(), "reloaded: %zu target%s%s", s.policy.target_count,
                      s.policy.target_count == 1 ? "" : "s",
                      same_listens || s.passed ? "" : " (listen addresses change at a restart)");
  log_note(s.log, note.data());
  return true;
}

void apply_rates(relay_state& s) {
  s.limits.per_source = s.policy.per_source;
  s.limits.per_target = s.policy.per_target;
  s.limits.global = s.policy.global;
  s.limits.per_key = s.policy.per_key;
  s.limits.guess_rate = s.policy.guesses;
  s.limits.source_prefix6 = s.policy.source_prefix6;
  s.log.source_prefix6 = s.policy.source_prefix6;
}
