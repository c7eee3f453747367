// SPDX-License-Identifier: MIT
// Names for hardware addresses, as ethers(5) writes them: an address
// (six groups of one or two hex digits, ':' between), blanks, a name;
// `#` starts a comment.  Pure: the caller reads the file.
#ifndef TAMBRISK_WOL_ETHERS_HPP
#define TAMBRISK_WOL_ETHERS_HPP

#include <string_view>

#include "lib/wake_payload.hpp"

// An address written as ethers(5) has it (2:0:0:0:aa:1 or 02:00:...).
bool ethers_address(std::string_view word, mac_address& mac);

// The address the file's text gives `name`, if any.
bool ethers_lookup(std::string_view ethers, std::string_view name, mac_address& mac);

// The first name the file's text gives `mac` (empty: none).
std::string_view ethers_name_of(std::string_view ethers, const mac_address& mac);

#endif  // TAMBRISK_WOL_ETHERS_HPP
