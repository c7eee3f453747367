// SPDX-License-Identifier: MIT
// The relay's policy and the line format a person writes it in.  Every
// target is named; nothing else is relayed.
//
//   # who may ask, for every target (none: no one)
//   allow 192.0.2.0/24
//   allow 2001:db8:1::/48
//   # where requests come in
//   listen 0.0.0.0:9
//   listen [::]:9
//   # each target: its address (or its /etc/ethers name) and the
//   # interface of its segment, then what applies to it alone
//   target aa:bb:cc:dd:ee:ff interface eth0
//   target desk interface br0 password 01:02:03:04 allow 198.51.100.7/32
//   target nas interface trunk0 vlan 12 form ethernet unicast
//   # requests that arrive on one interface only; link-local needs one
//   allow 198.51.100.2/32 fe80::2/128 on wg0
//   # keyed requests: a key file, a target that takes no others
//   key office /etc/tambrisk-wol/keys/office
//   target lab1 interface eth0 key office allow any
//   # token buckets: tokens at once, tokens a minute
//   limit source 10 30
//   limit target 10 30
//   limit global 50 600
//   limit key 10 30
//   limit password 5 6
//   # IPv6 sources share a bucket per /64; keyed requests' clock slack
//   source-prefix6 64
//   window 30
//   # wake on demand: answer for a sleeping target's IPv4 address, and
//   # wake it when someone tries to connect to one of its ports
//   target nas interface br0 stand-in 192.0.2.20 ports 22,445
//   target desk interface br0 stand-in 192.0.2.21 ports 3389 wake-from 192.0.2.0/25
//   # and its names in multicast DNS while it sleeps
//   target nas interface br0 stand-in 192.0.2.20 ports 22,445 names nas.local
//   # seconds of silence before a target is probed, and taken for asleep
//   # when it does not answer
//   asleep-after 60
//   limit answer 20 600
//   # registrations: machines hand over their records as they go to
//   # sleep (DNS Update over UDP port 5353); who may, on which
//   # interface, signed with this key, for at most this long
//   register-from 192.0.2.0/24 on br0
//   register-key /etc/tambrisk-wol/keys/register
//   register-lease 7200
//   limit registrations 16
//   limit records 32
//   limit register-octets 1500
//
// One statement a line; `#` starts a comment; words are separated by
// blanks.  Pure: the caller reads the files.
#ifndef TAMBRISK_WOL_RELAY_POLICY_POLICY_HPP
#define TAMBRISK_WOL_RELAY_POLICY_POLICY_HPP

#include <net/if.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/read_file.hpp"
#include "lib/wake_payload.hpp"
#include "relay/forward/egress_frame.hpp"
#include "relay/rate_limit.hpp"

// An address as 16 octets; IPv4 as ::ffff:a.b.c.d, its prefix counted
// from the start of those 16.  An IPv4 network covers IPv4 sources
// only, an IPv6 one IPv6 sources only.
struct network {
  source_key address{};
  unsigned prefix = 0;
  bool v4 = false;
  bool any = false;                    // `allow any` (keyed targets only)
  std::array<char, IF_NAMESIZE> on{};  // the arrival interface, or "" for any
  std::size_t line = 0;                // where the policy says it (an allow statement's)
};

struct listen_address {
  source_key address{};
  bool v6 = false;
  std::uint16_t port = 0;
  std::size_t line = 0;  // where the policy says it
};

inline constexpr std::size_t kMaxKeys = 16;
inline constexpr std::size_t kMinKey = 32;   // 256 bits
inline constexpr std::size_t kMaxKey = 128;

struct policy_key {
  std::array<char, 32> name{};
  std::array<char, 256> path{};  // as written
  std::size_t line = 0;
  // Filled in by the caller, which reads the file.
  std::array<std::uint8_t, kMaxKey> secret{};
  std::size_t length = 0;
  // The file as it was when read, to tell at a reload whether one it
  // can no longer read has changed.
  file_identity file{};
};

// Wake on demand: while the target sleeps, the relay answers ARP for
// its address (and neighbour solicitations for its IPv6 addresses, as
// written here and as learnt) and wakes it at a connection attempt to
// one of `ports` from `from` (none: the target's allow networks, else
// the global ones).
inline constexpr std::size_t kWrittenAddresses6 = 4;
struct standin_rule {
  bool on = false;
  std::array<std::uint8_t, 4> address{};
  std::array<source_key, kWrittenAddresses6> address6{};
  std::size_t address6_count = 0;
  std::array<std::uint16_t, 16> ports{};
  std::size_t port_count = 0;
  std::array<network, 16> from{};
  std::size_t from_count = 0;
  // Host names its multicast DNS answers are for while it sleeps
  // (`names nas.local`), lower-cased.
  std::array<std::array<char, 64>, 4> names{};
  std::size_t name_count = 0;
};

struct relay_target {
  mac_address mac{};
  std::array<char, 64> name{};                // as written (an ethers name or the address)
  std::array<char, 64> host{};                // its name in the ethers file ("": none), for the log
  std::array<char, IF_NAMESIZE> interface{};  // NUL-terminated
  std::array<std::uint8_t, 6> password{};
  std::size_t password_length = 0;            // 0: none required
  egress_shape egress;
  std::array<network, 16> allow{};
  std::size_t allow_count = 0;                // 0: the global list
  int key = -1;                               // the key it requires, or -1
  standin_rule standin;
  std::size_t line = 0;
  bool registered = false;  // not written: a registration's (src/relay/register/), appended after those written
  std::int64_t lease_ends = 0;  // and the wall clock's second its lease ends
};

// Registrations (src/relay/register/): taken on the interfaces that
// `register-from NETWORK... on IF` names, from those sources alone;
// signed with `register-key FILE` (its TSIG name kRegisterKeyName)
// where one is given; granted `register-lease` seconds at most; kept
// in a table of `limit registrations` entries of `limit records`
// records and `limit register-octets` octets each.
inline constexpr char kRegisterKeyName[] = "tambrisk-wol-register";
inline constexpr std::size_t kMaxRegistrations = 64;
// (lib/wire/dns_update's kMaxUpdateRecords and kMaxUpdateOctets)
inline constexpr std::size_t kMaxUpdateRecordsPolicy = 64;
inline constexpr std::size_t kMaxUpdateOctetsPolicy = 9000;
struct register_policy {
  std::array<network, 16> from{};
  std::size_t from_count = 0;
  policy_key key{};  // its path "" : none
  unsigned lease_max = 7200;
  unsigned registrations = 16;
  unsigned records = 32;
  unsigned octets = 1500;
  std::size_t line = 0;  // the first register-from
};

struct relay_policy {
  std::array<listen_address, 16> listens{};
  std::size_t listen_count = 0;
  std::array<network, 64> allow{};
  std::size_t allow_count = 0;
  std::array<relay_target, 256> targets{};
  std::size_t target_count = 0;
  bucket_rate per_source{10, 30};
  bucket_rate per_target{10, 30};
  bucket_rate global{50, 600};
  bucket_rate per_key{10, 30};
  bucket_rate guesses{5, 6};     // wrong passwords, per target
  unsigned source_prefix6 = 64;  // IPv6 sources share a bucket per prefix
  unsigned window = 30;          // seconds a keyed request's time may be off
  unsigned asleep_after = 60;    // seconds of silence before a stand-in target is probed
  bucket_rate answers{20, 600};  // ARP answers for sleeping targets, all together
  std::array<policy_key, kMaxKeys> keys{};
  std::size_t key_count = 0;
  register_policy registers;
};

// Whether registrations are taken anywhere.
bool takes_registrations(const relay_policy& policy);

struct config_error {
  std::size_t line = 0;  // 0: not about one line
  std::array<char, 512> cause{};
};

// Reads `text` into `out`.  `ethers` is the text of the ethers file
// named `ethers_name` (may be empty), for targets given by name.  On
// failure says which line and why; `out` is then unspecified.  Keys are
// named, not read: the caller reads their files.
bool parse_policy(std::string_view text, std::string_view ethers, std::string_view ethers_name,
                  relay_policy& policy, config_error& error);


// Whether any target is stood in for.
bool stands_in(const relay_policy& policy);

// Writes the effective policy back in the same format, one statement a
// line, into `out` (NUL-terminated, cut if too small); returns its length.
std::size_t format_policy(const relay_policy& policy, char* out, std::size_t size);

// Writes `where` as a listen statement takes it (0.0.0.0:9, [::]:9),
// NUL-terminated; returns its length.
std::size_t format_listen(const listen_address& where, char* out, std::size_t size);


#endif  // TAMBRISK_WOL_RELAY_POLICY_POLICY_HPP
