// SPDX-License-Identifier: MIT
// FILE.lock beside the state file, held while the relay runs: a second
// relay cannot keep its state there too, and --status tells a state
// whose relay has gone.
#ifndef TAMBRISK_WOL_RELAY_FILES_STATE_LOCK_HPP
#define TAMBRISK_WOL_RELAY_FILES_STATE_LOCK_HPP

#include "relay/files/state_files.hpp"

// At the start: the state file's lock taken (false, errno set, when
// another relay holds it), and what a relay that ended without a word
// left there removed.  With no runtime directory and no --state, no
// state is kept; nor with a lock that is not the relay's own
// (relay/files/own_file.hpp: another user's, say), which is left alone and
// said.  The lock is given to `uid`/`gid` (-1: left as it is), the
// user the relay becomes, who removes it at the end.
bool hold_state_files(state_files& f, long uid, long gid);

// The state and metrics files (and the lock) gone with the relay, so
// that no one reads a state no one keeps.
void drop_state_file(const state_files& f);

// Whether a live relay holds the lock beside `path` (its state's).
bool state_lock_held(const char* path);

#endif  // TAMBRISK_WOL_RELAY_FILES_STATE_LOCK_HPP
