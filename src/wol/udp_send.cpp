// SPDX-License-Identifier: MIT
#include "wol/udp_send.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/line_write.hpp"

namespace {

ssize_t send_to(int fd, const magic_packet& packet, const sockaddr_in& to) {
  return sendto(fd, packet.data(), packet.size(), 0,
                reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

int send_magic_packet(const magic_packet& packet, const char* address_text,
                      std::int32_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    error_line_errno("socket");
    return 1;
  }

  // Needed for any broadcast destination and harmless for a unicast
  // one; if it does not take, the send below says so.
  const int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address_text, &to.sin_addr) != 1) {
    error_line("bad_broadcast", address_text);
    (void)close(fd);
    return 2;
  }

  if (send_to(fd, packet, to) < 0) {
    error_line_errno("sendto");
    (void)close(fd);
    return 1;
  }

  // Port 7 (echo) is the other port that wake-up listeners use; the
  // copy is a courtesy, so its fate does not change the outcome.
  if (port == 9) {
    to.sin_port = htons(7);
    (void)send_to(fd, packet, to);
  }

  (void)close(fd);
  return 0;
}
