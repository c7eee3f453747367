// SPDX-License-Identifier: MIT
// tambrisk-wol: wakes a sleeping machine by sending it a magic packet.
//
//   tambrisk-wol aa:bb:cc:dd:ee:ff [broadcast] [port]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <unistd.h>

#include "lib/line_write.hpp"
#include "lib/opening.hpp"
#include "wol/udp_send.hpp"
#include "lib/wake_payload.hpp"

namespace {

// The card, and where its packet goes.
struct options {
  const char* mac_text = nullptr;
  mac_address mac{};
  const char* address_text = "255.255.255.255";
  std::int32_t port = 9;
};

// Deliberately lax, so that scripts which pass odd port texts keep
// working: leading blanks and a sign are taken, conversion stops at the
// first non-digit, no digits give 0, and out-of-range values saturate
// before being cut to their low 32 bits.
std::int32_t port_value(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The words by place: the card, then the address and the port.
bool read_words(int argc, char* argv[], options& o) {
  if (argc <= 1) {
    static constexpr char usage[] =
        "usage: tambrisk-wol aa:bb:cc:dd:ee:ff [broadcast] [port]\n";
    (void)fwrite(usage, 1, sizeof usage - 1, stderr);
    return false;
  }
  o.mac_text = argv[1];
  const std::optional<mac_address> mac = parse_mac(o.mac_text);
  if (!mac) {
    error_line("bad_mac", o.mac_text);
    return false;
  }
  o.mac = *mac;
  if (argc >= 3)
    o.address_text = argv[2];
  if (argc >= 4)
    o.port = port_value(argv[3]);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  options o;
  if (const std::optional<int> end = open_program(argc, argv, o, read_words))
    return *end;
  const magic_packet packet = build_magic_packet(o.mac);
  const int status = send_magic_packet(packet, o.address_text, o.port);
  if (status != 0)
    return status;

  char port_text[16];
  (void)snprintf(port_text, sizeof port_text, "%d", o.port);
  write_line(STDOUT_FILENO, {"sent ", o.mac_text, " via ", o.address_text, ":", port_text});
  return 0;
}
