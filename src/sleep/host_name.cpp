// SPDX-License-Identifier: MIT
#include "sleep/host_name.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstring>

// Takes the part of a host name before its first dot, checks it, and writes it with ".local" and a
// NUL; system_local_name feeds it the node name from uname.
bool make_local_name(std::string_view host, local_name& out) {
  // (No substr: it may throw, and these programs carry no C++ runtime.)
  const std::string_view label{host.data(), std::min(host.size(), host.find('.'))};
  if (label.empty() || label.size() > 63)
    return false;
  if (std::any_of(label.begin(), label.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
      }))
    return false;
  std::memcpy(out.data(), label.data(), label.size());
  // Seven octets take in the NUL, so a label of 63 fills exactly the 70 of local_name.
  std::memcpy(out.data() + label.size(), ".local", 7);
  return true;
}

bool system_local_name(local_name& out) {
  utsname u{};
  if (uname(&u) != 0)
    return false;
  return make_local_name({u.nodename, strnlen(u.nodename, sizeof u.nodename)}, out);
}
