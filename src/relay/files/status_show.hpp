// SPDX-License-Identifier: MIT
// What another process reads of the running relay's state file:
// `--status`, and the learnt ports `--check` warns of.  The relay
// listens on no socket to be asked.
#ifndef TAMBRISK_WOL_RELAY_FILES_STATUS_SHOW_HPP
#define TAMBRISK_WOL_RELAY_FILES_STATUS_SHOW_HPP

#include "relay/policy/policy.hpp"

// --check: each service the running relay (its state file at `path`)
// learnt for a target of `policy` on a port not among the target's
// ports, said as a warning on its line of `config`.  Nothing where no
// relay keeps that state.
void check_learnt_ports(const char* path, const relay_policy& policy, const char* config);

// --status: the state file read and printed, text or JSON lines.
// 0 when printed, 1 when there is no state to read.
int show_status(const char* path, bool json);

#endif  // TAMBRISK_WOL_RELAY_FILES_STATUS_SHOW_HPP
