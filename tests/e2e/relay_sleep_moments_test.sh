#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The moments around sleep end to end, on the segment of
# tests/e2e/lib/standin_net.sh, at the defaults (asleep-after 60): the machine
# (tests/e2e/lib/sleeper.sh, 192.0.2.20, up three seconds after a wake-up)
# registers nas.local with a real responder (python3-zeroconf), which
# says goodbye as it sleeps; the relay probes at once and stands in
# within two seconds, so that a client (192.0.2.30, zeroconf's own
# resolver) ten seconds later resolves the name and its first
# connection wakes it.  A forger's goodbye from the machine's card and
# address while it is awake stands in for nothing (the machine answers
# the probe it draws).  Then the relay is stopped, its runtime
# directory removed (as a reboot empties /run) and started again while
# the machine sleeps: what it learnt, kept in its state directory, is
# answered for again (the name, the service) and wakes it.
#   tests/e2e/relay_sleep_moments_test.sh RELAY LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= wire_pid= responder_pid=
trap 'for p in $relay_pid $wire_pid $responder_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"
source "$here/lib/sleeper.sh"
source "$here/lib/standin_net.sh"
source "$here/lib/standin_rows.sh"

# (Debian's python3-zeroconf is the system python's.)
for tool in tcpdump /usr/bin/python3; do
  command -v "$tool" >/dev/null || { skip "the moments around sleep" "no $tool"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done
/usr/bin/python3 -c 'import zeroconf' 2>/dev/null || { skip "the moments around sleep" "no python3-zeroconf"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
mdns() { cl /usr/bin/python3 "$here/lib/mdns_client.py" "$@"; }

standin_net_start
target=02:00:00:00:00:20
own=5a:77:00:00:00:01
# (No asleep-after: its default, a minute.)
cat >"$scratch/relay.conf" <<EOF2
target $target interface lan0 stand-in 192.0.2.20 ports 22 wake-from 192.0.2.0/24
EOF2
# The runtime directory (the state file, emptied by a reboot) and the
# state directory (kept), both the relay's user's, as the service has
# them.
mkdir -m 755 "$scratch/run" "$scratch/lib" && chown nobody "$scratch/run" "$scratch/lib"
state=$scratch/run/relay.state
start() { STATE_DIRECTORY=$scratch/lib start_relay --state "$state"; }
respond() {
  # (nsenter itself, not a function's subshell: $! is then the responder.)
  nsenter --net=/proc/$peer_pid/ns/net /usr/bin/python3 "$here/lib/mdns_client.py" respond 192.0.2.20 nas.local 22 \
    >"$scratch/responder" 2>&1 &
  responder_pid=$!
  for _ in $(seq 200); do grep -q registered "$scratch/responder" && break; sleep 0.05; done
}
# The responder's end: its goodbyes sent once it has gone.
goodbye() { kill -TERM "$responder_pid"; wait "$responder_pid"; responder_pid=; }
status_words() { "$relay" --status --state "$state" 2>&1 | sed 's/ since [^,;]*//'; }

# The machine awake, its name and services learnt from its own
# responder.
peer ip link set tg1 address "$target"
sleeper_awake tg1 192.0.2.20 22
start
respond
wait_line ' learnt .*_ssh' 5
expect_eq "awake: nas.local and its ssh service learnt" \
  "learnt 192.0.2.20 02:00:00:00:00:20 lan0 for nas.local
learnt 192.0.2.20 02:00:00:00:00:20 lan0 for nas._ssh._tcp.local port 22" \
  "$(lines | grep '^learnt' | grep -v _smb)"

# --- A forged goodbye for an awake machine -----------------------------
# Another host sends the machine's goodbye from the machine's card and
# address (its own ARP off, so that only the machine answers the probe
# the goodbye draws).
from=$(mark)
wire_start
other ip link set in0 down
other ip link set in0 address "$target" arp off up
other ip addr add 192.0.2.20/24 dev in0
# (A record for nas.local at 192.0.2.20, TTL 0, cache flush: zeroconf's
# goodbye for its address record.)
other /usr/bin/python3 "$here/lib/mdns_client.py" raw 192.0.2.20 \
  000084000000000100000000036e6173056c6f63616c0000018001000000000004c0000214 >/dev/null
other ip addr del 192.0.2.20/24 dev in0
other ip link set in0 down
other ip link set in0 address 02:00:00:00:00:66 arp on up
sleep 2.5  # (a round of probes and its conclusion take 1.5 s)
wire_stop
expect_eq "a forged goodbye, the machine awake: probed, answered, and no stand-in" \
  "probed|no asleep line|awake" \
  "$( (($(probes) >= 1)) && echo probed)|$(lines $((from + 1)) | grep -q '^asleep' && echo asleep || echo no asleep line)|$(status_words | grep -o 'awake' | head -1)"

# --- Its own goodbyes as it sleeps -----------------------------------------
# Asleep first (it answers nothing from then on), then its responder's
# goodbyes.
from=$(mark)
peer ip link set dev tg1 arp off
goodbye
said=$(date +%s.%N)
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
asleep 2
# (By the log's own stamp, against the time taken once the responder
# had gone: its last goodbye went before it.)
at=$(date -d "$(tail -n +"$((from + 1))" "$scratch/log" | awk '$2 == "asleep" { print $1; exit }')" +%s.%N 2>/dev/null)
stood=$(awk -v s="$said" -v a="${at:-0}" 'BEGIN { printf "%.2f", a - s }')
expect_eq "its goodbyes: stood in for within 2 s of the last (at asleep-after 60)" \
  "asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own|yes" \
  "$(lines $((from + 1)) | grep '^asleep')|$(within "$stood" -0.5 2 && echo yes || echo "$stood s")"
sleep "$(awk -v s="$said" -v n="$(date +%s.%N)" 'BEGIN { d = 10 - (n - s); printf "%.2f", (d > 0 ? d : 0) }')"
cl ip neigh flush dev cl0
t0=$(date +%s.%N)
r=$(mdns connect 192.0.2.30 nas.local 22 3)
expect_eq "10 s after its goodbyes: nas.local resolves, and the first attempt wakes it" \
  "connected|woken 192.0.2.30 02:00:00:00:00:20 lan0 in lan0 port 22" \
  "${r%% *}|$(lines $((from + 1)) | grep '^woken' | no_port)"
first_try "10 s after its goodbyes: by name" "connected ${r##* }" "$t0"

# --- A restart while it sleeps ---------------------------------------------
# Asleep again; the relay stopped, its runtime directory emptied as a
# reboot empties /run, and started again: it probes, finds it asleep,
# and answers for what it learnt before.
wake_line=$(status_words | grep -o '1 wake-up, the last by [^ ]* port 22' | head -1)
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
stop_relay
rm -rf "$scratch/run"
mkdir -m 755 "$scratch/run" && chown nobody "$scratch/run"
from=$(mark)
start
asleep 2
expect_eq "restarted, its runtime directory emptied: no warning, and stood in for" \
  "asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own" "$(lines $((from + 1)) | grep -v '^relaying\|^stand')"
expect_eq "restarted: --status shows the name, the service and the wake-up learnt before" \
  "names nas.local (learnt); services nas._ssh._tcp.local on 22 (learnt)|${wake_line:-no wake-up before}" \
  "$(status_words | grep -o 'names nas.local[^;]*; services [^,;]*_ssh[^,;]*' | head -1)|$(status_words | grep -o '1 wake-up, the last by [^ ]* port 22' | head -1)"
r=$(mdns browse 192.0.2.30 _ssh._tcp.local 3)
expect_eq "restarted: zeroconf's ServiceBrowser finds nas's ssh service" \
  "found nas._ssh._tcp.local. nas.local.:22 192.0.2.20" "$(echo "$r" | cut -d' ' -f1-4)"
cl ip neigh flush dev cl0
t0=$(date +%s.%N)
r=$(mdns connect 192.0.2.30 nas.local 22 3)
expect_eq "restarted: nas.local resolves, and the first attempt wakes it" \
  "connected|woken 192.0.2.30 02:00:00:00:00:20 lan0 in lan0 port 22" \
  "${r%% *}|$(lines $((from + 1)) | grep '^woken' | no_port)"
first_try "restarted: by name" "connected ${r##* }" "$t0"
stop_relay
expect_eq "the learnt state kept in the state directory, the relay's user's" \
  "tambrisk-wol-relay learnt 1|nobody" "$(head -1 "$scratch/lib/relay.learnt")|$(stat -c %U "$scratch/lib/relay.learnt")"

echo "$passed passed, $failed failed"
((failed == 0))
