// SPDX-License-Identifier: MIT
// --new-key FILE: a key made for the policy's `key NAME FILE`.
#ifndef TAMBRISK_WOL_RELAY_KEYED_NEW_KEY_HPP
#define TAMBRISK_WOL_RELAY_KEYED_NEW_KEY_HPP

#include "lib/authenticator.hpp"

// Creates `path` (mode 0600, never over an existing file) holding a new
// key of 32 random octets; false with errno set on failure.
bool write_new_key(const char* path, key_id_octets& id);

#endif  // TAMBRISK_WOL_RELAY_KEYED_NEW_KEY_HPP
