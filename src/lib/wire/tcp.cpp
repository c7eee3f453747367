// SPDX-License-Identifier: MIT
#include "lib/wire/tcp.hpp"

#include <cstring>

#include "lib/octets.hpp"

bool decode_tcp(std::span<const std::uint8_t> segment, tcp_header& out) {
  if (segment.size() < 20)
    return false;
  const std::uint8_t* p = segment.data();
  out.source_port = be16(p);
  out.dest_port = be16(p + 2);
  out.seq = be32(p + 4);
  out.ack = be32(p + 8);
  out.header = static_cast<std::size_t>(p[12] >> 4) * 4;
  out.flags = p[13];
  return true;
}

void build_tcp(std::uint8_t* out, const tcp_header& h, std::uint32_t pseudo) {
  std::memset(out, 0, 20);
  put16(out, h.source_port);
  put16(out + 2, h.dest_port);
  put32(out + 4, h.seq);
  put32(out + 8, h.ack);
  out[12] = 5 << 4;
  out[13] = h.flags;
  put16(out + 16, folded(sum16(out, 20, pseudo)));
}
