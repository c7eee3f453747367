// SPDX-License-Identifier: MIT
// How tambrisk-wol-up sees a machine answer: an ICMP echo over IPv4 or
// IPv6 (through the unprivileged ping socket where the system allows it,
// else a raw socket with CAP_NET_RAW), or a TCP connection accepted on
// a port.
#ifndef TAMBRISK_WOL_UP_PROBES_HPP
#define TAMBRISK_WOL_UP_PROBES_HPP

#include <netinet/in.h>

#include <cstdint>

#include "up/targets.hpp"

// One family's echo socket.
struct icmp_prober {
  int family = AF_INET;
  int fd = -1;
  bool raw = false;       // a raw IPv4 socket: replies come with their IP header
  std::uint16_t id = 0;   // the echo identifier (a ping socket's is the kernel's)
};

// Opens a ping socket of `family`, else a raw one (for IPv6, passing
// echo replies alone).  False with errno set (of the ping socket's
// refusal when neither opens).
bool open_icmp(icmp_prober& prober, int family);

// Sends an echo request to the target; false on failure (the caller
// retries).
bool send_echo(const icmp_prober& prober, const up_target& to, std::uint16_t sequence);

// Reads one datagram without blocking: true with `from` (its family's
// address set) when it is an echo reply of this prober's, false when
// there is nothing (more).
bool read_echo_reply(const icmp_prober& prober, up_target& from, bool& more);

// Starts a TCP connection to the target's `port` without waiting; the
// socket, or -1 with errno set.
int start_connect(const up_target& to, std::uint16_t port);

// How a started connection ended: 0 (accepted), or the error.
int connect_error(int fd);

#endif  // TAMBRISK_WOL_UP_PROBES_HPP
