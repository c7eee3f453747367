// SPDX-License-Identifier: MIT
#include "lib/ip_text.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

// inet_ntop reads IPv4 from the last four octets; where it fails, as when `out` is too short, the
// text is empty, length 0.
std::size_t ip_text(const std::array<std::uint8_t, 16>& a, std::span<char> out) {
  if (out.empty())
    return 0;
  out[0] = '\0';
  const bool v4 = is_mapped_v4(a);
  if (inet_ntop(v4 ? AF_INET : AF_INET6, a.data() + (v4 ? 12 : 0), out.data(), static_cast<socklen_t>(out.size())) ==
      nullptr)
    out[0] = '\0';
  return std::strlen(out.data());
}
