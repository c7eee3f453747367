// SPDX-License-Identifier: MIT
#include "relay/standin/frame.hpp"

#include "relay/standin/arp.hpp"
#include "relay/standin/octets.hpp"
#include "relay/standin/tcp.hpp"

segment_frame decode_segment_frame(std::span<const std::uint8_t> frame, std::size_t whole, bool checksum_partial) {
  segment_frame f;
  if (frame.size() < kEthernet)
    return f;
  if (whole < frame.size())
    whole = frame.size();
  copy_out(f.to, frame.data());
  copy_out(f.from, frame.data() + 6);
  const std::uint16_t type = be16(frame.data() + 12);
  const std::span<const std::uint8_t> body = frame.subspan(kEthernet);
  if (type == 0x0806)
    (void)decode_arp(body, f);
  else if (type == 0x0800)
    (void)decode_syn(body, whole - kEthernet, checksum_partial, f);
  return f;
}

segment_frame decode_routed_packet(std::span<const std::uint8_t> packet, std::size_t whole, bool checksum_partial) {
  segment_frame f;
  if (whole < packet.size())
    whole = packet.size();
  (void)decode_syn(packet, whole, checksum_partial, f);
  return f;
}
