#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The listener end to end, in network namespaces of its own: frames
# written into one end of a veth pair (by the real sender and by
# tests/e2e/lib/frames.py), the listener on the other end; capture files it is
# given; its options, lines, statuses and confinement.
#   tests/e2e/listen_test.sh LISTENER SENDER
# Run as root it makes the namespaces with unshare; as another user it
# maps itself root in a user namespace first (the privilege rows then
# need real root and skip, unless TAMBRISK_STRICT=ON).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
listener=$(realpath "$1") sender=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
own_netns "$0" "$@"
real_root=0
[[ $(cat /proc/self/uid_map) == *"0          0"* ]] && real_root=1

scratch=$(mktemp -d)
trap 'peer_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"

# The sender's side is the peer.
peer_start veth1 veth0
ip addr add 192.0.2.2/24 dev veth1
peer ip addr add 192.0.2.1/24 dev veth0
peer ip route add default dev veth0
own_mac=$(ip -br link show veth1 | awk '{print $3}')
# Duplicate address detection and router solicitations would add
# frames of their own; none of them is a wake-up, but keep it quiet.
sleep 0.5

frames() { python3 "$here/lib/frames.py" "$@"; }
# The listener's reports without the time, one per line.
untimed() { cut -d' ' -f2-; }

# Starts the listener in the background on veth1 with the given
# arguments; its output goes to $scratch/out and $scratch/err.
listen() {
  "$listener" "$@" >"$scratch/out" 2>"$scratch/err" &
  listener_pid=$!
  # Ready when its confinement is in place (the ring is open by then).
  for _ in $(seq 100); do
    grep -q '^Seccomp:[[:space:]]*2' /proc/$listener_pid/status 2>/dev/null && return
    kill -0 $listener_pid 2>/dev/null || return
    sleep 0.02
  done
}
finish() { wait "$listener_pid"; status=$?; }

# --- Every kind of frame, live ---------------------------------------
want=$(frames expect | sed 's/^/veth1 /')
listen -i veth1 -q -c "$(frames expect | wc -l)" -t 10
peer python3 "$here/lib/frames.py" send veth0
finish
expect_eq "live: every carrier, tag and password; no near miss" "$want" "$(untimed <"$scratch/out")"
expect_eq "live: status 0 after reports" 0 "$status"
expect_eq "live: -q leaves out the interface line" "" "$(cat "$scratch/err")"
if grep -qvE '^20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{6}Z ' "$scratch/out"; then
  bad "live: ISO 8601 UTC times with microseconds" "$(head -1 "$scratch/out")"
else
  ok "live: ISO 8601 UTC times with microseconds"
fi

# --- The real sender -------------------------------------------------
while IFS='|' read -r name args lines; do
  listen -i veth1 -q -c "$(printf '%b\n' "$lines" | wc -l)" -t 10
  # shellcheck disable=SC2086
  peer "$sender" $args >/dev/null
  finish
  got=$(untimed <"$scratch/out" | sed -E 's/:[0-9]+ -> / -> /')
  expect_eq "sender: $name" "$(printf '%b' "$lines")" "$got"
done <<EOF2
limited broadcast, ports 9 and 7|aa:bb:cc:dd:ee:ff|veth1 aa:bb:cc:dd:ee:ff udp4 192.0.2.1 -> 255.255.255.255:9\nveth1 aa:bb:cc:dd:ee:ff udp4 192.0.2.1 -> 255.255.255.255:7
directed broadcast|AA-BB-CC-DD-EE-FF 192.0.2.255|veth1 aa:bb:cc:dd:ee:ff udp4 192.0.2.1 -> 192.0.2.255:9\nveth1 aa:bb:cc:dd:ee:ff udp4 192.0.2.1 -> 192.0.2.255:7
unicast to port 7|01:02:03:04:05:06 192.0.2.2 7|veth1 01:02:03:04:05:06 udp4 192.0.2.1 -> 192.0.2.2:7
the receiving card's own address|$own_mac 192.0.2.255 7|veth1 $own_mac udp4 192.0.2.1 -> 192.0.2.255:7 this-interface
EOF2

# The README's first example: the sender to 127.0.0.1 and the listener on
# lo see both datagrams; the ICMP error that quotes the first is no new
# wake-up.
listen -i lo -c 2 -t 10
"$sender" aa:bb:cc:dd:ee:ff 127.0.0.1 >/dev/null
finish
expect_eq "sender to 127.0.0.1 on lo: ports 9 and 7, nothing else" \
  "lo aa:bb:cc:dd:ee:ff udp4 127.0.0.1 -> 127.0.0.1:9
lo aa:bb:cc:dd:ee:ff udp4 127.0.0.1 -> 127.0.0.1:7" "$(untimed <"$scratch/out" | sed -E 's/:[0-9]+ -> / -> /')"

# --- Filters, count, timeout -----------------------------------------
listen -i veth1 -q -t 2 0a:1b:2c:3d:4e:5f 0A-1B-2C-3D-4E-5F
peer python3 "$here/lib/frames.py" send veth0
finish
expect_eq "filter: only the named target" "$(frames expect vlan_0842 two_in_one | grep ^0a | sed 's/^/veth1 /')" \
  "$(untimed <"$scratch/out")"
listen -i veth1 -q -c 1 -t 10
peer python3 "$here/lib/frames.py" send veth0 udp4_port9 ethertype_0842
finish
expect_eq "count: stops after one report" "0 1" "$status $(wc -l <"$scratch/out")"
start=$SECONDS
listen -i veth1 -q -t 1
finish
expect_eq "timeout: nothing seen, status 1, silent" "1||" "$status|$(cat "$scratch/out")|$(cat "$scratch/err")"
((SECONDS - start <= 3)) && ok "timeout: ends in time" || bad "timeout: ends in time" "$((SECONDS - start)) s"
listen -i veth1 -q -t 2 aa:bb:cc:dd:ee:ff
peer python3 "$here/lib/frames.py" send veth0 vlan_0842
finish
expect_eq "filter: others' wake-ups do not count" "1" "$status"

# --- JSON ------------------------------------------------------------
listen -i veth1 -q --json -c 3 -t 10
peer python3 "$here/lib/frames.py" send veth0 vlan_udp4 password6_0842 udp6
finish
json=$(jq -c '[.interface, .mac, .carrier, .vlan, .from, .to, .password, .this_interface, (keys_unsorted|join(","))]' <"$scratch/out" 2>&1)
expect_eq "json: read back by a JSON parser" \
'["veth1","aa:bb:cc:dd:ee:ff","udp4",5,"192.0.2.1:40006","192.0.2.255:9",null,false,"time,interface,mac,carrier,vlan,from,to,this_interface"]
["veth1","aa:bb:cc:dd:ee:ff","ethernet",null,"02:00:00:00:00:09","ff:ff:ff:ff:ff:ff","01:02:03:04:05:06",false,"time,interface,mac,carrier,from,to,password,this_interface"]
["veth1","aa:bb:cc:dd:ee:ff","udp6",null,"[2001:db8::1]:40004","[ff02::1]:9",null,false,"time,interface,mac,carrier,from,to,this_interface"]' "$json"

# --- The target's side and hostile interface names -------------------
listen -i veth1 -t 0.3
finish
expect_eq "wake-on: a veth's driver does not say; a run -t ends with nothing says so, as ping does" \
  "tambrisk-wol-listen: veth1: its driver does not say whether it wakes on a magic packet
tambrisk-wol-listen: no wake-up in 0.3 s (0 frames seen)" "$(cat "$scratch/err")"
listen -i lo -t 0.2
finish
expect_eq "loopback: no card, nothing said of one" "tambrisk-wol-listen: no wake-up in 0.2 s (0 frames seen)" \
  "$(cat "$scratch/err")"
ip link add $'w\e[1m$(id)' type veth peer name hostile0 netns /proc/$peer_pid/ns/net
ip link set $'w\e[1m$(id)' up
peer ip link set hostile0 up
listen -i $'w\e[1m$(id)' -c 1 -t 10
peer python3 "$here/lib/frames.py" send hostile0 udp4_port9
finish
expect_eq "escaped: interface name in the report" 'w\x1b[1m$(id) aa:bb:cc:dd:ee:ff' \
  "$(untimed <"$scratch/out" | cut -d' ' -f1-2)"
expect_eq "escaped: interface name on stderr" \
  'tambrisk-wol-listen: w\x1b[1m$(id): its driver does not say whether it wakes on a magic packet' \
  "$(cat "$scratch/err")"
listen -i $'w\e[1m$(id)' --json -q -c 1 -t 10
peer python3 "$here/lib/frames.py" send hostile0 udp4_port9
finish
expect_eq "escaped: interface name in JSON" 'w\u001b[1m$(id)' "$(jq -r .interface <"$scratch/out" | cat -v | sed 's/\^\[/\\u001b/')"

# --- Signals and a closed output -------------------------------------
listen -i veth1 -q
peer python3 "$here/lib/frames.py" send veth0 near_five_ff udp4_port9
sleep 0.3
kill -INT "$listener_pid"
finish
summary=$(cat "$scratch/err")
# Other frames may cross the link meanwhile: at least the two sent.
if [[ $status == 0 && $summary =~ ^tambrisk-wol-listen:\ ([0-9]+)\ frames\ seen,\ 1\ wake-ups\ reported,\ 0\ dropped\ by\ the\ kernel$ ]] &&
   ((BASH_REMATCH[1] >= 2)); then
  ok "SIGINT: summary and status 0"
else
  bad "SIGINT: summary and status 0" "status $status" "$summary"
fi
# Frames too short for a wake-up are dropped by the kernel's filter,
# before the listener sees them; the shortest that fits passes.
listen -i veth1 -q
peer python3 "$here/lib/frames.py" send veth0 short_60 short_60 shortest_0842 short_60
sleep 0.3
kill -INT "$listener_pid"
finish
expect_eq "kernel filter: short frames never reach the listener" \
  "0|tambrisk-wol-listen: 1 frames seen, 1 wake-ups reported, 0 dropped by the kernel" \
  "$status|$(cat "$scratch/err")"
n=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import frames; print(len(frames.CASES["shortest_0842"][0]))' "$here/lib")
expect_eq "kernel filter: the shortest wake-up frame is 116 octets" 116 "$n"
listen -i veth1 -q
sleep 0.1
kill -TERM "$listener_pid"
finish
expect_eq "SIGTERM: nothing reported, status 1" "1" "$status"
{ "$listener" -i veth1 -q -t 10 2>"$scratch/err"; echo "status $?" >"$scratch/status"; } | head -1 >"$scratch/out" &
pipeline=$!
sleep 0.5
start=$SECONDS
peer python3 "$here/lib/frames.py" send veth0 udp4_port9 udp4_port9 udp4_port9
wait $pipeline
expect_eq "closed output: ends quietly at once (not at its timeout)" "status 0||1|yes" \
  "$(cat "$scratch/status")|$(cat "$scratch/err")|$(wc -l <"$scratch/out")|$( ((SECONDS - start <= 3)) && echo yes || echo "no: $((SECONDS - start)) s")"

# A steady stream, far more frames than one pass of the ring holds:
# the deadline and a signal still end it while frames keep coming.
# (Bounded: at most 300,000 frames, at most 6 s from its first.  The
# listener starts once the stream has begun: on a loaded machine the
# sender may take seconds to start.)
stream() {
  rm -f "$scratch/streaming"
  peer python3 -c 'import socket, sys, time
sys.path.insert(0, sys.argv[1])
import frames
f = frames.CASES["udp4_port9"][0]
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("veth0", 0))
s.send(f)
open(sys.argv[2], "w").close()
end = time.monotonic() + 6
n = 1
while n < 300000 and time.monotonic() < end:
    s.send(f)
    n += 1
print(n)' "$here/lib" "$scratch/streaming" >"$scratch/streamed" &
  stream_pid=$!
  for _ in $(seq 200); do [[ -e $scratch/streaming ]] && break; sleep 0.05; done
  sleep 0.2
}
stream
start_ms=$(date +%s%3N)
"$listener" -i veth1 -q -t 1 >"$scratch/out" 2>/dev/null
status=$?
took=$(($(date +%s%3N) - start_ms))
wait "$stream_pid"
expect_eq "a steady stream past 4096 frames: -t 1 ends at its deadline" "0 yes yes" \
  "$status $( (($(wc -l <"$scratch/out") > 4096)) && echo yes || echo "no: $(wc -l <"$scratch/out") reports") $( ((took < 2000)) && echo yes || echo "no: $took ms")"
stream
listen -i veth1 -q
sleep 1
start_ms=$(date +%s%3N)
kill -TERM "$listener_pid"
finish
took=$(($(date +%s%3N) - start_ms))
wait "$stream_pid"
expect_eq "a steady stream: SIGTERM ends it at once" "0 yes" "$status $( ((took < 1000)) && echo yes || echo "no: $took ms")"

# --- Other links and longer runs -------------------------------------
# A tun interface hands over bare IP packets.
ip tuntap add mode tun name tw0
ip link set tw0 up
listen -i tw0 -q -c 1 -t 10
python3 "$here/lib/frames.py" tun tw0 udp4_port9
finish
expect_eq "tun: bare IP, live" "0 tw0 aa:bb:cc:dd:ee:ff udp4 192.0.2.1:40001 -> 192.0.2.255:9" \
  "$status $(untimed <"$scratch/out")"
ip link del tw0
# A veth hands a tag over beside the frame: its priority bits are not
# the VLAN, and a priority tag is a tag.
listen -i veth1 -q -c 2 -t 10
peer python3 "$here/lib/frames.py" send veth0 vlan_priority_bits priority_tagged
finish
expect_eq "vlan from the kernel's metadata: priority bits and VLAN 0" \
  "$(frames expect vlan_priority_bits priority_tagged | sed 's/^/veth1 /')" "$(untimed <"$scratch/out")"
# More than the ring holds (8 MiB) before the wake-up: the ring is gone
# round more than once.
listen -i veth1 -q -c 1 -t 30
peer python3 "$here/lib/frames.py" bulk veth0 12000
peer python3 "$here/lib/frames.py" send veth0 udp4_port9
finish
expect_eq "ring: a wake-up after 12 MB of frames" "0 veth1 aa:bb:cc:dd:ee:ff" \
  "$status $(untimed <"$scratch/out" | cut -d' ' -f1-2)"
start=$SECONDS
r=$("$listener" -i veth1 -q -t 0.0005 2>&1)
expect_eq "timeout under a millisecond: waits a millisecond, status 1" "|1" "$r|$?"

# --- Interfaces that change, and interfaces stacked on others -------
# Renamed while listened on: the new name.
ip link add lold type veth peer name lrp netns /proc/$peer_pid/ns/net
peer ip link set lrp up
ip link set lold up
listen -i lold -q -c 1 -t 10
ip link set lold down
ip link set lold name lnew
ip link set lnew up
sleep 0.5
peer python3 "$here/lib/frames.py" send lrp udp4_port9
finish
expect_eq "renamed while listening: the new name" "0 lnew aa:bb:cc:dd:ee:ff" \
  "$status $(untimed <"$scratch/out" | cut -d' ' -f1-2)"
ip link del lnew
# Made after the start, listening everywhere: its name and its address.
listen -q -c 1 -t 10
sleep 0.2
ip link add later type veth peer name laterp netns /proc/$peer_pid/ns/net
ip link set later up
peer ip link set laterp up
ip addr add 198.51.100.2/24 dev later
peer ip addr add 198.51.100.1/24 dev laterp
later_mac=$(ip -br link show later | awk '{print $3}')
sleep 0.3
peer "$sender" "$later_mac" 198.51.100.255 7 >/dev/null
finish
expect_eq "made after the start: its name, and this-interface" \
  "0 later $later_mac udp4 198.51.100.1 -> 198.51.100.255:7 this-interface" \
  "$status $(untimed <"$scratch/out" | sed -E 's/:[0-9]+ -> / -> /')"
ip link del later
# A bridge and its port, a macvlan and its lower device: one line per
# frame, from where it arrived; named with -i, the upper one reports.
ip link add tbr type bridge
ip link add tport type veth peer name tportp netns /proc/$peer_pid/ns/net
ip link set tport master tbr
ip link set tbr up
ip link set tport up
peer ip link set tportp up
ip link add tmv link veth1 type macvlan mode bridge
ip link set tmv up
sleep 0.5
while IFS='|' read -r name args peer_if want; do
  # shellcheck disable=SC2086
  listen $args -q -t 30
  peer python3 "$here/lib/frames.py" send "$peer_if" udp4_port9
  # Long enough for a second line, were one coming; then it is ended.
  sleep 0.5
  kill -INT "$listener_pid"
  finish
  expect_eq "stacked: $name" "$want" "$(untimed <"$scratch/out" | cut -d' ' -f1 | tr '\n' ' ')"
done <<'EOF2'
bridge and port, every interface||tportp|tport 
macvlan and its lower device, every interface||veth0|veth1 
the bridge named|-i tbr|tportp|tbr 
the macvlan named|-i tmv|veth0|tmv 
EOF2
ip link del tmv
ip link del tport
ip link del tbr

# --- Links that go down, come up, go away -----------------------------
# CPU ticks (1/100 s) the process has used so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ip link add lsa type veth peer name lsb netns /proc/$peer_pid/ns/net
peer ip link set lsb up
# A link down at the start, and one taken down while listened on: no
# CPU spent while it is down, reports again once it is up.
while IFS='|' read -r name before_step; do
  listen -i lsa -q -c 1 -t 10
  $before_step
  sleep 0.5
  before=$(ticks "$listener_pid")
  sleep 1
  spent=$(($(ticks "$listener_pid") - before))
  ((spent <= 10)) && ok "$name: waits without spinning" ||
    bad "$name: waits without spinning" "$spent ticks in a second"
  ip link set lsa up
  sleep 0.3
  peer python3 "$here/lib/frames.py" send lsb udp4_port9
  finish
  expect_eq "$name: reports once it is up" "0 lsa aa:bb:cc:dd:ee:ff" \
    "$status $(untimed <"$scratch/out" | cut -d' ' -f1-2)"
done <<'EOF2'
link down at the start|true
link goes down while listened on|ip link set lsa down
EOF2
# Every interface: one going down and away leaves the others heard.
listen -q -c 1 -t 10
ip link set lsa down
sleep 0.2
peer python3 "$here/lib/frames.py" send veth0 udp4_port9
finish
expect_eq "every interface: one down, the others still heard" "0 veth1 aa:bb:cc:dd:ee:ff" \
  "$status $(untimed <"$scratch/out" | cut -d' ' -f1-2)"
listen -i lsa -q -t 10
sleep 0.2
ip link del lsa
finish
expect_eq "link deleted: ends with status 2 and says so" \
  "2|tambrisk-wol-listen: lsa: the interface is gone (deleted, or moved to another network namespace)" \
  "$status|$(cat "$scratch/err")"

# --- Started with standard descriptors closed -------------------------
# Whatever it would write on 1 or 2 must go nowhere, never into its
# packet socket: the peer's side of the link is watched meanwhile.
# (Started directly, not in a subshell, so that $! is tcpdump itself.)
nsenter --net=/proc/$peer_pid/ns/net tcpdump -i veth0 -Q in -w "$scratch/witness.pcap" -U 2>/dev/null &
witness=$!
sleep 1
"$listener" -i veth1 -c 1 -t 10 >&- 2>&- <&- &
listener_pid=$!
sleep 0.5
fds=$(for fd in 0 1 2; do readlink "/proc/$listener_pid/fd/$fd"; done | tr '\n' ' ')
peer python3 "$here/lib/frames.py" send veth0 udp4_port9
finish
sleep 0.5
kill -TERM "$witness"
wait "$witness"
expect_eq "closed descriptors: 0, 1 and 2 are /dev/null" "/dev/null /dev/null /dev/null " "$fds"
expect_eq "closed descriptors: status as usual" 0 "$status"
expect_eq "closed descriptors: nothing goes out on the link" "" \
  "$(tcpdump -r "$scratch/witness.pcap" -nn 2>/dev/null)"
r=$("$listener" -r - <&- 2>&1)
expect_eq "closed standard input: read as an empty file" \
  "tambrisk-wol-listen: -: not a capture file (too short) at offset 0|2" "$r|$?"
# The sender: its socket must not take a closed descriptor's number.
strace -f -e trace=socket -o "$scratch/strace" sh -c 'exec "$0" aa:bb:cc:dd:ee:ff 192.0.2.1 >&- 2>&-' "$sender"
expect_eq "sender with 1 and 2 closed: its socket is not one of them" "" \
  "$(grep -E 'socket\(.*= [0-2]$' "$scratch/strace")"
grep -qE 'socket\(AF_INET, SOCK_DGRAM' "$scratch/strace" && ok "sender with 1 and 2 closed: a socket was opened" ||
  bad "sender with 1 and 2 closed: a socket was opened" "$(cat "$scratch/strace")"

# --- Privilege -------------------------------------------------------
frames pcap "$scratch/all.pcap"
if ((real_root)); then
  listen -i veth1 -q -t 5
  fields=$(grep -E '^(Uid|Gid|CapEff|CapPrm|CapBnd|NoNewPrivs|Seccomp):' /proc/$listener_pid/status | tr -s '\t' ' ')
  kill -TERM "$listener_pid"
  finish
  expect_eq "root: gives up user, capabilities and system calls" \
"Uid: 65534 65534 65534 65534
Gid: 65534 65534 65534 65534
CapPrm: 0000000000000000
CapEff: 0000000000000000
CapBnd: 0000000000000000
NoNewPrivs: 1
Seccomp: 2" "$fields"
  # The listener on veth1 for one report, started through a wrapper
  # (setpriv), ready once its filter is on.
  listen_through() {
    "$@" "$listener" -i veth1 -q -c 1 -t 10 >"$scratch/out" 2>"$scratch/err" &
    listener_pid=$!
    for _ in $(seq 100); do
      grep -q '^Seccomp:[[:space:]]*2' /proc/$listener_pid/status 2>/dev/null && break
      sleep 0.02
    done
  }
  # Started with supplementary groups, and with the reduced capability
  # sets of containers and service units (no CAP_SETPCAP: the bounding
  # set cannot shrink); it still ends with nothing.
  while IFS='|' read -r name wrapper want_bnd; do
    # shellcheck disable=SC2086
    listen_through $wrapper
    fields=$(grep -E '^(Uid|Groups|CapEff|CapPrm|CapAmb|NoNewPrivs|Seccomp):' /proc/$listener_pid/status | tr -s '\t' ' ' | sed 's/ *$//')
    bnd=$(awk '/^CapBnd:/ { print ($2 == "0000000000000000") ? "empty" : "kept" }' /proc/$listener_pid/status)
    peer python3 "$here/lib/frames.py" send veth0 udp4_port9
    finish
    expect_eq "confined: $name" \
"Uid: 65534 65534 65534 65534
Groups:
CapPrm: 0000000000000000
CapEff: 0000000000000000
CapAmb: 0000000000000000
NoNewPrivs: 1
Seccomp: 2
bounding set $want_bnd
status 0|" "$fields
bounding set $bnd
status $status|$(cat "$scratch/err")"
  done <<'EOF2'
root with supplementary groups|setpriv --groups=4,27,100|empty
no CAP_SETPCAP (a container's set)|setpriv --bounding-set=-setpcap|kept
only CAP_NET_RAW in the bounding set|setpriv --bounding-set=-all,+net_raw,+setuid,+setgid|kept
EOF2
  # Root with CAP_NET_RAW alone (Kubernetes' "drop ALL, add NET_RAW"):
  # it cannot change its user, so it stays root with nothing else; a
  # user asked for by name is refused, and says why.
  listen_through setpriv --bounding-set=-all,+net_raw
  fields=$(grep -E '^(Uid|CapEff|CapPrm|CapAmb|NoNewPrivs|Seccomp):' /proc/$listener_pid/status | tr -s '\t' ' ' | sed 's/ *$//')
  peer python3 "$here/lib/frames.py" send veth0 udp4_port9
  finish
  expect_eq "only CAP_NET_RAW, exactly: stays root with no capability, captures" \
"Uid: 0 0 0 0
CapPrm: 0000000000000000
CapEff: 0000000000000000
CapAmb: 0000000000000000
NoNewPrivs: 1
Seccomp: 2
status 0|1|" "$fields
status $status|$(wc -l <"$scratch/out")|$(cat "$scratch/err")"
  r=$(setpriv --bounding-set=-all,+net_raw "$listener" -u nobody -i veth1 -t 1 2>&1)
  expect_eq "only CAP_NET_RAW, -u nobody: refused, says why" \
    "tambrisk-wol-listen: cannot become nobody: CAP_SETUID and CAP_SETGID are not in its capability set (a container with CAP_NET_RAW alone?); without -u it stays root with no capability|2" \
    "$r|$?"
  # A user namespace an ordinary user made: root there, nobody outside;
  # the user to become does not exist there, and nothing is lost by
  # staying (a file needs no privilege).
  # (The kernel refuses user namespaces inside a chroot, as in the
  # front-door test's fresh root.)
  # Run as nobody, the program is a copy nobody can reach: the build may
  # sit in root's home (0700), as a newcomer's clone in /root does.
  mkdir -p "$scratch/bin"
  chmod 755 "$scratch" "$scratch/bin"
  install -m 755 "$listener" "$scratch/bin/tambrisk-wol-listen"
  chmod 644 "$scratch/all.pcap"
  nobody_listener=$scratch/bin/tambrisk-wol-listen
  if setpriv --reuid=65534 --regid=65534 --clear-groups unshare --user --map-root-user true 2>/dev/null; then
    r=$(setpriv --reuid=65534 --regid=65534 --clear-groups unshare --user --map-root-user \
        "$nobody_listener" -r - -c 1 <"$scratch/all.pcap" 2>&1 | untimed)
    expect_eq "user namespace of an ordinary user: reads a file" "$(frames expect | sed -n '1s/^/0 /p')" "$r"
  else
    skip "user namespace of an ordinary user" "this system lets no ordinary user make one here"
  fi
  r=$(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$nobody_listener" -i veth1 -t 1 2>&1)
  expect_eq "no CAP_NET_RAW: says how to get it, status 2" \
    "tambrisk-wol-listen: capturing needs CAP_NET_RAW: run it as root, or grant it with: setcap cap_net_raw+ep $nobody_listener|2" \
    "$r|$?"
  r=$("$listener" -u no-such-user -i veth1 -t 1 2>&1)
  expect_eq "root: an unknown user" "tambrisk-wol-listen: no user named no-such-user (see -u)|2" "$r|$?"
else
  skip "privilege rows" "they need real root (setresuid to nobody, setpriv)"
fi

# --- Usage errors ----------------------------------------------------
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  r=$("$listener" $args 2>&1 >/dev/null)
  expect_eq "usage: $args" "tambrisk-wol-listen: $message|2" "$r|$?"
done <<'EOF2'
-x|unknown option -x (see --help)
--frobnicate|unknown or incomplete option --frobnicate (see --help)
-c|option -c needs a value (see --help)
-c 0|bad count: 0 (a whole number, 1 or more)
-c -3|bad count: -3 (a whole number, 1 or more)
-t soon|bad timeout: soon (seconds, more than 0)
-t 0|bad timeout: 0 (seconds, more than 0)
-t 99999999999|bad timeout: 99999999999 (at most 1000000000 seconds)
--json=1|option --json takes no value (see --help)
--version=x|option --version takes no value (see --help)
--help=x|option --help takes no value (see --help)
--count|option --count needs a value (see --help)
-u|option -u needs a value (see --help)
aa:bb:cc:dd:ee|bad_mac: aa:bb:cc:dd:ee
-i no-such-interface|no interface named no-such-interface
-i veth1 -r x.pcap|-i and -r do not go together: a file has its own interfaces
-r /nonexistent.pcap|/nonexistent.pcap: No such file or directory
EOF2
r=$("$listener" --version)
expect_eq "--version" "tambrisk-wol-listen ${TAMBRISK_VERSION:-}" "$r"
"$listener" --help | grep -q '^Usage: tambrisk-wol-listen \[OPTION\]... \[MAC|NAME\]...$' && ok "--help" || bad "--help" ""

# --- Capture files ---------------------------------------------------
frames pcap "$scratch/all.pcap"
want=$(frames expect | sed 's/^/0 /')
expect_eq "file: pcap, every case" "$want" "$("$listener" -r "$scratch/all.pcap" | untimed)"
expect_eq "file: from standard input" "$want" "$("$listener" -r - <"$scratch/all.pcap" | untimed)"
expect_eq "file: options after the addresses" "$(frames expect | grep -m1 ^0a | sed 's/^/0 /')" \
  "$("$listener" -r "$scratch/all.pcap" 0a:1b:2c:3d:4e:5f -c 1 | untimed)"
printf '# the names of cards\n0a:1b:2c:3d:4e:5f desk\nff:ee:dd:cc:bb:aa nas\n' >"$scratch/ethers"
expect_eq "file: a target by its name in the ethers file, as by its address" \
  "$(frames expect | grep ^0a | sed 's/^/0 /')" \
  "$("$listener" --ethers "$scratch/ethers" -r "$scratch/all.pcap" desk | untimed)"
r=$("$listener" --ethers "$scratch/ethers" -r "$scratch/all.pcap" laptop 2>&1)
expect_eq "file: a name not in the ethers file" \
  "tambrisk-wol-listen: bad_mac: laptop (not an address, nor a name in $scratch/ethers)|2" "$r|$?"
expect_eq "file: -u takes a user id" "0" "$("$listener" -u 65534 -r "$scratch/all.pcap" -c 1 | cut -d' ' -f2)"
"$listener" -r - <"$scratch/all.pcap" >/dev/null; expect_eq "file: status 0 with reports" 0 $?
"$listener" -r "$scratch/all.pcap" ff:ee:dd:cc:bb:aa >/dev/null; expect_eq "file: status 1 without" 1 $?
r=$(head -c 24 "$scratch/all.pcap" | "$listener" -r - 2>&1)
expect_eq "file: a header alone, status 1" "|1" "$r|$?"
expect_eq "file: times from the file" "2025-12-16T16:00:00.123456Z" "$("$listener" -r "$scratch/all.pcap" -c 1 | cut -d' ' -f1)"
gzip -c "$scratch/all.pcap" >"$scratch/all.pcap.gz"
head -c 300 "$scratch/all.pcap" >"$scratch/cut.pcap"
printf 'not a capture at all\n' >"$scratch/text"
: >"$scratch/empty"
while IFS='|' read -r file lines message; do
  r=$("$listener" -r "$scratch/$file" 2>"$scratch/err" | wc -l)
  expect_eq "bad file: $file" "$lines|2|tambrisk-wol-listen: $scratch/$file: $message" \
    "$r|${PIPESTATUS[0]}|$(cat "$scratch/err")"
done <<'EOF2'
all.pcap.gz|0|a gzip-compressed file: decompress it first at offset 0
cut.pcap|1|truncated record (144 octets announced, 100 there) at offset 184
text|0|not a pcap or pcapng capture file at offset 0
empty|0|not a capture file (too short) at offset 0
EOF2

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
