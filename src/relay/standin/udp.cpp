// SPDX-License-Identifier: MIT
#include "relay/standin/udp.hpp"

#include <cstring>

#include "lib/octets.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/socket.hpp"

namespace {

bool host_source4(const std::uint8_t* a) {
  return a[0] != 0 && a[0] != 127 && a[0] < 224;
}

bool names_port(std::uint16_t port) {
  return port == kMdnsPort || port == kLlmnrPort;
}

void read_ports(const std::uint8_t* udp, std::size_t payload_at, std::size_t payload_length, segment_frame& f) {
  f.kind = be16(udp + 2) == kMdnsPort ? link_kind::mdns : link_kind::llmnr;
  f.source_port = be16(udp);
  f.dest_port = be16(udp + 2);
  f.payload_at = payload_at;
  f.payload_length = payload_length;
}

// A datagram larger than the stand-in reads whole: its message left
// unread, and counted (`counted`: cut at the length the stand-in reads
// a datagram whole to, or the first of its fragments; a frame cut
// shorter is one the filter does not pass whole, or its header lies, and
// it is nobody's).
bool cut_short(const std::uint8_t* udp, std::size_t payload_at, bool counted, segment_frame& f) {
  if (!counted)
    return false;
  read_ports(udp, payload_at, 0, f);
  f.cut = true;
  return true;
}

bool read_addresses4(std::span<const std::uint8_t> body, segment_frame& f) {
  f.v6 = false;
  f.hop_limit = body[8];
  f.source_ip = mapped_v4({body[12], body[13], body[14], body[15]});
  f.dest_ip = mapped_v4({body[16], body[17], body[18], body[19]});
  return true;
}

}  // namespace

bool decode_mdns4(std::span<const std::uint8_t> body, bool checksum_partial, segment_frame& f) {
  if (body.size() < 28 || (body[0] >> 4) != 4)
    return false;
  const std::size_t header = static_cast<std::size_t>(body[0] & 0x0F) * 4;
  const std::size_t total = be16(body.data() + 2);
  // (The port first: a busy link's other datagrams cost two loads.)
  if (header < 20 || total < header + 8 || body.size() < header + 8 || body[9] != 17 ||
      !names_port(be16(body.data() + header + 2)))
    return false;
  const std::uint16_t fragment = be16(body.data() + 6) & 0x3FFF;
  // (A later fragment carries no ports: another host's datagram, for all
  // that can be told.)
  if ((fragment & 0x1FFF) != 0 || folded(sum16(body.data(), header)) != 0 || !host_source4(body.data() + 12))
    return false;
  const std::uint8_t* udp = body.data() + header;
  if (fragment != 0 || total > body.size())
    return cut_short(udp, kEthernet + header + 8, fragment != 0 || kEthernet + body.size() >= kStandinWhole, f) &&
           read_addresses4(body, f);
  const std::size_t length = be16(udp + 4);
  if (length < 8 || length > total - header)
    return false;
  // (A checksum of 0: none was computed, which IPv4 allows.)
  if (be16(udp + 6) != 0 && !checksum_partial) {
    const std::uint8_t* ip = body.data();
    const std::uint8_t pseudo[12] = {ip[12], ip[13], ip[14], ip[15], ip[16], ip[17], ip[18], ip[19],
                                     0, 17, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    if (folded(sum16(udp, length, sum16(pseudo, sizeof pseudo))) != 0)
      return false;
  }
  read_ports(udp, kEthernet + header + 8, length - 8, f);
  return read_addresses4(body, f);
}

bool decode_mdns6(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> udp, std::size_t length,
                  bool checksum_partial, segment_frame& f) {
  if (length < 8 || udp.size() < 8 || !names_port(be16(udp.data() + 2)))
    return false;
  if (udp.size() < length)
    return cut_short(udp.data(), kEthernet + 40 + 8, kEthernet + 40 + udp.size() >= kStandinWhole, f);
  const std::size_t udp_length = be16(udp.data() + 4);
  if (udp_length < 8 || udp_length > length ||
      (!checksum_partial &&
       folded(sum16(udp.data(), udp_length, pseudo6_sum(ip.data() + 8, ip.data() + 24, udp_length, 17))) != 0))
    return false;
  read_ports(udp.data(), kEthernet + 40 + 8, udp_length - 8, f);
  return true;
}

std::size_t build_udp(std::span<std::uint8_t> out, const udp_fields& f, std::span<const std::uint8_t> payload) {
  const std::size_t ip_header = f.v6 ? 40 : 20;
  const std::size_t udp_length = 8 + payload.size();
  const std::size_t n = kEthernet + ip_header + udp_length;
  if (n > out.size() || udp_length > 0xFFFF - ip_header)
    return 0;
  std::uint8_t* p = out.data();
  std::memset(p, 0, kEthernet + ip_header + 8);
  std::memcpy(p, f.to.data(), 6);
  std::memcpy(p + 6, f.from.data(), 6);
  put16(p + 12, f.v6 ? 0x86DD : 0x0800);
  std::uint8_t* ip = p + kEthernet;
  std::uint8_t* udp = ip + ip_header;
  put16(udp, f.source_port);
  put16(udp + 2, f.dest_port);
  put16(udp + 4, static_cast<std::uint16_t>(udp_length));
  std::memcpy(udp + 8, payload.data(), payload.size());
  std::uint32_t pseudo = 0;
  if (f.v6) {
    ip[0] = 0x60;
    put16(ip + 4, static_cast<std::uint16_t>(udp_length));
    ip[6] = 17;
    ip[7] = f.hop_limit;
    std::memcpy(ip + 8, f.source.data(), 16);
    std::memcpy(ip + 24, f.dest.data(), 16);
    pseudo = pseudo6_sum(ip + 8, ip + 24, udp_length, 17);
  } else {
    ip[0] = 0x45;
    put16(ip + 2, static_cast<std::uint16_t>(20 + udp_length));
    put16(ip + 6, 0x4000);  // don't fragment
    ip[8] = f.hop_limit;
    ip[9] = 17;
    std::memcpy(ip + 12, f.source.data() + 12, 4);
    std::memcpy(ip + 16, f.dest.data() + 12, 4);
    put16(ip + 10, folded(sum16(ip, 20)));
    const std::uint8_t tail[4] = {0, 17, static_cast<std::uint8_t>(udp_length >> 8),
                                  static_cast<std::uint8_t>(udp_length)};
    pseudo = sum16(tail, 4, sum16(ip + 12, 8));
  }
  std::uint16_t sum = folded(sum16(udp, udp_length, pseudo));
  put16(udp + 6, sum == 0 ? 0xFFFF : sum);
  return n;
}
