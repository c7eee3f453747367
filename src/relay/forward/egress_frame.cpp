// SPDX-License-Identifier: MIT
#include "relay/forward/egress_frame.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "lib/wire/ethernet.hpp"
#include "lib/wire/ip.hpp"

namespace {

constexpr std::uint16_t kWakeType = 0x0842;

}  // namespace

std::size_t build_egress_frame(std::span<std::uint8_t, kMaxEgressFrame> out, const egress_shape& shape,
                               const mac_address& target, std::span<const std::uint8_t> password,
                               const mac_address& source) {
  std::uint8_t* f = out.data();
  std::size_t at = 0;
  if (shape.unicast)
    std::memcpy(f, target.data(), 6);
  else
    std::memset(f, 0xFF, 6);
  std::memcpy(f + 6, source.data(), 6);
  at = 12;
  // Any other number, 0 and -1 included, leaves the frame untagged. The tag moves all that follows
  // by four octets, hence the running offset.
  if (shape.vlan >= 1 && shape.vlan <= 4094) {
    put16(f + at, kEtherVlan);
    put16(f + at + 2, static_cast<std::uint16_t>(shape.vlan));
    at += 4;
  }
  // A password of any other size is left out whole, which also keeps the frame within
  // kMaxEgressFrame.
  const std::size_t secret = password.size() == 4 || password.size() == 6 ? password.size() : 0;
  const magic_packet wake = build_magic_packet(target);
  const std::size_t payload = wake.size() + secret;

  if (shape.form == egress_form::ethernet) {
    put16(f + at, kWakeType);
    at += 2;
  } else {
    put16(f + at, kEtherIpv4);
    at += 2;
    std::uint8_t* ip = f + at;
    std::memset(ip, 0, 20);
    ip[0] = 0x45;
    put16(ip + 2, static_cast<std::uint16_t>(20 + 8 + payload));
    ip[8] = 64;  // time to live: it stays on the segment anyway
    ip[9] = kProtocolUdp;
    std::memset(ip + 16, 0xFF, 4);  // from 0.0.0.0 to 255.255.255.255
    // The sum needs every other header field in place and its own two octets still zero from the
    // memset.
    put16(ip + 10, folded(sum16(ip, 20)));
    at += 20;
  }
  // The payload goes in before the UDP header, leaving eight octets for it, because the UDP
  // checksum covers the payload.
  std::uint8_t* body = f + at + (shape.form == egress_form::udp4 ? 8 : 0);
  std::memcpy(body, wake.data(), wake.size());
  if (secret != 0)
    std::memcpy(body + wake.size(), password.data(), secret);
  if (shape.form == egress_form::udp4) {
    std::uint8_t* udp = f + at;
    put16(udp, kEgressPort);
    put16(udp + 2, 9);
    put16(udp + 4, static_cast<std::uint16_t>(8 + payload));
    put16(udp + 6, 0);
    // The pseudo-header: addresses, protocol, length; then the datagram.
    const std::uint8_t* ip = udp - 20;
    const std::uint16_t check =
        folded(sum16(udp, 8 + payload, pseudo4_sum(ip + 12, ip + 16, 8 + payload, kProtocolUdp)));
    // Zero in this field means no checksum in UDP over IPv4, so a computed zero is sent as 0xFFFF.
    put16(udp + 6, check == 0 ? 0xFFFF : check);
    at += 8;
  }
  // In both forms at now stands at the payload's start. Tagged UDP with six password octets gives
  // 46 + 108 = 154, the whole buffer.
  return at + payload;
}
