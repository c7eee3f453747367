// SPDX-License-Identifier: MIT
// The policy read from its files: the policy itself, the ethers file
// for names, the key files; checked against the machine's interfaces;
// read again at SIGHUP, where a faulty one leaves the old in place.
// The same steps for --check and for the start, so that they agree.
#ifndef TAMBRISK_WOL_RELAY_POLICY_POLICY_LOAD_HPP
#define TAMBRISK_WOL_RELAY_POLICY_POLICY_LOAD_HPP

#include <span>

#include "lib/read_file.hpp"
#include "relay/relay_state.hpp"

// Reads and checks the policy and its keys into `into` and `keys`; on
// failure writes why (FILE:LINE: cause) into `why`.  `previous` (a
// reload's policy in force, or null) lends the keys whose files may no
// longer be read.
bool load_policy(relay_state& s, const relay_files& files, relay_policy& into,
                 std::span<key_state, kMaxKeys> keys, std::span<char> why, const relay_policy* previous);

// Checks the targets' interfaces: an interface that is there but
// carries no Ethernet frames (loopback, a tunnel) is an error, written
// into `why`; one that is not there (yet) is a warning, each written
// through `warn`.
bool check_interfaces(const relay_policy& policy, const interface_table& interfaces, const char* config,
                      void (*warn)(void* context, const char* text), void* context, std::span<char> why);

// SIGHUP: the policy read again; taken whole when it is sound (the
// nonces of keys it keeps are kept), else the old one stays and the
// fault is logged.  True when it was taken.
bool reload_policy(relay_state& s, const relay_files& files);

// Gives the rate limiter the policy's rates.
void apply_rates(relay_state& s);

// "CONFIG:LINE: CAUSE" (or "CONFIG: CAUSE" for line 0) into `why`.
void say_at(std::span<char> why, const char* config, std::size_t line, const char* cause);

#endif  // TAMBRISK_WOL_RELAY_POLICY_POLICY_LOAD_HPP
