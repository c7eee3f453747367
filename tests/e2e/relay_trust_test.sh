#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the relay trusts, tried from a hostile host, in network
# namespaces of its own: the client's network (cl0, 192.0.2.0/24 and
# 2001:db8:2::/64), an attacker's link (at0 here, 198.51.100.0/24 and
# 2001:db8:9::/64, raw frames with forged sources written there), and
# the target's segment (seg0, no address), watched by the listener.
# Exact log lines and the frames that reach the segment.
#   tests/e2e/relay_trust_test.sh RELAY LISTENER UP
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2") up=$(realpath "$3")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
source "$here/lib/relay_net.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= attacker_pid= holder_pid=
trap 'for p in $relay_pid $witness_pid $attacker_pid $holder_pid; do kill "$p" 2>/dev/null; done
      relay_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"

relay_net_start
# The attacker's link: addresses here, none there (it forges them).
unshare --net sleep 600 &
attacker_pid=$!
for _ in $(seq 200); do
  [[ $(readlink /proc/$attacker_pid/ns/net) != $(readlink /proc/self/ns/net) ]] && break
  sleep 0.01
done
attacker() { nsenter --net=/proc/$attacker_pid/ns/net "$@"; }
ip link add at0 type veth peer name at1 netns /proc/$attacker_pid/ns/net
sysctl -qw net.ipv6.conf.at0.disable_ipv6=0
ip addr add 198.51.100.1/24 dev at0
ip addr add 2001:db8:9::1/64 dev at0 nodad
ip link set at0 up
attacker ip link set at1 up
# Loose reverse-path filtering, as systemd sets it: the forged IPv4
# source reaches the socket, and only the rules can refuse it.
sysctl -qw net.ipv4.conf.all.rp_filter=2 net.ipv4.conf.at0.rp_filter=2
at0_mac=$(ip -br link show at0 | awk '{ print $3 }')
cl0_mac=$(ip -br link show cl0 | awk '{ print $3 }')
sleep 0.5

"$relay" --new-key "$scratch/office.key"
r=$("$relay" --new-key "$scratch/office.key" 2>&1)
expect_eq "--new-key: never over a key, status 2" \
  "tambrisk-wol-relay: $scratch/office.key: File exists|2" "$r|$?"
expect_eq "--new-key: 32 octets, mode 0600" "32 600" "$(stat -c '%s %a' "$scratch/office.key")"
# Its id on success, the one tambrisk-wol-up's keyed requests carry; a
# missing directory named, with the command that makes it.
r=$("$relay" --new-key "$scratch/id.key")
id=$(sed -nE 's/.*: new key, id ([0-9a-f]{16})$/\1/p' <<<"$r")
expect_eq "--new-key: says the new key's id, status 0" "$scratch/id.key: new key, id $id|0|16" "$r|$?|${#id}"
expect_eq "--new-key: the id tambrisk-wol-up --key --json says" "$id" \
  "$("$up" --key "$scratch/id.key" --to 127.0.0.1 --timeout 0.6 --json 02:00:00:00:00:22@192.0.2.77 2>/dev/null |
     jq -r 'select(.event == "sent") | .["key-id"]' | sort -u)"
# Into a directory others may write: made, and said.
mkdir -m 1777 "$scratch/shared"
r=$("$relay" --new-key "$scratch/shared/k" 2>&1)
expect_eq "--new-key into a directory others may write: made, with a warning" \
  "tambrisk-wol-relay: warning: $scratch/shared/k: its directory $scratch/shared is writable by others (mode 1777): keep keys in one of root's (mkdir -m 700 /etc/tambrisk-wol/keys)
$scratch/shared/k: new key, id @|0|600" "$(sed -E 's/id [0-9a-f]{16}$/id @/' <<<"$r")|$?|$(stat -c %a "$scratch/shared/k")"
r=$("$relay" --new-key "$scratch/no/such/k" 2>&1)
expect_eq "--new-key in a directory that is not there: named, with the command" \
  "tambrisk-wol-relay: $scratch/no/such/k: no directory $scratch/no/such: make it first (mkdir -m 700 $scratch/no/such)|2" "$r|$?"
head -c 32 /dev/urandom >"$scratch/other.key"
# (The policy's first key: a request under its second, office, must
# find that one past it.)
"$relay" --new-key "$scratch/spare.key"

cat >"$scratch/relay.conf" <<EOF2
listen 0.0.0.0:9
listen [::]:9
allow 192.0.2.0/24 2001:db8:2::/64 on cl0
key spare $scratch/spare.key
key office $scratch/office.key
target aa:bb:cc:dd:ee:ff interface seg0
target 02:00:00:00:00:21 interface seg0 allow ::/0
target 02:00:00:00:00:22 interface seg0 key office allow any
target 02:00:00:00:00:23 interface seg0 password 01:02:03:04
limit password 3 1
EOF2
chmod 644 "$scratch/relay.conf"

start_relay() {
  "$relay" -f "$scratch/relay.conf" "$@" 2>"$scratch/log" &
  relay_pid=$!
  wait_confined "$relay_pid"
}
stop_relay() { kill -TERM "$relay_pid"; wait "$relay_pid"; relay_pid=; }
decisions() { grep -v ' relaying for \| counters ' "$scratch/log" | cut -d' ' -f2-; }
frames() { wait "$witness_pid"; jq -r '.mac' <"$scratch/seen" | sort | uniq -c | awk '{ print $2 " " $1 }'; }
wake_hex() { python3 -c 'import sys; m = bytes.fromhex(sys.argv[1].replace(":", "")); print((b"\xff" * 6 + m * 16).hex() + sys.argv[2])' "$1" "${2:-}"; }
keyed() { python3 "$here/lib/keyed_request.py" "$@"; }
client() {  # PAYLOAD-HEX [DESTINATION]
  peer python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("192.0.2.2", 40000))
s.sendto(bytes.fromhex(sys.argv[1]), (sys.argv[2], 9))' "$1" "${2:-192.0.2.1}"
}
forge() { attacker python3 "$here/lib/forge.py" at1 "$at0_mac" "$@"; }
settle() {  # N: decisions to wait for
  for _ in $(seq 300); do
    (($(decisions | grep -c ' in ') >= $1)) && break
    sleep 0.02
  done
  sleep 0.3
  kill -INT "$witness_pid" 2>/dev/null
}

# --- Each forgery and each keyed request: the line, the frames ---------
now=$(date +%s)
start_relay
# (The good request is made in its row, once the relay runs: one dated
# before it took its key is refused as a possible replay, and one made
# long before its rows would be stale on a loaded machine.)
# (A key's id, as a request names it: its SHA-256's first eight octets.)
key_id() { python3 -c 'import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], "rb").read()).hexdigest()[:16])' "$1"; }
office_id=$(key_id "$scratch/office.key") other_id=$(key_id "$scratch/other.key")
witness -i seg1 -t 60
while IFS='|' read -r name command want; do
  want=${want//@office@/$office_id}
  want=${want//@other@/$other_id}
  before=$(decisions | wc -l)
  t0=$(date +%s)
  eval "$command"
  for _ in $(seq 200); do (($(decisions | wc -l) > before)) && break; sleep 0.02; done
  t1=$(date +%s)
  # A request dated 120 s before it was made is as far behind as the
  # seconds it spent in flight add: from 120 to 120 + (t1 - t0), the
  # whole row's time on this clock (the relay's, to the second).
  got=$(decisions | sed -n "$((before + 1)),\$p" | sed 's/:4[0-9]* / /')
  if [[ $got =~ \(sender\ ([0-9]+)\ s\ behind ]] &&
     ((BASH_REMATCH[1] >= 120 && BASH_REMATCH[1] <= 120 + t1 - t0)); then
    got=${got/"(sender ${BASH_REMATCH[1]} s"/"(sender 120 s"}
  fi
  expect_eq "$name" "$want" "$got"
done <<'EOF2'
an IPv4-mapped source over IPv6|forge ::ffff:192.0.2.9 2001:db8:9::1 40000 9 "$(wake_hex aa:bb:cc:dd:ee:ff)"|forged-source [::ffff:192.0.2.9] aa:bb:cc:dd:ee:ff seg0 in at0
an allowed IPv4 source on another interface|forge 192.0.2.9 198.51.100.1 40000 9 "$(wake_hex aa:bb:cc:dd:ee:ff)"|denied-source 192.0.2.9 aa:bb:cc:dd:ee:ff seg0 in at0
an allowed IPv6 source on another interface|forge 2001:db8:2::9 2001:db8:9::1 40000 9 "$(wake_hex aa:bb:cc:dd:ee:ff)"|denied-source [2001:db8:2::9] aa:bb:cc:dd:ee:ff seg0 in at0
::/0 admits no IPv4 source|client "$(wake_hex 02:00:00:00:00:21)"|denied-source 192.0.2.2 02:00:00:00:00:21 seg0 in cl0
another relay's frame (from 0.0.0.0) on a link it does not serve|attacker python3 "$here/lib/forge.py" at1 ff:ff:ff:ff:ff:ff 0.0.0.0 255.255.255.255 40000 9 "$(wake_hex aa:bb:cc:dd:ee:ff)"|looped 0.0.0.0 aa:bb:cc:dd:ee:ff seg0 in at0
the client's own subnet broadcast|client "$(wake_hex aa:bb:cc:dd:ee:ff)" 192.0.2.255|relayed 192.0.2.2 aa:bb:cc:dd:ee:ff seg0 in cl0
keyed: good, from any source|good=$(keyed "$scratch/office.key" 02:00:00:00:00:22); forge 198.51.100.77 198.51.100.1 40000 9 "$good"|relayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0 key office
keyed: the same request again|forge 198.51.100.77 198.51.100.1 40000 9 "$good"|replayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0
keyed: another key, its id on the line|forge 198.51.100.77 198.51.100.1 40000 9 "$(keyed "$scratch/other.key" 02:00:00:00:00:22)"|bad-key 198.51.100.77 02:00:00:00:00:22 seg0 in at0 (key id @other@)
keyed: a MAC one bit off|forge 198.51.100.77 198.51.100.1 40000 9 "${good:0:-2}$(printf %02x $((0x${good: -2} ^ 1)))"|bad-key 198.51.100.77 02:00:00:00:00:22 seg0 in at0 (key id @office@)
keyed: two minutes old|forge 198.51.100.77 198.51.100.1 40000 9 "$(keyed "$scratch/office.key" 02:00:00:00:00:22 "" $(($(date +%s) - 120)))"|stale 198.51.100.77 02:00:00:00:00:22 seg0 in at0 (sender 120 s behind, window 30 s)
keyed: an authenticator cut short|forge 198.51.100.77 198.51.100.1 40000 9 "${good:0:-2}"|malformed 198.51.100.77 - - in at0
keyed target asked without a key|client "$(wake_hex 02:00:00:00:00:22)"|bad-key 192.0.2.2 02:00:00:00:00:22 seg0 in cl0
EOF2
settle 0
stop_relay
expect_eq "forgeries and keys: the frames on the segment" \
"02:00:00:00:00:22 1
aa:bb:cc:dd:ee:ff 1" "$(frames)"

# --- Keys across a restart and a reload -----------------------------------
# A request captured while one relay ran is refused by the next: dated
# before it took the key (no state kept: its start's time the guard).  A key rotated in its file, which the relay
# (nobody by now) cannot read again, is kept, and the log says so.
start_relay
captured=$(keyed "$scratch/office.key" 02:00:00:00:00:22)
forge 198.51.100.77 198.51.100.1 40000 9 "$captured"
settle 1
stop_relay
sleep 1.1  # (times are whole seconds: the next relay starts a second later)
start_relay
forge 198.51.100.77 198.51.100.1 40000 9 "$captured"
settle 1
expect_eq "a request captured before a restart: refused once the relay runs again" \
  "replayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0" "$(decisions | grep -v '^relaying' | sed 's/:4[0-9]* / /')"
cp -p "$scratch/office.key" "$scratch/office.key.kept"
head -c 32 /dev/urandom >"$scratch/office.key"
kill -HUP "$relay_pid"
for _ in $(seq 100); do grep -q 'reloaded' "$scratch/log" && break; sleep 0.05; done
stop_relay
cp -p "$scratch/office.key.kept" "$scratch/office.key"
expect_eq "a rotated key the relay cannot read again: kept, and said" \
  "reload: key office: $scratch/office.key: Permission denied; the key held under that name is kept (restart the relay, or give the key as a credential, to take a new one)
reloaded: 4 targets" "$(decisions | grep '^reload')"

# A request dated 25 s ahead of the relay's clock, taken by one run, is
# refused by the next: the latest time a run took is kept beside its
# state (FILE.seen), where the start's time alone let it through again.
# One dated after it is relayed.
mkdir -m 755 "$scratch/run" && chown nobody "$scratch/run"
start_relay --state "$scratch/run/relay.state"
at=$(($(date +%s) + 25))
ahead=$(keyed "$scratch/office.key" 02:00:00:00:00:22 "" "$at")
forge 198.51.100.77 198.51.100.1 40000 9 "$ahead"
settle 1
stop_relay
first=$(decisions | grep -v '^relaying' | sed 's/:4[0-9]* / /')
seen="$(cat "$scratch/run/relay.state.seen")|$(stat -c '%U %a' "$scratch/run/relay.state.seen")"
start_relay --state "$scratch/run/relay.state"
forge 198.51.100.77 198.51.100.1 40000 9 "$ahead"
settle 1
forge 198.51.100.77 198.51.100.1 40000 9 "$(keyed "$scratch/office.key" 02:00:00:00:00:22 "" $((at + 1)))"
settle 1
stop_relay
expect_eq "a request dated 25 s ahead: relayed, its time kept (the relay's own file, mode 600); after a restart refused, one dated after it relayed" \
  "relayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0 key office|$at|nobody 600
replayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0
relayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0 key office" \
  "$first|$seen
$(decisions | grep -v '^relaying' | sed 's/:4[0-9]* / /')"

# In a directory others may write (sticky, as /tmp), another user's
# FILE.seen, holding a time far ahead (which would refuse every keyed
# request until then), is not the relay's: neither read, written nor
# given to the relay's user, and the warning says why; a request is
# relayed.  Another user's FILE.lock, held, does not stop the start: not
# the relay's lock, said so; the relay keeps no state there, and relays.
printf '9999999999\n' >"$scratch/shared/relay.state.seen"
chown 4242:4242 "$scratch/shared/relay.state.seen"
chmod 600 "$scratch/shared/relay.state.seen"
start_relay --state "$scratch/shared/relay.state"
forge 198.51.100.77 198.51.100.1 40000 9 "$(keyed "$scratch/office.key" 02:00:00:00:00:22)"
settle 1
stop_relay
expect_eq "another user's FILE.seen in a shared directory: neither trusted nor taken, and why; a keyed request relayed" \
  "warning: $scratch/shared/relay.state.seen: owned by uid 4242, neither root nor the relay's user: neither read nor written (remove it, or give --state a directory only the relay's user may write): a keyed request taken before a restart is known only by its date before the start
relayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0 key office|4242 600 9999999999" \
  "$(decisions | grep -v '^relaying' | sed 's/:4[0-9]* / /')|$(stat -c '%u %a' "$scratch/shared/relay.state.seen") $(cat "$scratch/shared/relay.state.seen")"
rm -f "$scratch/shared/relay.state.seen"
install -m 644 -o 4242 -g 4242 /dev/null "$scratch/shared/relay.state.lock"
setpriv --reuid 4242 --regid 4242 --clear-groups flock -x "$scratch/shared/relay.state.lock" sleep 20 &
holder_pid=$!
for _ in $(seq 100); do flock -n -x "$scratch/shared/relay.state.lock" true || break; sleep 0.05; done
start_relay --state "$scratch/shared/relay.state"
forge 198.51.100.77 198.51.100.1 40000 9 "$(keyed "$scratch/office.key" 02:00:00:00:00:22)"
settle 1
stop_relay
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null
holder_pid=
expect_eq "another user's FILE.lock, held, in a shared directory: the start goes on, no state kept there, and why" \
  "warning: $scratch/shared/relay.state.lock: owned by uid 4242, neither root nor the relay's user: not the relay's lock (remove it, or give --state a directory only the relay's user may write): this relay keeps no state (--status will not see it)
relayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0 key office|relay.state.lock" \
  "$(decisions | grep -v '^relaying' | sed 's/:4[0-9]* / /')|$(ls "$scratch/shared" | grep '^relay\.state')"
rm -f "$scratch/shared/relay.state.lock"

# A key kept across a reload keeps the time the relay took it: a request
# never seen, dated after the start and before the reload, is relayed.
# Its file opened to others by then fails the reload, with the mode, and
# the previous policy (and key) stays.
start_relay
sleep 2.2
early=$(keyed "$scratch/office.key" 02:00:00:00:00:22 "" $(($(date +%s) - 1)))
kill -HUP "$relay_pid"
for _ in $(seq 100); do grep -q 'reloaded' "$scratch/log" && break; sleep 0.05; done
forge 198.51.100.77 198.51.100.1 40000 9 "$early"
settle 1
chmod 644 "$scratch/office.key"
kill -HUP "$relay_pid"
for _ in $(seq 100); do grep -q 'reload failed' "$scratch/log" && break; sleep 0.05; done
chmod 600 "$scratch/office.key"
forge 198.51.100.77 198.51.100.1 40000 9 "$(keyed "$scratch/office.key" 02:00:00:00:00:22)"
settle 2
stop_relay
expect_eq "a key kept across a reload: a request dated between the start and the reload relayed" \
  "relayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0 key office" \
  "$(decisions | grep -v '^relaying\|^reload' | sed -n 1p | sed 's/:4[0-9]* / /')"
expect_eq "a key opened to others at a reload: the reload fails with its mode, the key held goes on" \
  "reload failed: $scratch/relay.conf:@: key office: $scratch/office.key: readable or writable by others (mode 0644): chmod 600 $scratch/office.key; the previous policy stays
relayed 198.51.100.77 02:00:00:00:00:22 seg0 in at0 key office" \
  "$(decisions | grep '^reload failed' | sed -E 's/relay\.conf:[0-9]+:/relay.conf:@:/')
$(decisions | grep -v '^relaying\|^reload' | sed -n 2p | sed 's/:4[0-9]* / /')"

# --- The toolkit's own keyed client ---------------------------------------
# tambrisk-wol-up --key through the relay, for a machine that never
# answers: each of its wake-ups relayed with the key, none refused.
start_relay
out=$(peer "$up" --key "$scratch/office.key" --to 192.0.2.1 --timeout 2 02:00:00:00:00:22@192.0.2.77 2>&1)
sleep 0.3
stop_relay
decisions >"$scratch/up-decisions"
sent=$(sed -nE 's/.* ([0-9]+) wake-ups sent/\1/p' <<<"$out")
relayed=$(decisions | grep -c '^relayed 192\.0\.2\.2:[0-9]* 02:00:00:00:00:22 seg0 in cl0 key office$')
expect_eq "tambrisk-wol-up --key: every wake-up it sent relayed with the key, nothing refused" "yes|$sent|0" \
  "$( ((sent >= 3)) && echo yes || echo "no: $sent sent")|$relayed|$(decisions | grep -vc ' key office$')"
# --- Guessing passwords ------------------------------------------------
start_relay
witness -i seg1 -t 60
for guess in 01020305 01020306 01020307 01020304 01020304; do
  client "$(wake_hex 02:00:00:00:00:23 $guess)"
  sleep 0.05
done
# A keyed request pays the same: refused unread, and no second note.
client "$(keyed "$scratch/office.key" 02:00:00:00:00:23 01020308)"
sleep 0.05
settle 6
stop_relay
expect_eq "three wrong passwords: the target backs off, the right one and a keyed one are refused unread" \
"bad-password 192.0.2.2:40000 02:00:00:00:00:23 seg0 in cl0
bad-password 192.0.2.2:40000 02:00:00:00:00:23 seg0 in cl0
bad-password 192.0.2.2:40000 02:00:00:00:00:23 seg0 in cl0
02:00:00:00:00:23: too many wrong passwords; its passwords are refused unread for a while (limit password 3 1)
rate-limited 192.0.2.2:40000 02:00:00:00:00:23 seg0 in cl0
rate-limited 192.0.2.2:40000 02:00:00:00:00:23 seg0 in cl0
rate-limited 192.0.2.2:40000 02:00:00:00:00:23 seg0 in cl0 key office" "$(decisions)"
expect_eq "guessing: no frame" "" "$(frames)"

# --- The segment it serves: broadcasts there are never requests --------
# A macvlan on the segment with an address of its own hears the
# segment's broadcasts a second time: still the same segment.
ip link add mv0 link seg0 type macvlan mode bridge
ip addr add 203.0.113.2/24 dev mv0
ip link set mv0 up
segment ip addr add 203.0.113.1/24 dev seg1
sysctl -qw net.ipv6.conf.seg0.disable_ipv6=0
segment sysctl -qw net.ipv6.conf.seg1.disable_ipv6=0
# Both ends' link-local addresses past duplicate address detection.
for _ in $(seq 100); do
  ip -6 addr show dev seg0 scope link | grep -q 'fe80.*' && ! ip -6 addr show dev seg0 | grep -q tentative &&
    segment ip -6 addr show dev seg1 scope link | grep -q 'fe80.*' && ! segment ip -6 addr show dev seg1 | grep -q tentative &&
    break
  sleep 0.05
done
printf 'listen 0.0.0.0:9\nlisten [::]:9\nallow 203.0.113.0/24 fe80::/10 on seg0\nallow 0.0.0.0/0 on mv0\ntarget aa:bb:cc:dd:ee:ff interface seg0\n' >"$scratch/seg.conf"
chmod 644 "$scratch/seg.conf"
"$relay" -f "$scratch/seg.conf" 2>"$scratch/log" &
relay_pid=$!
wait_confined "$relay_pid"
witness -i seg1 -t 60
segment python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("203.0.113.1", 40000))
s.sendto(bytes.fromhex(sys.argv[1]), ("203.0.113.255", 9))
t = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
t.sendto(bytes.fromhex(sys.argv[1]), ("ff02::1", 9, 0, socket.if_nametoindex("seg1")))' "$(wake_hex aa:bb:cc:dd:ee:ff)"
segment "$here/lib/forge.py" seg1 ff:ff:ff:ff:ff:ff 0.0.0.0 255.255.255.255 9 9 "$(wake_hex aa:bb:cc:dd:ee:ff)"
for _ in $(seq 200); do (($(decisions | grep -c ' in ') >= 4)) && break; sleep 0.02; done
sleep 1
kill -INT "$witness_pid"
stop_relay
expect_eq "on the served segment (and a macvlan of it): subnet broadcast, ff02::1, 0.0.0.0: all looped" \
"looped 0.0.0.0 in mv0
looped 0.0.0.0 in seg0
looped 203.0.113.1 in mv0
looped fe80:: in seg0" \
  "$(decisions | awk '{ sub(/:[0-9]+$/, "", $2); sub(/^\[/, "", $2); sub(/::.*/, "::", $2); print $1, $2, $5, $6 }' | sort)"
expect_eq "on the served segment: nothing sent back onto it" "" "$(frames)"
ip link del mv0
segment ip addr flush dev seg1

# --- Start and --check agree -------------------------------------------
printf 'listen 0.0.0.0:9\nallow 192.0.2.0/24\ntarget aa:bb:cc:dd:ee:ff interface nosuch0\ntarget 02:00:00:00:00:01 interface seg0\n' >"$scratch/c1.conf"
printf 'listen 0.0.0.0:9\nallow 192.0.2.0/24\ntarget aa:bb:cc:dd:ee:ff interface lo\n' >"$scratch/c2.conf"
printf 'listen 0.0.0.0:9\nlisten 0.0.0.0:9\ntarget aa:bb:cc:dd:ee:ff interface seg0\n' >"$scratch/c3.conf"
printf 'listen 0.0.0.0:9\nkey k %s\ntarget aa:bb:cc:dd:ee:ff interface seg0 key k allow any\n' "$scratch/short.key" >"$scratch/c4.conf"
head -c 16 /dev/urandom >"$scratch/short.key"
chmod 600 "$scratch/short.key"
cp "$scratch/office.key" "$scratch/open.key"
chmod 644 "$scratch/open.key"
printf 'listen 0.0.0.0:9\nkey k %s\ntarget aa:bb:cc:dd:ee:ff interface seg0 key k allow any\n' "$scratch/open.key" >"$scratch/c5.conf"
printf 'listen 0.0.0.0:9\ntarget aa:bb:cc:dd:ee:ff interface seg0\n' >"$scratch/c6.conf"
cp "$scratch/office.key" "$scratch/theirs.key"
chmod 600 "$scratch/theirs.key"
chown 65534 "$scratch/theirs.key"
printf 'listen 0.0.0.0:9\nkey k %s\ntarget aa:bb:cc:dd:ee:ff interface seg0 key k allow any\n' "$scratch/theirs.key" >"$scratch/c9.conf"
printf 'listen 0.0.0.0:9\nallow 192.0.2.0/24\nkey k %s\ntarget aa:bb:cc:dd:ee:ff interface seg0 key k\n' "$scratch/office.key" >"$scratch/c7.conf"
printf 'listen 0.0.0.0:9\nallow 192.0.2.0/24 on nosuch1\ntarget aa:bb:cc:dd:ee:ff interface seg0\n' >"$scratch/c8.conf"
printf 'target 02:00:00:00:00:20 interface seg0 stand-in 192.0.2.20,2001:db8::20 ports 22 wake-from 192.0.2.0/24\n' >"$scratch/c10.conf"
printf 'allow 192.0.2.0/24\ntarget 02:00:00:00:00:20 interface seg0 stand-in 192.0.2.20,2001:db8::20 ports 22\n' >"$scratch/c11.conf"
printf 'target 02:00:00:00:00:20 interface seg0 stand-in 192.0.2.20,2001:db8::20 ports 22 wake-from 192.0.2.0/24 wake-from 2001:db8::/64\n' >"$scratch/c12.conf"
chmod 644 "$scratch"/c?.conf "$scratch"/c1?.conf
while IFS='|' read -r name conf want; do
  r=$("$relay" -f "$scratch/$conf" --check 2>&1 >/dev/null)
  expect_eq "--check: $name" "$want" "$r|$?"
done <<EOF2
an interface that is not there: a warning|c1.conf|tambrisk-wol-relay: $scratch/c1.conf:3: warning: interface nosuch0 is not there: requests for aa:bb:cc:dd:ee:ff are refused (no-interface) until it is|0
loopback as a segment|c2.conf|tambrisk-wol-relay: $scratch/c2.conf:3: interface lo carries no Ethernet frames (loopback, a tunnel): no wake-up can reach a card through it|2
one listen line twice|c3.conf|tambrisk-wol-relay: $scratch/c3.conf:2: listen 0.0.0.0:9: given twice|2
a key too short|c4.conf|tambrisk-wol-relay: $scratch/c4.conf:2: key k: $scratch/short.key: 16 octets; a key is 32 or more random octets (tambrisk-wol-relay --new-key FILE)|2
no allow rule: a warning|c6.conf|tambrisk-wol-relay: $scratch/c6.conf:2: warning: no allow rule reaches aa:bb:cc:dd:ee:ff: every request for it is refused (denied-source); add allow NETWORK to the policy or the target|0
a keyed target without allow any: a warning|c7.conf|tambrisk-wol-relay: $scratch/c7.conf:4: warning: aa:bb:cc:dd:ee:ff takes keyed requests only from the sources its allow rules name: the right key from anywhere else is refused (denied-source); allow any admits the key's holder from anywhere|0
allow on an interface that is not there: a warning|c8.conf|tambrisk-wol-relay: $scratch/c8.conf:2: warning: allow ... on nosuch1: no interface of that name: nothing arrives there until it is|0
a key others may read|c5.conf|tambrisk-wol-relay: $scratch/c5.conf:2: key k: $scratch/open.key: readable or writable by others (mode 0644): chmod 600 $scratch/open.key|2
stood in for over IPv6, woken from IPv4 alone: a warning|c10.conf|tambrisk-wol-relay: $scratch/c10.conf:1: warning: 02:00:00:00:00:20 is stood in for over IPv6 and no wake-from or allow rule it wakes from is IPv6: every connection attempt over IPv6 is refused (denied-source); add wake-from with its IPv6 network to the target|0
the same from the policy's allow rules: a warning|c11.conf|tambrisk-wol-relay: $scratch/c11.conf:2: warning: 02:00:00:00:00:20 is stood in for over IPv6 and no wake-from or allow rule it wakes from is IPv6: every connection attempt over IPv6 is refused (denied-source); add wake-from with its IPv6 network to the target|0
stood in for over IPv6 and woken from IPv6 too: nothing to say|c12.conf||0
a key another user owns, mode 0600|c9.conf|tambrisk-wol-relay: $scratch/c9.conf:2: key k: $scratch/theirs.key: owned by uid 65534, neither root nor the relay's user: chown root $scratch/theirs.key|2
EOF2
r=$("$up" --key "$scratch/open.key" --to 127.0.0.1 02:00:00:00:00:22@192.0.2.77 2>&1)
expect_eq "tambrisk-wol-up --key: a key others may read, refused" \
  "tambrisk-wol-up: --key $scratch/open.key: readable or writable by others (mode 0644): chmod 600 $scratch/open.key|2" "$r|$?"
for user in root 0; do
  r=$("$relay" -f "$scratch/relay.conf" -u "$user" 2>&1)
  expect_eq "-u $user: refused" "tambrisk-wol-relay: -u $user: the relay does not run on as root; name an ordinary user (default nobody)|2" "$r|$?"
done
r=$(setpriv --bounding-set=-all,+net_raw "$relay" -f "$scratch/relay.conf" 2>&1)
expect_eq "root with CAP_NET_RAW alone: refused, says why" \
  "tambrisk-wol-relay: cannot become nobody: CAP_SETUID and CAP_SETGID are not in its capability set, and the relay does not run on as root; start it as an ordinary user given cap_net_raw,cap_net_bind_service|2" "$r|$?"
r=$("$relay" -f "$scratch/relay.conf" --ethers "$scratch/none" --check 2>&1)
expect_eq "--ethers FILE that is not there: said" "tambrisk-wol-relay: $scratch/none: No such file or directory|2" "$r|$?"
head -c $((1024 * 1024 + 1)) /dev/zero >"$scratch/big"
r=$("$relay" -f "$scratch/relay.conf" --ethers "$scratch/big" --check 2>&1)
expect_eq "an ethers file over 1 MiB: said" "tambrisk-wol-relay: $scratch/big: larger than 1 MiB|2" "$r|$?"

# A policy of exactly 64 KiB is read; one octet more is refused.
for size in 65536 65537; do
  { cat "$scratch/relay.conf"; printf '#%.0s' $(seq $((size - $(stat -c %s "$scratch/relay.conf") - 1))); echo; } \
    >"$scratch/big.conf"
  r=$("$relay" -f "$scratch/big.conf" --check 2>&1 >/dev/null)
  status=$?
  want="|0"
  ((size == 65536)) || want="tambrisk-wol-relay: $scratch/big.conf: larger than 64 KiB|2"
  expect_eq "a policy of $size octets" "$want" "$r|$status"
done
# A descriptor its parent left open is closed before confinement.
: >"$scratch/inherited"
exec 9<"$scratch/inherited"
start_relay
held=$(for fd in /proc/$relay_pid/fd/*; do readlink "$fd"; done | grep -c "$scratch/inherited")
stop_relay
exec 9<&-
expect_eq "a descriptor inherited from the parent: closed" "0" "$held"

# --- Signals and a service manager's variables --------------------------
# LISTEN_PID naming another process: its sockets are not taken.
LISTEN_PID=1 LISTEN_FDS=1 "$relay" -f "$scratch/relay.conf" 2>"$scratch/log" &
relay_pid=$!
wait_confined "$relay_pid"
stop_relay
expect_eq "LISTEN_PID of another process: the listen lines are used" \
  "relaying for 4 targets on 2 listen addresses" "$(grep -o 'relaying for.*' "$scratch/log")"
# A 0600 policy of root's, started as root: a reload would fail; said.
cp "$scratch/relay.conf" "$scratch/private.conf"
chmod 600 "$scratch/private.conf"
"$relay" -f "$scratch/private.conf" 2>"$scratch/log" &
relay_pid=$!
wait_confined "$relay_pid"
stop_relay
expect_eq "a policy only root may read: warned at the start" \
  "warning: $scratch/private.conf cannot be read by nobody: a reload (SIGHUP) will fail; make it readable (mode 0644) or owned by that user" \
  "$(grep -o 'warning: .*' "$scratch/log")"
# SIGHUP applies new limits; SIGUSR1 tells the counters and relaying
# goes on; a faulty line with a quote and a control character reloaded
# under --json: every line parses.
start_relay --json
client "$(wake_hex aa:bb:cc:dd:ee:ff)"
sleep 0.2
cp "$scratch/relay.conf" "$scratch/saved.conf"
printf 'limit target 1 1\n' >>"$scratch/relay.conf"
kill -HUP "$relay_pid"
sleep 0.3
for _ in 1 2 3; do client "$(wake_hex aa:bb:cc:dd:ee:ff)"; done
sleep 0.2
kill -USR1 "$relay_pid"
sleep 0.2
printf 'listen 0.0.0.0:9\nfrob"nicate\001\n' >"$scratch/relay.conf"
kill -HUP "$relay_pid"
sleep 0.3
client "$(wake_hex 02:00:00:00:00:21)"
sleep 0.3
stop_relay
cp "$scratch/saved.conf" "$scratch/relay.conf"
expect_eq "--json: every line parses" "0" "$(jq -c . <"$scratch/log" >/dev/null 2>&1; echo $?)"
expect_eq "SIGHUP: the new limit holds; SIGUSR1: counters, then relaying goes on" \
"relayed
reloaded: 4 targets
relayed
rate-limited
rate-limited
counters
reload failed: $scratch/relay.conf:2: unknown statement frob\"nicate\\x01; the previous policy stays
denied-source
counters" "$(jq -r 'if .decision then .decision elif .counters then "counters" else .note end' <"$scratch/log" 2>&1 | grep -v '^relaying for')"

# --- Behind a router: tambrisk-wol-up through the relay -------------------
# The segment routed from the client's network (203.0.113.0/24 on seg0)
# and two sleeping machines there (tests/e2e/lib/farm.py), each up a second after
# its first wake-up: one that only a keyed request may wake, one that any
# client of 192.0.2.0/24 may.  The client (root, but not on their
# segment: ICMP) wakes each through the relay and sees it up; the keyed
# one without the key is never woken.
ip addr add 203.0.113.1/24 dev seg0
sysctl -qw net.ipv4.ip_forward=1
peer ip route add 203.0.113.0/24 via 192.0.2.1
printf '%s\n' "listen 0.0.0.0:9" "allow 192.0.2.0/24 on cl0" "key office $scratch/office.key" \
  "target 02:00:00:01:00:00 interface seg0 key office allow any" "target 02:00:00:01:00:01 interface seg0" \
  >"$scratch/routed.conf"
segment python3 "$here/lib/farm.py" seg1 2 203.0.113.50 1 "$scratch/farm" --seconds 60 &
farm_pid=$!
"$relay" -f "$scratch/routed.conf" 2>"$scratch/log" &
relay_pid=$!
wait_confined "$relay_pid"
while IFS='|' read -r name options target want; do
  # shellcheck disable=SC2086
  out=$(peer "$up" --to 192.0.2.1 $options "$target" 2>&1)
  status=$?
  expect_eq "behind a router, through the relay: $name" "$want" \
    "$(sed -E 's/after [0-9]+\.[0-9]+ s/after T s/; s/[0-9]+ wake-ups sent/N wake-ups sent/' <<<"$out")|$status"
done <<EOF2
no key where one is asked: never woken|--timeout 3|02:00:00:01:00:00@203.0.113.50|down - 02:00:00:01:00:00 203.0.113.50: no answer after 3 s, N wake-ups sent|1
then with the key|--timeout 10 --key $scratch/office.key|02:00:00:01:00:00@203.0.113.50|up - 02:00:00:01:00:00 203.0.113.50 after T s (icmp), N wake-ups sent|0
no key where none is asked|--timeout 10|02:00:00:01:00:01@203.0.113.51|up - 02:00:00:01:00:01 203.0.113.51 after T s (icmp), N wake-ups sent|0
EOF2
stop_relay
kill "$farm_pid" 2>/dev/null
wait "$farm_pid" 2>/dev/null
expect_eq "behind a router: what the relay decided" \
  "bad-key 02:00:00:01:00:00 seg0 in cl0
relayed 02:00:00:01:00:00 seg0 in cl0 key office
relayed 02:00:00:01:00:01 seg0 in cl0" "$(decisions | sed -E 's/ 192\.0\.2\.2:[0-9]+//' | awk '!seen[$0]++')"

echo "$passed passed, $failed failed"
((failed == 0))
