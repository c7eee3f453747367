// SPDX-License-Identifier: MIT
// Delivery of the wake-up payload as a UDP datagram over IPv4.
#ifndef TAMBRISK_WOL_UDP_SEND_HPP
#define TAMBRISK_WOL_UDP_SEND_HPP

#include <cstdint>

#include "lib/wake_payload.hpp"

// Sends the packet to address_text (dotted-decimal IPv4, broadcast or
// not) on the low 16 bits of port, and once more to port 7 when port
// is exactly 9.  Failures are reported on stderr here.  Returns the
// exit status: 0 when the first send went out, 1 when socket creation
// or the first send failed, 2 when address_text is not IPv4.
int send_magic_packet(const magic_packet& packet, const char* address_text,
                      std::int32_t port);

#endif  // TAMBRISK_WOL_UDP_SEND_HPP
