// SPDX-License-Identifier: MIT
// The latest time a keyed request the relay took was dated, kept across
// restarts (in the service's state directory, else beside the state
// file: FILE.seen): the nonces of a run are
// gone with it, so the next one refuses every request dated at or
// before that time (it may have been taken already) and no other.  A
// request dated ahead of the relay's clock is caught so, where a guard
// of the start's time alone let it through again.
#ifndef TAMBRISK_WOL_RELAY_KEYED_KEYS_SEEN_HPP
#define TAMBRISK_WOL_RELAY_KEYED_KEYS_SEEN_HPP

#include <array>
#include <cstdint>

struct keys_seen {
  int fd = -1;            // FILE.seen, open for the run (-1: none kept)
  std::int64_t time = -1; // the latest request time written there (-1: none known)
  std::array<char, 4096 + 8> path{};
};

// At the start, before the user changes: the file opened (made, mode
// 0600, given to `uid`/`gid` where they are not -1; one that is not
// the relay's own, relay/files/own_file.hpp, is left alone and said)
// and read: in the service's state directory where systemd names one
// (`directory`, $STATE_DIRECTORY: kept across restarts and reboots),
// else `state`.seen beside the state file.  Returns the time a previous run left there,
// or -1 when none is known (a new file, one that does not read, neither
// place given).
std::int64_t open_keys_seen(keys_seen& k, const char* state, const char* directory, long uid, long gid);

// A keyed request dated `time` was taken: written before it is relayed,
// when it is later than any before.
void note_key_seen(keys_seen& k, std::int64_t time);

// At the end: closed, and removed where it holds no time (a relay that
// never took a keyed request leaves nothing behind).
void drop_keys_seen(keys_seen& k);

#endif  // TAMBRISK_WOL_RELAY_KEYED_KEYS_SEEN_HPP
