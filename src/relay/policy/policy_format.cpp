// SPDX-License-Identifier: MIT
// The policy written back in the format it is read in: --check shows
// what the relay took, and what it writes reads back the same.
#include <netinet/in.h>

#include "lib/ip_text.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "relay/policy/policy.hpp"

namespace {

// Turns a relay_policy held in memory into policy text in a buffer the caller owns. format_policy
// walks the policy once, from listens, allows and keys through targets to limits and
// registrations, and appends each statement through one text_writer. The small helpers write a
// single piece each to that same writer; print_network and print_on start theirs with a blank, so
// callers add none before them. format_listen makes its own writer, so it also works alone.
// Nothing in the policy is changed.
void print_network(text_writer& o, const network& n) {
  if (n.any) {
    o.print("%s", " any");
    return;
  }
  char a[INET6_ADDRSTRLEN];
  (void)ip_text(n.address, a);
  o.print(" %s/%u", a, is_mapped_v4(n.address) ? n.prefix - 96 : n.prefix);
}

void print_on(text_writer& o, const network& n) {
  if (n.on[0] != '\0')
    o.print(" on %s", n.on.data());
}

void print_octets(text_writer& o, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    o.print(i == 0 ? "%02x" : ":%02x", p[i]);
}

}  // namespace

std::size_t format_listen(const listen_address& where, char* out, std::size_t size) {
  // With no room even for the NUL, nothing may be written.
  if (size == 0)
    return 0;
  text_writer o{out, out + size};
  *out = '\0';
  char a[INET6_ADDRSTRLEN];
  (void)ip_text(where.address, a);
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  o.print(where.v6 ? "[%s]:%u" : "%s:%u", a, static_cast<unsigned>(where.port));
  return static_cast<std::size_t>(o.at - out);
}

std::size_t format_policy(const relay_policy& policy, char* out, std::size_t size) {
  const relay_policy& p = policy;
  if (size == 0)
    return 0;
  text_writer o{out, out + size};
  *out = '\0';
  for (std::size_t i = 0; i < p.listen_count; ++i) {
    // Eight more than the longest address with its NUL: two brackets, a colon and five port
    // digits.
    std::array<char, INET6_ADDRSTRLEN + 8> where{};
    (void)format_listen(p.listens[i], where.data(), where.size());
    o.print("listen %s\n", where.data());
  }
  if (p.allow_count == 0)
    o.print("%s\n", "# allow: no network (only targets with their own allow)");
  for (std::size_t i = 0; i < p.allow_count; ++i) {
    o.print("%s", "allow");
    print_network(o, p.allow[i]);
    print_on(o, p.allow[i]);
    o.print("%s", "\n");
  }
  for (std::size_t i = 0; i < p.key_count; ++i)
    o.print("key %s %s\n", p.keys[i].name.data(), p.keys[i].path.data());
  for (std::size_t i = 0; i < p.target_count; ++i) {
    const relay_target& t = p.targets[i];
    // Registered targets come from a lease, not from the written policy; printed here, they would
    // read back as permanent ones.
    if (t.registered)
      continue;
    o.print("%s", "target ");
    // The address is written even where the policy gave a name, so reading the text back needs no
    // ethers file.
    print_octets(o, t.mac.data(), t.mac.size());
    std::array<char, IF_NAMESIZE * 4 + 1> name{};
    (void)escape_text(t.interface.data(), name);
    o.print(" interface %s form %s", name.data(), t.egress.form == egress_form::udp4 ? "udp" : "ethernet");
    if (t.egress.unicast)
      o.print("%s", " unicast");
    if (t.egress.vlan > 0)
      o.print(" vlan %d", t.egress.vlan);
    if (t.password_length != 0) {
      o.print("%s", " password ");
      print_octets(o, t.password.data(), t.password_length);
    }
    // t.key is an index into p.keys, with -1 for none, so it must be tested before the cast.
    if (t.key >= 0)
      o.print(" key %s", p.keys[static_cast<std::size_t>(t.key)].name.data());
    // The word is repeated for each network because each may have its own interface.
    for (std::size_t k = 0; k < t.allow_count; ++k) {
      o.print("%s", " allow");
      print_network(o, t.allow[k]);
      print_on(o, t.allow[k]);
    }
    if (t.standin.on) {
      char a[INET6_ADDRSTRLEN];
      (void)ip_text(mapped_v4(t.standin.address), a);
      o.print(" stand-in %s", a);
      for (std::size_t k = 0; k < t.standin.address6_count; ++k) {
        (void)ip_text(t.standin.address6[k], a);
        o.print(",%s", a);
      }
      o.print("%s", " ports");
      // The first port follows a blank and later ones a comma: 22 and 445 give " ports 22,445".
      for (std::size_t k = 0; k < t.standin.port_count; ++k)
        o.print(k == 0 ? " %u" : ",%u", static_cast<unsigned>(t.standin.ports[k]));
      for (std::size_t k = 0; k < t.standin.from_count; ++k) {
        o.print("%s", " wake-from");
        print_network(o, t.standin.from[k]);
        print_on(o, t.standin.from[k]);
      }
      for (std::size_t k = 0; k < t.standin.name_count; ++k)
        o.print(k == 0 ? " names %s" : ",%s", t.standin.names[k].data());
    }
    o.print("%s", "\n");
  }
  o.print("limit source %u %u\nlimit target %u %u\nlimit global %u %u\n", p.per_source.burst,
          p.per_source.per_minute, p.per_target.burst, p.per_target.per_minute, p.global.burst,
          p.global.per_minute);
  o.print("limit key %u %u\nlimit password %u %u\nsource-prefix6 %u\nwindow %u\n", p.per_key.burst,
          p.per_key.per_minute, p.guesses.burst, p.guesses.per_minute, p.source_prefix6, p.window);
  // Wake on demand's own settings, where a target has it: a policy
  // without it reads back as before.
  if (stands_in(p))
    o.print("limit answer %u %u\nasleep-after %u\n", p.answers.burst, p.answers.per_minute, p.asleep_after);
  if (takes_registrations(p)) {
    o.print("%s", "register-from");
    for (std::size_t k = 0; k < p.registers.from_count; ++k) {
      // (One line an interface as written; networks of one line share it.)
      if (k != 0 && p.registers.from[k].on != p.registers.from[k - 1].on) {
        // The interface ends a line, so it is taken from the entry before the change: A and B on
        // br0, then C on wg0, give "register-from A B on br0" and "register-from C on wg0".
        print_on(o, p.registers.from[k - 1]);
        o.print("%s", "\nregister-from");
      }
      print_network(o, p.registers.from[k]);
    }
    // Closes the last group; from_count must be at least one here, or the index would wrap.
    print_on(o, p.registers.from[p.registers.from_count - 1]);
    o.print("%s", "\n");
    if (p.registers.key.path[0] != '\0')
      o.print("register-key %s\n", p.registers.key.path.data());
    o.print("register-lease %u\nlimit registrations %u\nlimit records %u\nlimit register-octets %u\n",
            p.registers.lease_max, p.registers.registrations, p.registers.records, p.registers.octets);
  }
  return static_cast<std::size_t>(o.at - out);
}

