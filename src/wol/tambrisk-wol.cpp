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
#include "lib/std_descriptors.hpp"
#include "wol/udp_send.hpp"
#include "lib/wake_payload.hpp"

namespace {

// Deliberately lax, so that scripts which pass odd port texts keep
// working: leading blanks and a sign are taken, conversion stops at the
// first non-digit, no digits give 0, and out-of-range values saturate
// before being cut to their low 32 bits.
std::int32_t port_value(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

int main(int argc, char* argv[]) {
  // With nothing open on 0, 1 or 2 the socket would take that number.
  if (!open_standard_descriptors())
    return 2;
  if (argc <= 1) {
    static constexpr char usage[] =
        "usage: tambrisk-wol aa:bb:cc:dd:ee:ff [broadcast] [port]\n";
    (void)fwrite(usage, 1, sizeof usage - 1, stderr);
    return 2;
  }

  const char* mac_text = argv[1];
  const std::optional<mac_address> mac = parse_mac(mac_text);
  if (!mac) {
    error_line("bad_mac", mac_text);
    return 2;
  }
  const magic_packet packet = build_magic_packet(*mac);

  const char* address_text = argc >= 3 ? argv[2] : "255.255.255.255";
  const std::int32_t port = argc >= 4 ? port_value(argv[3]) : 9;

  const int status = send_magic_packet(packet, address_text, port);
  if (status != 0)
    return status;

  char port_text[16];
  (void)snprintf(port_text, sizeof port_text, "%d", port);
  write_line(STDOUT_FILENO, {"sent ", mac_text, " via ", address_text, ":", port_text});
  return 0;
}
