// SPDX-License-Identifier: MIT
// What tambrisk-wol-up waits for: a machine's hardware address (to wake
// it) and its IP address (to see it answer), from a target as written:
//   aa:bb:cc:dd:ee:ff@HOST   the address, and the host to probe (a name,
//                            an IPv4 address, an IPv6 one bare or in
//                            brackets, fe80::…%IF for a link-local one)
//   NAME                     the ethers file's address for NAME, and
//                            NAME resolved (/etc/hosts, DNS)
//   NAME@HOST                the ethers file's address, HOST probed
// A file of targets holds one a line, optionally followed by a port to
// probe; `#` starts a comment.
#ifndef TAMBRISK_WOL_UP_TARGETS_HPP
#define TAMBRISK_WOL_UP_TARGETS_HPP

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/wake_payload.hpp"

struct up_target {
  std::array<char, 64> name{};  // as written (before any @)
  mac_address mac{};
  int family = AF_INET;  // which of the two addresses is its
  in_addr address{};
  in6_addr address6{};
  std::uint32_t scope = 0;  // a link-local IPv6 address's interface
  std::array<char, 64> address_text{};  // fe80::…%IF at most
  std::uint16_t port = 0;  // a port of its own from a file, 0: the command line's
};

// Whether two targets are probed at the same address.
bool same_address(const up_target& a, const up_target& b);

// Reads one target; on failure writes why into `why`.  `ethers`: the
// ethers file's text, `ethers_name` its name for messages.
bool read_target(std::string_view written, std::string_view ethers, std::string_view ethers_name, up_target& out,
                 std::span<char> why);

// Reads a file's targets into `out` from `count` on; returns the new
// count, or -1 with `why` (FILE:LINE: cause) written.
long read_target_file(std::string_view text, const char* file, std::string_view ethers,
                      std::string_view ethers_name, std::span<up_target> out, std::size_t count,
                      std::span<char> why);

#endif  // TAMBRISK_WOL_UP_TARGETS_HPP
