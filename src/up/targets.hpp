// SPDX-License-Identifier: MIT
// What tambrisk-wol-up waits for: a machine's hardware address (to wake
// it) and its IPv4 address (to see it answer), from a target as written:
//   aa:bb:cc:dd:ee:ff@HOST   the address, and the host to probe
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
  in_addr address{};
  std::array<char, 16> address_text{};
  std::uint16_t port = 0;  // a port of its own from a file, 0: the command line's
};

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
