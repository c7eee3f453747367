#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Registrations end to end, on the segment of tests/e2e/lib/standin_net.sh: the
# sleeping machine (tests/e2e/lib/sleeper.sh, 02:00:00:00:00:20 at 192.0.2.20,
# up three seconds after a wake-up) registers itself with the relay as
# an independent encoder builds the update (python3-dnspython,
# tests/e2e/lib/register_update.py: Owner and Update Lease options, TSIG
# hmac-sha256), goes to sleep, and is stood in for at once: no target
# line, no asleep-after wait; a client resolves its name (zeroconf)
# within a second and its first connection wakes it.  A hostile host
# (02:00:00:00:00:66 at 192.0.2.66) and the client send the bad updates:
# each answered with its rcode, told on a line and counted, nothing
# kept.
#   tests/e2e/relay_register_test.sh RELAY LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

# shellcheck source=lib/peer.sh
source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= wire_pid=
trap 'for p in $relay_pid $wire_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT

# shellcheck source=lib/rows.sh
source "$here/lib/rows.sh"
# shellcheck source=lib/sleeper.sh
source "$here/lib/sleeper.sh"
# shellcheck source=lib/standin_net.sh
source "$here/lib/standin_net.sh"
# shellcheck source=lib/standin_rows.sh
source "$here/lib/standin_rows.sh"

for tool in /usr/bin/python3; do
  command -v "$tool" >/dev/null || { skip "registrations" "no $tool"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done
for module in dns.update zeroconf; do
  /usr/bin/python3 -c "import $module" 2>/dev/null ||
    { skip "registrations" "no python3 module $module"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done
update() {  # NAMESPACE-FUNCTION SOURCE KIND [WORD=VALUE]...
  local where=$1
  shift
  "$where" /usr/bin/python3 "$here/lib/register_update.py" "$1" 192.0.2.1 "${@:2}"
}

standin_net_start
target=02:00:00:00:00:20
own=5a:77:00:00:00:01
head -c 32 /dev/urandom >"$scratch/key"
head -c 32 /dev/urandom >"$scratch/other.key"
chmod 600 "$scratch/key" "$scratch/other.key"
cat >"$scratch/relay.conf" <<EOF2
register-from 192.0.2.0/25 on lan0
register-key $scratch/key
register-lease 600
EOF2
expect_eq "--check: no target line, the registrations' words read back with their defaults" \
  "register-from 192.0.2.0/25 on lan0
register-key $scratch/key
register-lease 600
limit registrations 16
limit records 32
limit register-octets 1500|0" \
  "$("$relay" -f "$scratch/relay.conf" --check 2>/dev/null | grep '^register\|^limit reg\|^limit rec')|$?"

printf 'register-from 192.0.2.0/25 on nosuch0\n' >"$scratch/missing.conf"
check=$("$relay" -f "$scratch/missing.conf" --check 2>&1 >/dev/null; echo "status $?")
start=$(timeout 5 "$relay" -f "$scratch/missing.conf" 2>&1 >/dev/null; echo "status $?")
expect_eq "a register-from interface that is not there: --check and the start agree, an error" \
  "tambrisk-wol-relay: $scratch/missing.conf:1: register-from ... on nosuch0: no interface of that name (registrations are taken from the start)|yes" \
  "$(head -n 1 <<<"$check")|$([[ $check == "$start" && $check != *'status 0' ]] && echo yes)"

mkdir -m 755 "$scratch/run" && chown nobody "$scratch/run"
state=$scratch/run/relay.state
peer ip link set tg1 address "$target"
other ip addr add 192.0.2.66/24 dev in0
sleeper_awake tg1 192.0.2.20
start_relay --state "$state" --metrics "$scratch/run/relay.prom"

# --- What is refused, and nothing kept --------------------------------
refused=(
  "other 192.0.2.66 owner-7 card=02:00:00:00:00:66|FORMERR - unsigned|malformed bad-owner (FORMERR)"
  "other 192.0.2.66 owner-9 card=02:00:00:00:00:66|FORMERR - unsigned|malformed bad-owner (FORMERR)"
  "other 192.0.2.66 owner-19 card=02:00:00:00:00:66|FORMERR - unsigned|malformed bad-owner (FORMERR)"
  "other 192.0.2.66 many card=02:00:00:00:00:66|FORMERR - unsigned|malformed too-many-records (FORMERR)"
  "other 192.0.2.66 loop card=02:00:00:00:00:66|FORMERR - unsigned|malformed bad-name (FORMERR)"
  "cl 192.0.2.200 good card=02:00:00:00:00:30|REFUSED - unsigned|source (REFUSED)"
  "other 192.0.2.66 good card=02:00:00:00:00:66 ttl=64|REFUSED - unsigned|off-link (REFUSED)"
  "other 192.0.2.66 unsigned card=02:00:00:00:00:66|REFUSED - unsigned|unsigned (REFUSED)"
  "other 192.0.2.66 good card=02:00:00:00:00:66 key=$scratch/other.key|NOTAUTH - PeerBadSignature|bad-sig (NOTAUTH)"
  "other 192.0.2.66 othersig card=02:00:00:00:00:66 key=$scratch/key|NOTAUTH - PeerBadSignature|bad-sig (NOTAUTH)"
  "other 192.0.2.66 good key=$scratch/key address=192.0.2.20|REFUSED - verified|other-card (REFUSED)"
  "other 192.0.2.66 good card=02:00:00:00:00:66 key=$scratch/key address=192.0.2.67|REFUSED - verified|other-address (REFUSED)"
)
for row in "${refused[@]}"; do
  IFS='|' read -r call want line <<<"$row"
  # shellcheck disable=SC2086
  got=$(update $call)
  src=${call#* }
  src=${src%% *}
  expect_eq "refused: $call" "$want|update from $src on lan0 refused: $line" \
    "$got|$(lines | grep '^update from' | tail -n 1)"
done
expect_eq "a query to the port (multicast DNS's): not answered, not told" "no answer|0" \
  "$(update other 192.0.2.66 query)|$(lines | grep -c 'update from 192.0.2.66 .* query')"
expect_eq "refused: nothing kept (--status shows no target)" "no stand-in target: the relay's policy has no stand-in" \
  "$("$relay" --status --state "$state" 2>&1)"

# --- A registration, the sleep, a client ------------------------------
from=$(mark)
got=$(peer /usr/bin/python3 "$here/lib/register_update.py" 192.0.2.20 192.0.2.1 good key="$scratch/key" seq=5 \
  lease=4294967295 aaaa=2001:db8::20 dump="$scratch/exchange")
expect_eq "registered: NOERROR, the lease cut to register-lease, the answer signed with the key" "NOERROR 600 verified" "$got"
expect_eq "registered: its line" \
  "registered: $target (sequence 5) on lan0: names nas.local; addresses 192.0.2.20,2001:db8::20; services nas._ssh._tcp.local:22; ports 22,8080; lease 600 s" \
  "$(lines $((from + 1)) | grep '^registered')"
# A replay of an older update (sequence 4): refused, the registration
# as it was.
got=$(peer /usr/bin/python3 "$here/lib/register_update.py" 192.0.2.20 192.0.2.1 good key="$scratch/key" seq=4)
expect_eq "an older sequence number: REFUSED" "REFUSED - verified|update from 192.0.2.20 on lan0 refused: stale (REFUSED)" \
  "$got|$(lines | grep '^update from' | tail -n 1)"
# It sleeps at once (its card silent); asleep-after is the default 60 s.
t0=$(date +%s.%N)
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
asleep 1
t1=$(date +%s.%N)
expect_eq "gone quiet: stood in for within 3 s of its sleep (no asleep-after wait)" "asleep 192.0.2.20 $target lan0 as $own name nas.local|yes" \
  "$(lines | grep '^asleep')|$(within "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" 0 3 && echo yes)"
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3)
expect_eq "asleep: zeroconf resolves its registered name to its address, within a second" "resolved 192.0.2.20|yes" \
  "${r% *}|$(within "${r##* }" 0 1 && echo yes)"
expect_eq "--status: the registration, how it came, its services and ports" \
  "192.0.2.20 $target lan0 asleep; IPv6 2001:db8::20 (written); names nas.local (learnt); services nas._ssh._tcp.local on 22 (learnt); registered, ports 22,8080" \
  "$("$relay" --status --state "$state" | sed -E 's/ since [^;]*;/;/; s/, lease until .*//')"
from=$(mark)
kill -HUP "$relay_pid"
wait_line 'reloaded' 3 "$from"
# (Its name answered after the reload says it is still stood in for;
# the state file, written in the same round, says so by then.)
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3)
expect_eq "a reload while it sleeps: still registered and stood in for, its name answered" \
  "resolved 192.0.2.20|asleep true" \
  "${r% *}|$("$relay" --status --json --state "$state" | jq -r '"\(.state) \(.registered != null)"')"
lease=$("$relay" --status --json --state "$state" | jq -r '.registered."lease-ends"')
left=$(( $(date -d "$lease" +%s) - $(date +%s) ))
expect_eq "--status --json: the lease ends 600 s after the update" "yes" "$( ((left > 590 && left <= 600)) && echo yes)"

# Another host's claim to its IPv6 address: refused.
got=$(update other 192.0.2.66 good key="$scratch/key" card=02:00:00:00:00:66 name=evil aaaa=2001:db8::20)
expect_eq "another host's address: REFUSED" "REFUSED - verified|update from 192.0.2.66 on lan0 refused: taken-address (REFUSED)" \
  "$got|$(lines | grep '^update from' | tail -n 1)"

t0=$(date +%s.%N)
r=$(connect 192.0.2.30 22 30)
first_try "the first connection wakes it" "$r" "$t0"
expect_eq "woken: its line" "woken 192.0.2.30 $target lan0 in lan0 port 22 name nas.local" \
  "$(lines | grep '^woken' | no_port | tail -n 1)"

# --- The lease's end, and an update that ends it ----------------------
got=$(update other 192.0.2.66 good key="$scratch/key" card=02:00:00:00:00:66 name=desk lease=60)
expect_eq "another machine registers for 60 s: NOERROR 60" "NOERROR 60 verified" "$got"
got=$(update other 192.0.2.66 good key="$scratch/key" card=02:00:00:00:00:66 name=desk lease=0 seq=2)
expect_eq "lease 0: NOERROR, the registration ended with a line" \
  "NOERROR 0 verified|registration of 02:00:00:00:00:66 ended by its own update; forgotten" \
  "$got|$(lines | grep '^registration of' | tail -n 1)"
got=$(update other 192.0.2.66 good key="$scratch/key" card=02:00:00:00:00:66 name=desk lease=2 seq=3)
expect_eq "a lease of 2 s: granted" "NOERROR 2 verified" "$got"
wait_line 'registration of 02:00:00:00:00:66 (desk.local) ended' 4
expect_eq "the lease run out: forgotten, with a line" \
  "registration of 02:00:00:00:00:66 (desk.local) ended: its lease of 2 s ran out; forgotten|02:00:00:00:00:20" \
  "$(lines | grep '^registration of' | tail -n 1)|$("$relay" --status --json --state "$state" | jq -r .target)"
[[ -n ${KEEP_EXCHANGE-} ]] && cp "$scratch/exchange" "$KEEP_EXCHANGE"
sleep 1.1
expect_eq "the metrics: each outcome counted" \
  "not-update 1|malformed 5|source 1|off-link 1|unsigned 1|bad-sig 2|other-card 1|other-address 1|stale 1|taken-address 1|taken 3|ended 1" \
  "$(for o in not-update malformed source off-link unsigned bad-sig other-card other-address stale taken-address taken ended; do
       printf '%s %s|' "$o" "$(sed -n "s/^tambrisk_wol_relay_registration_updates_total{outcome=\"$o\"} //p" "$scratch/run/relay.prom")"
     done | sed 's/|$//')"
expect_eq "the relay still runs" "yes" "$(kill -0 "$relay_pid" && echo yes)"
stop_relay
echo "$passed passed, $failed failed"
((failed == 0))
