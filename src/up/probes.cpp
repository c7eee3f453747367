// SPDX-License-Identifier: MIT
#include "up/probes.hpp"

#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// The Internet checksum of `n` octets.
std::uint16_t checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2)
    sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2 != 0)
    sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  while (sum >> 16 != 0)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

bool open_icmp(icmp_prober& prober) {
  prober.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (prober.fd >= 0) {
    prober.raw = false;
    return true;
  }
  const int ping_error = errno;
  prober.fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (prober.fd >= 0) {
    prober.raw = true;
    prober.id = static_cast<std::uint16_t>(getpid());
    return true;
  }
  errno = ping_error;
  return false;
}

bool send_echo(const icmp_prober& prober, const in_addr& to, std::uint16_t sequence) {
  std::array<std::uint8_t, 16> echo{};
  echo[0] = ICMP_ECHO;
  echo[4] = static_cast<std::uint8_t>(prober.id >> 8);
  echo[5] = static_cast<std::uint8_t>(prober.id);
  echo[6] = static_cast<std::uint8_t>(sequence >> 8);
  echo[7] = static_cast<std::uint8_t>(sequence);
  std::memcpy(echo.data() + 8, "tambrisk", 8);
  // A ping socket fills in the identifier and the checksum; a raw one
  // sends what it is given.
  const std::uint16_t sum = checksum(echo.data(), echo.size());
  echo[2] = static_cast<std::uint8_t>(sum >> 8);
  echo[3] = static_cast<std::uint8_t>(sum);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = to;
  return sendto(prober.fd, echo.data(), echo.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(echo.size());
}

bool read_echo_reply(const icmp_prober& prober, in_addr& from, bool& more) {
  std::array<std::uint8_t, 1500> packet{};
  sockaddr_in a{};
  socklen_t length = sizeof a;
  const ssize_t n = recvfrom(prober.fd, packet.data(), packet.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&a), &length);
  more = n >= 0;
  if (n < 0)
    return false;
  std::size_t at = 0;
  const auto size = static_cast<std::size_t>(n);
  if (prober.raw) {
    // The IP header first: its length checked before it is used.
    if (size < 20 || (packet[0] >> 4) != 4)
      return false;
    at = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  }
  if (size < at + 8 || packet[at] != ICMP_ECHOREPLY)
    return false;
  const auto id = static_cast<std::uint16_t>(packet[at + 4] << 8 | packet[at + 5]);
  if (prober.raw && id != prober.id)
    return false;  // another program's ping
  from = a.sin_addr;
  return true;
}

int start_connect(const in_addr& to, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = to;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    const int saved = errno;
    (void)close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int connect_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}
