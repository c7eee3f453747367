#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The relay end to end, in network namespaces of its own: a client
# namespace on 192.0.2.0/24 (and 2001:db8:2::/64) routed to the relay's
# namespace (this script's), and a target segment behind the relay's
# interface seg0, which has no IP address; the listener watches the
# segment.  Exact log lines, statuses and the frames that arrive.
#   tests/e2e/relay_test.sh RELAY LISTENER SENDER REQUESTS
# (REQUESTS: bench/requests.c, the flood's generator)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2") sender=$(realpath "$3") requests=$(realpath "$4")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
source "$here/lib/relay_net.sh"
own_netns "$0" "$@"
real_root=0
[[ $(cat /proc/self/uid_map) == *"0          0"* ]] && real_root=1

scratch=$(mktemp -d)
# The relay reads its policy again at SIGHUP as the user it became.
chmod 755 "$scratch"
relay_pid= relay_a= relay_b= flood_pid=
# Nothing left running: the relays, the witness, the namespaces' holders.
trap 'for p in $relay_pid $witness_pid $relay_a $relay_b $flood_pid; do kill "$p" 2>/dev/null; done
      relay_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"

relay_net_start
# A second segment, a bridge without an address, for the other forms.
ip link add br9 type bridge
ip link add brport type veth peer name brpeer netns /proc/$segment_pid/ns/net
ip link set brport master br9
ip link set br9 up
ip link set brport up
segment ip link set brpeer up
sleep 0.5

cat >"$scratch/relay.conf" <<'EOF2'
# the test's policy
listen 0.0.0.0:9
listen [::]:9
allow 192.0.2.0/24 2001:db8:2::/64
target aa:bb:cc:dd:ee:ff interface seg0
target desk interface seg0 password 01:02:03:04
target 0a:1b:2c:3d:4e:5f interface br9 form ethernet unicast vlan 12 password 0a:0b:0c:0d:0e:0f
target 02:00:00:00:00:42 interface seg0 allow 198.51.100.0/24
target 02:00:00:00:00:43 interface cl0
EOF2
printf '02:00:00:00:00:07 desk\n' >"$scratch/ethers"
chmod 644 "$scratch/relay.conf" "$scratch/ethers"

# Starts the relay (log in $scratch/log), ready when confined.
# (run_as: a command to start it through, as setpriv.)
run_as=()
start_relay() {
  "${run_as[@]}" "$relay" -f "$scratch/relay.conf" --ethers "$scratch/ethers" "$@" 2>"$scratch/log" &
  relay_pid=$!
  wait_confined "$relay_pid"
}
stop_relay() { kill -TERM "$relay_pid"; wait "$relay_pid"; relay_status=$?; }
seen() { wait "$witness_pid"; jq -r '[.interface, .mac, .carrier, .from, .to, (.vlan // "-"), (.password // "-")] | join(" ")' <"$scratch/seen"; }
# The decisions logged, without their times.
decisions() { grep -v ' relaying for \| counters ' "$scratch/log" | cut -d' ' -f2-; }
# Ends the witness once the relay has logged N decisions (default 1) and
# a moment has passed for their frames to arrive: not after a fixed
# time, which a busy machine outruns.
settle() {  # [N]
  for _ in $(seq 500); do
    (($(grep -cE ' (relayed|denied-source|unknown-target|bad-password|malformed|rate-limited|looped|unknown-arrival|same-interface|no-interface|send-failed) ' "$scratch/log") >= ${1:-1})) && break
    sleep 0.02
  done
  sleep 0.3
  kill -INT "$witness_pid" 2>/dev/null
}
# Datagrams from the client to the relay: the payload in hex, how many
# (at once, from one socket).
send_hex() {
  peer python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.0.2.2", 40000))
for _ in range(int(sys.argv[2])):
    s.sendto(bytes.fromhex(sys.argv[1]), ("192.0.2.1", 9))' "$1" "${2:-1}"
}
wake_hex() {  # MAC [PASSWORD-HEX]
  python3 -c 'import sys; m = bytes.fromhex(sys.argv[1].replace(":", "")); print((b"\xff" * 6 + m * 16).hex() + sys.argv[2])' "$1" "${2:-}"
}

# --- Each decision, and what reaches the segment ----------------------
while IFS='|' read -r name payload want_log want_seen; do
  start_relay
  witness -i seg1 -t 30
  send_hex "$(eval "$payload")"
  settle
  seen >"$scratch/seen.txt"
got_seen=$(cat "$scratch/seen.txt")
  stop_relay
  expect_eq "$name: logged" "$want_log" "$(decisions)"
  expect_eq "$name: on the segment" "$want_seen" "$got_seen"
done <<'EOF2'
allowed: relayed as UDP broadcast|wake_hex aa:bb:cc:dd:ee:ff|relayed 192.0.2.2:40000 aa:bb:cc:dd:ee:ff seg0 in cl0|seg1 aa:bb:cc:dd:ee:ff udp4 0.0.0.0:9 255.255.255.255:9 - -
by its ethers name, with its password|wake_hex 02:00:00:00:00:07 01020304|relayed 192.0.2.2:40000 02:00:00:00:00:07 seg0 in cl0 name desk|seg1 02:00:00:00:00:07 udp4 0.0.0.0:9 255.255.255.255:9 - 01:02:03:04
unknown target|wake_hex 02:00:00:00:00:99|unknown-target 192.0.2.2:40000 02:00:00:00:00:99 - in cl0|
source not allowed for this target|wake_hex 02:00:00:00:00:42|denied-source 192.0.2.2:40000 02:00:00:00:00:42 seg0 in cl0|
no password|wake_hex 02:00:00:00:00:07|bad-password 192.0.2.2:40000 02:00:00:00:00:07 seg0 in cl0 name desk|
wrong password|wake_hex 02:00:00:00:00:07 01020305|bad-password 192.0.2.2:40000 02:00:00:00:00:07 seg0 in cl0 name desk|
five octets after the wake-up|wake_hex aa:bb:cc:dd:ee:ff 0102030405|malformed 192.0.2.2:40000 - - in cl0|
the segment it came from|wake_hex 02:00:00:00:00:43|same-interface 192.0.2.2:40000 02:00:00:00:00:43 cl0 in cl0|
EOF2

# The other forms: type 0x0842 to the target's own address, tagged.
start_relay
witness -i brpeer -c 1 -t 10
send_hex "$(wake_hex 0a:1b:2c:3d:4e:5f 0a0b0c0d0e0f)"
seen >"$scratch/seen.txt"
got_seen=$(cat "$scratch/seen.txt")
stop_relay
expect_eq "ethernet form, unicast, VLAN 12, on a bridge without an address" \
  "brpeer 0a:1b:2c:3d:4e:5f ethernet $(ip -br link show br9 | awk '{print $3}') 0a:1b:2c:3d:4e:5f 12 0a:0b:0c:0d:0e:0f" \
  "$got_seen"

# The project's own sender as the client: port 9 relayed once (its
# courtesy copy to port 7 finds no relay there).
start_relay
witness -i seg1 -t 30
peer "$sender" aa:bb:cc:dd:ee:ff 192.0.2.1 >/dev/null
settle
seen >"$scratch/seen.txt"
got_seen=$(cat "$scratch/seen.txt")
stop_relay
expect_eq "the sender as the client: one frame" "seg1 aa:bb:cc:dd:ee:ff udp4 0.0.0.0:9 255.255.255.255:9 - -" "$got_seen"
expect_eq "the sender as the client: exit 0 at SIGTERM, counters logged" \
  "0 counters relayed 1 denied-source 0 unknown-target 0 bad-password 0 malformed 0 rate-limited 0 looped 0 unknown-arrival 0 same-interface 0 no-interface 0 send-failed 0 forged-source 0 bad-key 0 stale 0 replayed 0 woken 0 unlisted-port 0 probed 0 asleep 0 answered 0 handed-back 0 conflict 0 heard 0 unanswered 0 learnt 0 unreadable 0" \
  "$relay_status $(grep ' counters ' "$scratch/log" | cut -d' ' -f2-)"

# A plain UDP datagram over IPv6 as the request.
start_relay
witness -i seg1 -c 1 -t 10
peer python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.bind(("2001:db8:2::2", 40006))
s.sendto(bytes.fromhex(sys.argv[1]), ("2001:db8:2::1", 9))' "$(wake_hex aa:bb:cc:dd:ee:ff)"
seen >"$scratch/seen.txt"
stop_relay
expect_eq "over IPv6: relayed" "relayed [2001:db8:2::2]:40006 aa:bb:cc:dd:ee:ff seg0 in cl0" "$(decisions)"
expect_eq "over IPv6: on the segment" "seg1 aa:bb:cc:dd:ee:ff udp4 0.0.0.0:9 255.255.255.255:9 - -" \
  "$(cat "$scratch/seen.txt")"

# Sockets from a service manager (systemd's socket activation), on a
# port the policy does not name.  The datagram that started it waited in
# the socket before the relay asked where datagrams come in: it is not
# relayed (the socket unit sets PassPacketInfo= so that none waits so);
# the next one is.
if ! command -v systemd-socket-activate >/dev/null; then
  if [[ $strict == ON ]]; then bad "sockets from the service manager" "needs systemd-socket-activate (systemd)"
  else echo "skip: sockets from the service manager: no systemd-socket-activate"; skipped=$((skipped + 1)); fi
else
systemd-socket-activate --datagram -l 192.0.2.1:4009 \
  "$relay" -f "$scratch/relay.conf" --ethers "$scratch/ethers" 2>"$scratch/log" &
relay_pid=$!
witness -i seg1 -t 30
peer python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.0.2.2", 40000))
for _ in range(2):
    s.sendto(bytes.fromhex(sys.argv[1]), ("192.0.2.1", 4009))
    time.sleep(0.5)' "$(wake_hex aa:bb:cc:dd:ee:ff)"
settle 2
seen >"$scratch/seen.txt"
stop_relay
expect_eq "sockets from the service manager: the first waited unasked, the next relayed" \
"relaying for 5 targets on 1 socket from the service manager (the policy's listen lines are not used)
unknown-arrival 192.0.2.2:40000 aa:bb:cc:dd:ee:ff seg0 in -
relayed 192.0.2.2:40000 aa:bb:cc:dd:ee:ff seg0 in cl0" "$(grep -v ' counters \|^Listening on\|^Communication attempt\|^Execing' "$scratch/log" | cut -d' ' -f2-)"
expect_eq "sockets from the service manager: one frame" "seg1 aa:bb:cc:dd:ee:ff udp4 0.0.0.0:9 255.255.255.255:9 - -" \
  "$(cat "$scratch/seen.txt")"
fi

# The segment's interface deleted and made again under the relay: it
# says so meanwhile, and relays again once it is back.
start_relay
ip link del seg0
sleep 0.3
send_hex "$(wake_hex aa:bb:cc:dd:ee:ff)"
ip link add seg0 type veth peer name seg1 netns /proc/$segment_pid/ns/net
ip link set seg0 up
segment ip link set seg1 up
sleep 0.5
witness -i seg1 -c 1 -t 10
send_hex "$(wake_hex aa:bb:cc:dd:ee:ff)"
seen >"$scratch/seen.txt"
stop_relay
expect_eq "interface deleted, then made again: logged" \
"no-interface 192.0.2.2:40000 aa:bb:cc:dd:ee:ff seg0 in cl0
relayed 192.0.2.2:40000 aa:bb:cc:dd:ee:ff seg0 in cl0" "$(decisions)"
expect_eq "interface made again: relayed there" "seg1 aa:bb:cc:dd:ee:ff udp4 0.0.0.0:9 255.255.255.255:9 - -" \
  "$(cat "$scratch/seen.txt")"

# Two relays on one segment, each serving it and listening there: a
# broadcast request on the segment is relayed by neither, and nothing
# goes back and forth.
segment ip addr add 203.0.113.1/24 dev seg1
ip addr add 203.0.113.2/24 dev seg0
printf 'listen 0.0.0.0:9\nallow 203.0.113.0/24\ntarget aa:bb:cc:dd:ee:ff interface seg0\n' >"$scratch/a.conf"
printf 'listen 0.0.0.0:9\nallow 203.0.113.0/24\ntarget aa:bb:cc:dd:ee:ff interface seg1\n' >"$scratch/b.conf"
chmod 644 "$scratch/a.conf" "$scratch/b.conf"
"$relay" -f "$scratch/a.conf" 2>"$scratch/a.log" &
relay_a=$!
# (nsenter itself, not a function's subshell: $! is then the relay.)
nsenter --net=/proc/$segment_pid/ns/net "$relay" -f "$scratch/b.conf" 2>"$scratch/b.log" &
relay_b=$!
wait_confined "$relay_a"
wait_confined "$relay_b"
# Every wake-up that crosses the link, in both directions: a listener
# at each end (each sees what arrives there), for two seconds after
# both relays have decided.
witness -i seg1 -t 60
"$listener" -i seg0 -q -t 60 >"$scratch/seen0" 2>/dev/null &
witness0=$!
wait_confined "$witness0"
segment "$sender" aa:bb:cc:dd:ee:ff 203.0.113.255 >/dev/null
for _ in $(seq 500); do
  grep -q ' looped ' "$scratch/a.log" && grep -q ' looped ' "$scratch/b.log" && break
  sleep 0.02
done
sleep 2
kill -INT "$witness_pid" "$witness0"
seen >"$scratch/seen.txt"
wait "$witness0"
kill -TERM "$relay_a" "$relay_b"
wait "$relay_a" "$relay_b"
expect_eq "two relays on one segment: only the request crosses the link (ports 9 and 7), nothing back" \
  "2 0" "$(wc -l <"$scratch/seen0") $(wc -l <"$scratch/seen.txt")"
expect_eq "two relays on one segment: neither relays a broadcast on a segment it serves" \
  "relay a: looped 203.0.113.1
relay b: looped 203.0.113.1" \
  "$(printf 'relay a: %s\nrelay b: %s\n' "$(grep -v 'relaying for\|counters' "$scratch/a.log" | cut -d' ' -f2,3 | cut -d: -f1)" \
       "$(grep -v 'relaying for\|counters' "$scratch/b.log" | cut -d' ' -f2,3 | cut -d: -f1)")"
segment ip addr flush dev seg1
ip addr flush dev seg0

# --- Rate limits ------------------------------------------------------
start_relay
witness -i seg1 -t 30
send_hex "$(wake_hex aa:bb:cc:dd:ee:ff)" 25
settle 25
seen >"$scratch/seen.txt"
count=$(wc -l <"$scratch/seen.txt")
stop_relay
expect_eq "25 quick repeats: the first 10 pass" "10" "$count"
expect_eq "25 quick repeats: 15 rate-limited" "15" "$(decisions | grep -c '^rate-limited ')"

# --- The policy: --check, SIGHUP --------------------------------------
r=$("$relay" -f "$scratch/relay.conf" --ethers "$scratch/ethers" --check 2>&1)
expect_eq "--check: the policy as read, status 0" "listen 0.0.0.0:9
listen [::]:9
allow 192.0.2.0/24
allow 2001:db8:2::/64
target aa:bb:cc:dd:ee:ff interface seg0 form udp
target 02:00:00:00:00:07 interface seg0 form udp password 01:02:03:04
target 0a:1b:2c:3d:4e:5f interface br9 form ethernet unicast vlan 12 password 0a:0b:0c:0d:0e:0f
target 02:00:00:00:00:42 interface seg0 form udp allow 198.51.100.0/24
target 02:00:00:00:00:43 interface cl0 form udp
limit source 10 30
limit target 10 30
limit global 50 600
limit key 10 30
limit password 5 6
source-prefix6 64
window 30|0" "$r|$?"
printf 'listen 0.0.0.0:9\ntarget aa:bb:cc:dd:ee:ff interface seg0 vlan 4095\n' >"$scratch/bad.conf"
r=$("$relay" -f "$scratch/bad.conf" --check 2>&1)
expect_eq "--check: a faulty policy, file, line and cause, status 2" \
  "tambrisk-wol-relay: $scratch/bad.conf:2: vlan 4095: a number from 1 to 4094|2" "$r|$?"
r=$("$relay" -f "$scratch/none.conf" 2>&1)
expect_eq "no policy file: status 2" "tambrisk-wol-relay: $scratch/none.conf: No such file or directory|2" "$r|$?"
# No policy where the relay looks by default (an empty /etc, in a mount
# namespace of its own): where to start from.
r=$(unshare -m sh -c 'mount -t tmpfs none /etc && exec "$1" --check' _ "$relay" 2>&1)
status=$?
expect_eq "no default policy: the example's installed path" \
  "tambrisk-wol-relay: /etc/tambrisk-wol/relay.conf: No such file or directory (start from the example: cp PREFIX/share/doc/tambrisk-wol/relay.conf.example /etc/tambrisk-wol/relay.conf)|2" \
  "$(sed -E 's#cp /.*/share/doc/#cp PREFIX/share/doc/#' <<<"$r")|$status"

cp "$scratch/relay.conf" "$scratch/saved.conf"
start_relay
# A broken policy: logged, the old one kept.
printf 'listen 0.0.0.0:9\nfrobnicate\n' >"$scratch/relay.conf"
kill -HUP "$relay_pid"
sleep 0.3
witness -i seg1 -c 1 -t 10
send_hex "$(wake_hex aa:bb:cc:dd:ee:ff)"
seen >"$scratch/seen.txt"
got_seen=$(cat "$scratch/seen.txt")
expect_eq "SIGHUP, faulty policy: the old one still relays" "seg1 aa:bb:cc:dd:ee:ff udp4 0.0.0.0:9 255.255.255.255:9 - -" "$got_seen"
# A good one without that target: taken, its warnings in the log as
# --check gives them.
printf 'listen 0.0.0.0:9\nlisten [::]:9\nallow 192.0.2.0/24\ntarget 02:00:00:00:00:55 interface seg0\ntarget 02:00:00:00:00:56 interface nosuch0\n' >"$scratch/relay.conf"
kill -HUP "$relay_pid"
sleep 0.3
send_hex "$(wake_hex aa:bb:cc:dd:ee:ff)"
sleep 0.3
stop_relay
expect_eq "SIGHUP: faulty policy reported, then a good one taken" \
"reload failed: $scratch/relay.conf:2: unknown statement frobnicate; the previous policy stays
relayed 192.0.2.2:40000 aa:bb:cc:dd:ee:ff seg0 in cl0
$scratch/relay.conf:5: warning: interface nosuch0 is not there: requests for 02:00:00:00:00:56 are refused (no-interface) until it is
reloaded: 2 targets
unknown-target 192.0.2.2:40000 aa:bb:cc:dd:ee:ff - in cl0" "$(decisions)"
cp "$scratch/saved.conf" "$scratch/relay.conf"

# --- Log lines as JSON -------------------------------------------------
start_relay --json
send_hex "$(wake_hex aa:bb:cc:dd:ee:ff)"
send_hex "$(wake_hex 02:00:00:00:00:99)"
sleep 0.3
stop_relay
expect_eq "--json: a note, the decisions and the counters, one object a line" \
'{"note":"relaying for 5 targets on 2 listen addresses"}
{"decision":"relayed","from":"192.0.2.2:40000","target":"aa:bb:cc:dd:ee:ff","interface":"seg0","in":"cl0"}
{"decision":"unknown-target","from":"192.0.2.2:40000","target":"02:00:00:00:00:99","interface":null,"in":"cl0"}
{"counters":{"relayed":1,"denied-source":0,"unknown-target":1,"bad-password":0,"malformed":0,"rate-limited":0,"looped":0,"unknown-arrival":0,"same-interface":0,"no-interface":0,"send-failed":0,"forged-source":0,"bad-key":0,"stale":0,"replayed":0,"woken":0,"unlisted-port":0,"probed":0,"asleep":0,"answered":0,"handed-back":0,"conflict":0,"heard":0,"unanswered":0,"learnt":0,"unreadable":0}}' \
  "$(jq -c 'select(.time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z$")) | del(.time)' "$scratch/log")"

# --- A flood from a million sources -------------------------------------
# Requests for a listed target from a million spoofed IPv6 sources of an
# allowed network, as fast as the generator writes them: no more frames
# than the target's bucket gives, memory as it was after a thousand
# sources, the log bounded, and a genuine request for another target
# relayed while the flood goes on.
router=$(ip -br link show cl0 | awk '{ print $3 }')
start_relay
vm_hwm() { awk '/^VmHWM:/ { print $2 }' /proc/$relay_pid/status; }
peer "$requests" cl1 20000 1000 "$router" aa:bb:cc:dd:ee:ff >/dev/null
sleep 0.5
hwm_before=$(vm_hwm)
lines_before=$(wc -l <"$scratch/log")
witness -i seg1 -t 120
began=$SECONDS
# A client repeats itself, as clients do; the flood may cost one copy
# on the link (the veth's queue), never all three.  It is started (and
# ready) first, and sends once the flood has begun.
mkfifo "$scratch/go"
nsenter --net=/proc/$peer_pid/ns/net python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.0.2.2", 40000))
print("ready", flush=True)
open(sys.argv[2]).readline()
for _ in range(3):
    s.sendto(bytes.fromhex(sys.argv[1]), ("192.0.2.1", 9))
    time.sleep(0.05)
s.sendto(bytes.fromhex(sys.argv[3]), ("192.0.2.1", 9))' "$(wake_hex 02:00:00:00:00:07 01020304)" "$scratch/go" \
  "$(wake_hex 02:00:00:00:00:42)" >"$scratch/ready" &
genuine_pid=$!
for _ in $(seq 500); do [[ -s $scratch/ready ]] && break; sleep 0.02; done
peer "$requests" cl1 1000000 1000000 "$router" aa:bb:cc:dd:ee:ff >"$scratch/flood" &
flood_pid=$!
sleep 0.2
timeout 10 bash -c 'echo go >"$1"' _ "$scratch/go"
wait "$genuine_pid"
kill -0 "$flood_pid" 2>/dev/null && during=yes || during=no
wait "$flood_pid"
flood_pid=
sleep 0.5
elapsed=$((SECONDS - began + 1))
hwm_after=$(vm_hwm)
kill -INT "$witness_pid"
seen >"$scratch/seen.txt"
stop_relay
read -r sent seconds <"$scratch/flood"
flooded=$(grep -c ' aa:bb:cc:dd:ee:ff ' "$scratch/seen.txt")
genuine=$(grep -c ' 02:00:00:00:00:07 .* 01:02:03:04$' "$scratch/seen.txt")
limited=$(grep ' counters ' "$scratch/log" | awk '{ for (i = 3; i < NF; i += 2) if ($i == "rate-limited") print $(i + 1) }')
lines=$(($(wc -l <"$scratch/log") - lines_before))
echo "flood: $sent datagrams in $seconds s; relay: $limited rate-limited, $flooded relayed;" \
     "VmHWM $hwm_before -> $hwm_after KiB; $lines log lines in about $elapsed s"
expect_eq "flood: the genuine request was sent during the flood" yes "$during"
expect_eq "flood: the genuine request relayed (one to three copies)" yes \
  "$( ((genuine >= 1 && genuine <= 3)) && echo yes || echo "no: $genuine")"
# The warm-up emptied the target's bucket: a token every two seconds.
expect_eq "flood: frames for the flooded target within its bucket" yes \
  "$( ((flooded <= 1 + elapsed / 2)) && echo yes || echo "no: $flooded in $elapsed s")"
expect_eq "flood: the relay read many times what its source table holds" yes \
  "$( ((limited >= 20000)) && echo yes || echo "no: $limited")"
expect_eq "flood: peak memory as after a thousand sources (within 16 KiB)" yes \
  "$( ((hwm_after - hwm_before <= 16)) && echo yes || echo "no: $hwm_before -> $hwm_after KiB")"
# The genuine client's refused request (a target it may not ask for),
# in the middle of the flood's refusals: told on a line of its own.
expect_eq "flood: a quiet source's refusal is told, not summarised" "1" \
  "$(grep -c ' denied-source 192\.0\.2\.2:40000 02:00:00:00:00:42 ' "$scratch/log")"
# Twenty lines, then ten a second, a summary a second, and the rest;
# sources quiet till then (a fresh /64 each) twenty more, ten a second.
expect_eq "flood: the log stays small" yes \
  "$( ((lines <= 50 + 21 * elapsed)) && echo yes || echo "no: $lines lines")"
# Each refusal told once: on a line of its own, or in exactly one
# summary (each summary's counts its own second's, the last one's the
# rest at the end), so that the lines add up to the counters.
refusals='denied-source|unknown-target|bad-password|malformed|rate-limited|looped|unknown-arrival|same-interface|no-interface|send-failed|forged-source|bad-key|stale|replayed'
told_alone=$(grep -cE "^[^ ]+ ($refusals) " "$scratch/log")
told_summed=$(awk '$2 == "untold" { for (i = 4; i < NF; i += 2) s += $(i + 1) } END { print s + 0 }' "$scratch/log")
summed_totals=$(awk '$2 == "untold" { s += $3 + 0 } END { print s + 0 }' "$scratch/log")
counted=$(grep ' counters ' "$scratch/log" | tail -1 |
  awk -v r="^($refusals)$" '{ for (i = 3; i < NF; i += 2) if ($i ~ r) s += $(i + 1) } END { print s + 0 }')
expect_eq "flood: the refusals told alone and in the summaries add up to the counters" \
  "$counted $counted" "$((told_alone + told_summed)) $((told_alone + summed_totals))"

# --- Privileges -------------------------------------------------------
if ((real_root)); then
  start_relay
  fields=$(grep -E '^(Uid|Gid|Groups|CapEff|CapPrm|CapBnd|NoNewPrivs|Seccomp):' /proc/$relay_pid/status | tr -s '\t' ' ' | sed 's/ *$//')
  stop_relay
  expect_eq "root: becomes nobody, keeps nothing" \
"Uid: 65534 65534 65534 65534
Gid: 65534 65534 65534 65534
Groups:
CapPrm: 0000000000000000
CapEff: 0000000000000000
CapBnd: 0000000000000000
NoNewPrivs: 1
Seccomp: 2" "$fields"
  # An ordinary user, the program given the two capabilities it needs:
  # they are gone once the sockets are open, and it relays.
  cp "$relay" "$scratch/relay-capped"
  chmod 755 "$scratch/relay-capped"
  setcap cap_net_raw,cap_net_bind_service+ep "$scratch/relay-capped"
  saved_relay=$relay relay=$scratch/relay-capped
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  start_relay
  fields=$(grep -E '^(Uid|CapInh|CapPrm|CapEff|CapAmb|NoNewPrivs|Seccomp):' /proc/$relay_pid/status | tr -s '\t' ' ' | sed 's/ *$//')
  witness -i seg1 -c 1 -t 10
  send_hex "$(wake_hex aa:bb:cc:dd:ee:ff)"
  seen >"$scratch/seen.txt"
  stop_relay
  expect_eq "ordinary user with cap_net_raw,cap_net_bind_service: keeps none once open" \
"Uid: 65534 65534 65534 65534
CapInh: 0000000000000000
CapPrm: 0000000000000000
CapEff: 0000000000000000
CapAmb: 0000000000000000
NoNewPrivs: 1
Seccomp: 2" "$fields"
  expect_eq "ordinary user with the capabilities: relays" "seg1 aa:bb:cc:dd:ee:ff udp4 0.0.0.0:9 255.255.255.255:9 - -" \
    "$(cat "$scratch/seen.txt")"
  # Without them: says what is missing, status 2.  (A copy nobody can
  # reach: the build may sit in root's home.)
  install -m 755 "$saved_relay" "$scratch/relay-plain"
  relay=$scratch/relay-plain
  r=$("${run_as[@]}" "$relay" -f "$scratch/relay.conf" --ethers "$scratch/ethers" 2>&1)
  expect_eq "ordinary user without capabilities: port 9 refused, status 2" \
    "tambrisk-wol-relay: $scratch/relay.conf:2: listen 0.0.0.0:9: Permission denied (a port below 1024 needs CAP_NET_BIND_SERVICE)|2" "$r|$?"
  printf 'listen 0.0.0.0:4009\nallow 192.0.2.0/24\ntarget aa:bb:cc:dd:ee:ff interface seg0\n' >"$scratch/high.conf"
  chmod 644 "$scratch/high.conf"
  r=$("${run_as[@]}" "$relay" -f "$scratch/high.conf" --ethers "$scratch/ethers" 2>&1)
  expect_eq "ordinary user without CAP_NET_RAW: says so, status 2" \
    "tambrisk-wol-relay: sending frames needs CAP_NET_RAW: Operation not permitted|2" "$r|$?"
  relay=$saved_relay
  run_as=()
else
  if [[ $strict == ON ]]; then bad "privileges" "must run in a strict build: they need real root"
  else echo "skip: privileges: they need real root"; skipped=$((skipped + 1)); fi
fi

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
