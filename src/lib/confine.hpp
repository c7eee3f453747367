// SPDX-License-Identifier: MIT
// Giving up what capture needed once its descriptors are open: the
// user (root becomes an ordinary one), every capability, the right to
// gain new privileges, and all system calls but those the capture loop
// makes.  A call outside the list ends the process.
#ifndef TAMBRISK_WOL_CONFINE_HPP
#define TAMBRISK_WOL_CONFINE_HPP

#include <sys/types.h>

#include <span>

struct identity {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Looks the user up (before confinement: it reads the user database).
bool find_user(const char* name, identity& who);

// Whether this process may change its user and group (CAP_SETUID and
// CAP_SETGID in its effective set).
bool can_change_user();

// Becomes `who` when running as root, then drops every capability, sets
// no-new-privileges and installs the system-call filter.  Returns null,
// or the name of the step that failed with errno set.
// `more`: system calls a program's loop makes beyond the common ones
// (reading frames, signals and lines, writing lines, the clock); at
// most 16.
const char* confine(const identity* who, std::span<const long> more = {});

// The filter alone, for confine() and for tests that watch it work.
bool install_syscall_filter(std::span<const long> more = {});

#endif  // TAMBRISK_WOL_CONFINE_HPP
