// SPDX-License-Identifier: MIT
// The name a sleeping machine is registered under: NAME.local, from
// the system's host name (its first label: a multicast DNS name is one
// label under local.).
#ifndef TAMBRISK_WOL_SLEEP_HOST_NAME_HPP
#define TAMBRISK_WOL_SLEEP_HOST_NAME_HPP

#include <array>
#include <string_view>

using local_name = std::array<char, 64 + 6>;  // a label of 63 octets, ".local", NUL

// `host` made NAME.local into `out`: false where its first label is
// empty, longer than 63 octets, or holds a dot-less oddity a DNS label
// cannot carry (a control character, a space).  Pure.
bool make_local_name(std::string_view host, local_name& out);

// The system's host name made so.
bool system_local_name(local_name& out);

#endif  // TAMBRISK_WOL_SLEEP_HOST_NAME_HPP
