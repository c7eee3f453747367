// SPDX-License-Identifier: MIT
#include "sleep/sleep_report.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "lib/messages.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"

namespace {

// Turns one interface's result into a single line and writes it out. report_outcome has
// outcome_line build the line, as text through text_line or as JSON through json_line, and then
// picks standard output or standard error by the outcome and the format. Both forms share the
// helpers for addresses and ports, whose json flag switches separators and quotes. The code field
// means two things, an RCODE when the relay refused and an errno when sending failed, so it must
// be read together with the outcome.
void put_addresses(text_writer& w, const interface_registration& r, bool json) {
  for (std::size_t i = 0; i < r.addresses.count; ++i) {
    std::array<char, 64> text{};
    (void)ip_text(r.addresses.addresses[i], text);
    w.print(json ? "%s\"%s\"" : "%s%s", i == 0 ? "" : json ? "," : " ", text.data());
  }
}

void put_ports(text_writer& w, const interface_registration& r, bool json) {
  for (std::size_t i = 0; i < r.port_count; ++i)
    w.print("%s%u", i == 0 ? "" : json ? "," : " ", static_cast<unsigned>(r.ports[i]));
  // JSON needs no word here: the caller's brackets already make an empty list.
  if (r.port_count == 0 && !json)
    w.put("none");
}

const char* outcome_word(sleep_outcome o) {
  switch (o) {
    case sleep_outcome::would_register: return "would-register";
    case sleep_outcome::registered: return "registered";
    case sleep_outcome::card_off: return "card-off";
    case sleep_outcome::no_address: return "no-address";
    case sleep_outcome::no_relay: return "no-relay";
    case sleep_outcome::no_answer: return "no-answer";
    case sleep_outcome::refused: return "refused";
    case sleep_outcome::send_failed: return "send-failed";
  }
  // Reached only for a value outside those listed. With no default in the switch, a compiler can
  // warn when a new outcome has no word.
  return "unknown";
}

// What is handed over: the same words in the registered line and
// --dry-run's.
void put_handover(text_writer& w, const interface_registration& r, const sleep_settings& s) {
  const mac_chars mac = format_mac(r.mac);
  w.print(" %s (card %s, sequence %u) with %s for %u s%s: addresses ", s.name, mac.data(), s.sequence, r.relay.text.data(),
          s.lease, s.keyed ? ", signed" : "");
  put_addresses(w, r, false);
  w.put("; ports ");
  put_ports(w, r, false);
  // The heading doubles as the first separator: it is printed with the first service that has an
  // SRV and then gives way to a space. With no such service the heading is absent too.
  const char* before = "; services ";
  for (std::size_t i = 0; i < r.services.count; ++i) {
    if (!r.services.services[i].has_srv)
      continue;
    std::array<char, 1024> name{};
    dns_name_text(r.services.services[i].instance, name);
    w.print("%s%s", before, name.data());
    before = " ";
  }
}

void text_line(const interface_registration& r, const sleep_settings& s, text_writer& w) {
  std::array<char, 4 * IF_NAMESIZE + 1> name{};
  (void)escape_text(r.name.data(), name);
  w.print("%s: ", name.data());
  switch (r.outcome) {
    case sleep_outcome::would_register:
      w.put("would register");
      put_handover(w, r, s);
      if (r.via_force)
        w.put(" (--force: its card will not wake on a magic packet)");
      break;
    case sleep_outcome::registered:
      w.put("registered");
      put_handover(w, r, s);
      if (r.via_force)
        w.put(" (--force: its card will not wake on a magic packet)");
      break;
    case sleep_outcome::card_off: {
      const auto modes = wake_modes_text(r.wake.enabled);
      // Only unable gets the first wording, since ethtool cannot add a mode the card lacks. The
      // other wording gives the command that turns the mode on.
      if (r.wake.wake == card_wake::unable)
        w.print("its card cannot wake on a magic packet (wake-on modes %s, none is g): nothing registered "
                "(--force registers it all the same)", modes.data());
      else
        w.print("its card will not wake on a magic packet (wake-on %s): ethtool -s %s wol g, and to keep it "
                "across boots a systemd .link file's WakeOnLan=magic; nothing registered (--force registers "
                "it all the same)", modes.data(), name.data());
      break;
    }
    case sleep_outcome::no_address:
      w.put("no IPv4, global or unique-local IPv6 address to register");
      break;
    case sleep_outcome::no_relay:
      w.put("no relay found: nothing answered a browse for _sleep-proxy._udp.local. in 1 s (--to ADDRESS "
            "names one): nothing registered");
      break;
    case sleep_outcome::no_answer:
      w.print("no relay answered at %s: nothing registered", r.relay.text.data());
      break;
    case sleep_outcome::refused: {
      // Null for a code without a name, such as 11, which is then shown by its number alone.
      const char* code = rcode_name(r.code);
      if (code != nullptr)
        w.print("refused by the relay at %s: %s (%d)", r.relay.text.data(), code, r.code);
      else
        w.print("refused by the relay at %s: code %d", r.relay.text.data(), r.code);
      break;
    }
    case sleep_outcome::send_failed:
      w.print("cannot send to %s: %s", r.relay.text.data(), std::strerror(r.code));
      break;
  }
}

void json_line(const interface_registration& r, const sleep_settings& s, text_writer& w) {
  // Room for six characters for each octet, the length of a JSON escape with four hexadecimal
  // digits, and for the NUL.
  std::array<char, 6 * IF_NAMESIZE + 1> name{};
  (void)escape_json(r.name.data(), name);
  const mac_chars mac = format_mac(r.mac);
  w.print("{\"interface\":\"%s\",\"outcome\":\"%s\",\"card\":\"%s\",\"wake_on\":\"%s\"", name.data(),
          outcome_word(r.outcome), mac.data(),
          r.wake.wake == card_wake::magic ? "magic" : r.wake.wake == card_wake::off ? "off"
          : r.wake.wake == card_wake::unable ? "unable" : "unknown");
  // code and code_name appear only for a refusal. The errno of a failed send does not go into the
  // JSON, where the outcome word alone tells of it.
  if (r.outcome == sleep_outcome::refused) {
    const char* code = rcode_name(r.code);
    w.print(",\"code\":%d,\"code_name\":\"%s\"", r.code, code != nullptr ? code : "");
  }
  // The key is left out where no relay was settled, so a reader of the JSON must not count on it.
  if (r.relay_known)
    w.print(",\"relay\":\"%s\"", r.relay.text.data());
  w.print(",\"name\":\"%s\",\"sequence\":%u,\"lease\":%u,\"addresses\":[", s.name, s.sequence, s.lease);
  put_addresses(w, r, true);
  w.put("],\"ports\":[");
  put_ports(w, r, true);
  w.put("]}");
}

}  // namespace

const char* rcode_name(int code) {
  static constexpr const char* kNames[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                           "YXDOMAIN", "YXRRSET", "NXRRSET", "NOTAUTH", "NOTZONE"};
  // The code is the index, so the order of the table is fixed: 5 gives REFUSED and 10 gives
  // NOTZONE. Codes 11 to 15 fall through to null.
  if (code >= 0 && code < static_cast<int>(std::size(kNames)))
    return kNames[code];
  if (code == 16)
    return "BADSIG";
  if (code == 17)
    return "BADKEY";
  if (code == 18)
    return "BADTIME";
  return nullptr;
}

std::size_t outcome_line(const interface_registration& r, const sleep_settings& s, std::span<char> out) {
  // The writer's end is set one short of out's, which leaves room for the NUL. out must hold at
  // least one character.
  text_writer w{out.data(), out.data() + out.size() - 1};
  if (s.json)
    json_line(r, s, w);
  else
    text_line(r, s, w);
  *w.at = '\0';
  return static_cast<std::size_t>(w.at - out.data());
}

bool report_outcome(const char* program, const interface_registration& r, const sleep_settings& s) {
  std::array<char, 2048> line{};
  const std::size_t n = outcome_line(r, s, line);
  const bool good = r.outcome == sleep_outcome::registered || r.outcome == sleep_outcome::would_register;
  // A failure is said on standard error, where the journal and a
  // person at the terminal look; the JSON stream carries every outcome.
  if (!good && !s.json) {
    say_as(program, "%s", line.data());
    // The result speaks of standard output alone, which was not used here, so a reported failure
    // still returns true.
    return true;
  }
  // The newline takes the NUL's place, so n + 1 octets go out and the line is no longer a C
  // string.
  line[n] = '\n';
  return std::fwrite(line.data(), 1, n + 1, stdout) == n + 1;
}
