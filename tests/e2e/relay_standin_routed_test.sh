#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wake on demand for clients this host routes (a home router, a VPN
# gateway), on the segment of tests/e2e/lib/standin_net.sh: the sleeping machine
# (tests/e2e/lib/sleeper.sh, 192.0.2.20, up three seconds after a wake-up), a
# client behind rt0 (198.51.100.2 and .3, a namespace of its own), a
# tunnel (tun7: bare IP packets), and a host writing raw frames.  Each
# SYN is judged where it came into this host, and a refused one's reset
# goes back the way it came.  The segment's own clients are
# tests/e2e/relay_standin_test.sh's; the two run side by side.
#   tests/e2e/relay_standin_routed_test.sh RELAY LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= wire_pid= routed_pid= seg2_pid=
trap 'for p in $relay_pid $wire_pid $routed_pid $seg2_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"
source "$here/lib/sleeper.sh"
source "$here/lib/standin_net.sh"
source "$here/lib/standin_rows.sh"

for tool in tcpdump python3; do
  command -v "$tool" >/dev/null || { skip "wake on demand, routed" "no $tool"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done

standin_net_start
target=02:00:00:00:00:20
own=5a:77:00:00:00:01
standin_policy

# The relay's host forwards IPv4, the machine stood in for.
sysctl -qw net.ipv4.ip_forward=1
: >"$scratch/log"
start_relay

# --- A client the relay's host routes (a home router, a VPN gateway) ---
# 198.51.100.2 in a namespace of its own behind rt0.  With the
# neighbour entry --check gives, the host sends the client's SYN to the
# sleeping card, the relay hears it leave and wakes the machine; the
# SYN the client sends again reaches the machine itself.
netns_hold routed_pid
rt() { nsenter --net=/proc/$routed_pid/ns/net "$@"; }
ip link add rt0 type veth peer name rt1 netns /proc/$routed_pid/ns/net
ip addr add 198.51.100.1/24 dev rt0
ip link set rt0 up
rt ip link set rt1 up
rt ip addr add 198.51.100.2/24 dev rt1
rt ip route add default via 198.51.100.1
ip neigh replace 192.0.2.20 lladdr "$target" dev lan0 nud permanent
sleep_again
peer ip route replace 198.51.100.0/24 via 192.0.2.1 dev tg1
from=$(mark)
t0=$(date +%s.%N)
r=$(STANDIN_FROM=rt connect 198.51.100.2 22 20)
first_try "a routed client" "$r" "$t0"
expect_eq "a routed client: the log names where its SYN came in" "woken 198.51.100.2 02:00:00:00:00:20 lan0 in rt0 port 22
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 198.51.100.2" "$(lines $((from + 1)) | no_port)"
r=$(STANDIN_FROM=rt connect 198.51.100.2 22 3)
if [[ ${r% *} == connected ]] && within "${r#* }" 0 0.5; then
  ok "a routed client, the machine awake: connects at once (${r#* } s)"
else
  bad "a routed client, the machine awake: connects at once" "$r"
fi
# --- A routed client judged where its SYN came in ---------------------
# `wake-from ... on IF` names the interface a SYN reached this host on,
# not the one it leaves by towards the machine (before 1.9.0 every
# forwarded SYN was judged on lan0).  A rule for the segment
# (0.0.0.0/0 on lan0) lets no routed client wake it; one for the
# client's side (198.51.100.2/32 on rt0) does.  With rt0's reverse-path
# filter loose (systemd's default), a host beyond rt0 writing a
# segment's source (192.0.2.77) is judged on rt0 too.  A refused routed
# client has its reset sent back the way its SYN came: "Connection
# refused" at once, not its own timeout.
stop_relay
sysctl -qw net.ipv4.conf.all.rp_filter=2 net.ipv4.conf.rt0.rp_filter=2
rt ip addr add 198.51.100.3/24 dev rt1
# (And a tunnel, as a VPN's: bare IP packets, no link header.)
ip tuntap add mode tun name tun7
ip link set tun7 up
ip route add 203.0.113.0/24 dev tun7
sed "s#^target .*#target $target interface lan0 stand-in 192.0.2.20 ports 22,445 wake-from 198.51.100.2/32 on rt0 wake-from 0.0.0.0/0 on lan0#" \
  "$scratch/relay.conf" >"$scratch/routed.conf"
sed "s#^target .*#target $target interface lan0 stand-in 192.0.2.20 ports 22,445 wake-from 192.0.2.0/24#" \
  "$scratch/relay.conf" >"$scratch/unbound.conf"
expect_eq "--check: a routed rule bound to its interface, no warning; one bound to none, with rt0's filter loose" \
  "|0|tambrisk-wol-relay: $scratch/unbound.conf:4: warning: 192.0.2.0/24 names no interface, and rt0 forwards with its reverse-path filter loose (rp_filter 2): a host beyond it may write any source there, and a routed SYN from one in 192.0.2.0/24 wakes the target; add on IF to the rule (judged where the SYN came in), or sysctl -w net.ipv4.conf.rt0.rp_filter=1|0" \
  "$("$relay" -f "$scratch/routed.conf" --check 2>&1 >/dev/null)|$?|$("$relay" -f "$scratch/unbound.conf" --check 2>&1 >/dev/null)|$?"
# (With an ethers file that names the machine: its name ends each of its
# lines, the stand-in's as the decisions'.)
printf '02:00:00:00:00:20 desk\n' >"$scratch/ethers"
"$relay" -f "$scratch/routed.conf" --ethers "$scratch/ethers" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
sleep_again
peer ip route replace 198.51.100.0/24 via 192.0.2.1 dev tg1
from=$(mark)
rt0_mac=$(ip -o link show rt0 | sed -n "s/.*link\/ether \([0-9a-f:]*\).*/\1/p")
rt python3 "$here/lib/standin_frames.py" syn rt1 02:00:00:00:00:77 "$rt0_mac" 192.0.2.77 192.0.2.20 22 1
t0=$SECONDS
r=$(STANDIN_FROM=rt connect 198.51.100.3 22 8)
r2=$(STANDIN_FROM=rt connect 198.51.100.2 23 8)
quick=$( ((SECONDS - t0 <= 4)) && echo yes || echo "no: $((SECONDS - t0)) s")
tunnelled=$(python3 "$here/lib/standin_frames.py" tunnel tun7 203.0.113.50 192.0.2.20 23 3)
wait_line 'denied-source 192.0.2.77' 3 "$((from + 1))"
expect_eq "a routed client outside its rule, and one on an unlisted port: refused at once, the resets through this host" \
  "[Errno 111] Connection refused|[Errno 111] Connection refused|yes" "${r% *}|${r2% *}|$quick"
expect_eq "a SYN through a tunnel to an unlisted port: its reset back into the tunnel, as routed (TTL 63)" \
  "RST,ACK ack 2 ttl 63" "$tunnelled"
expect_eq "routed SYNs judged where they came in: the forged segment source and the other client denied in rt0" \
  "denied-source 192.0.2.77 02:00:00:00:00:20 lan0 in rt0 port 22 name desk
denied-source 198.51.100.3 02:00:00:00:00:20 lan0 in rt0 port 22 name desk
unlisted-port 198.51.100.2 02:00:00:00:00:20 lan0 in rt0 port 23 name desk
unlisted-port 203.0.113.50 02:00:00:00:00:20 lan0 in tun7 port 23 name desk" \
  "$(lines $((from + 1)) | grep -v '^answered\|^asleep' | no_port | LC_ALL=C sort)"
expect_eq "the stand-in's own lines end with the machine's name" \
  "asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own name desk" "$(lines | grep '^asleep' | tail -1)"
from=$(mark)
t0=$(date +%s.%N)
r=$(STANDIN_FROM=rt connect 198.51.100.2 22 20)
first_try "a routed client its rule names on rt0" "$r" "$t0"
expect_eq "a routed client its rule names on rt0: the log names rt0" "woken 198.51.100.2 02:00:00:00:00:20 lan0 in rt0 port 22 name desk
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 198.51.100.2 name desk" "$(lines $((from + 1)) | no_port)"
sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.rt0.rp_filter=0
ip link del tun7
stop_relay
start_relay

# --- A client on another stand-in segment ------------------------------
# A second machine stood in for on lan2, a segment of its own whose
# clients (203.0.113.2 and .3) this host routes to lan0.  Such a SYN
# comes in on lan2, itself a stand-in interface, and leaves on lan0: it
# is judged where it came in, lan2 (before, its arrival was not kept
# there, and `wake-from 0.0.0.0/0 on lan0` woke the machine for it,
# "woken ... lan0 in lan0").  Refused, its reset goes back on lan2; the
# rule for lan2's client wakes it.
stop_relay
netns_hold seg2_pid
s2() { nsenter --net=/proc/$seg2_pid/ns/net "$@"; }
ip link add lan2 address 02:00:00:00:00:02 type veth peer name cl2 netns /proc/$seg2_pid/ns/net
ip addr add 203.0.113.1/24 dev lan2
ip link set lan2 up
s2 ip link set cl2 address 02:00:00:00:00:32 up
s2 ip addr add 203.0.113.2/24 dev cl2
s2 ip addr add 203.0.113.3/24 dev cl2
s2 ip route add default via 203.0.113.1
sed "s#^target .*#target $target interface lan0 stand-in 192.0.2.20 ports 22,445 wake-from 0.0.0.0/0 on lan0 wake-from 203.0.113.2/32 on lan2\ntarget 02:00:00:00:00:40 interface lan2 stand-in 203.0.113.40 ports 22#" \
  "$scratch/relay.conf" >"$scratch/two.conf"
"$relay" -f "$scratch/two.conf" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
sleep_again
peer ip route replace 203.0.113.0/24 via 192.0.2.1 dev tg1
from=$(mark)
r=$(STANDIN_FROM=s2 connect 203.0.113.3 22 8)
expect_eq "a client on another stand-in segment outside its rule: refused at once, the reset back on lan2" \
  "[Errno 111] Connection refused|yes" "${r% *}|$(within "${r#* }" 0 3 && echo yes)"
t0=$(date +%s.%N)
r=$(STANDIN_FROM=s2 connect 203.0.113.2 22 20)
first_try "a client on another stand-in segment, its rule there" "$r" "$t0"
expect_eq "clients on another stand-in segment: judged on lan2, where they came in" \
  "denied-source 203.0.113.3 02:00:00:00:00:20 lan0 in lan2 port 22
woken 203.0.113.2 02:00:00:00:00:20 lan0 in lan2 port 22
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 203.0.113.2" \
  "$(lines $((from + 1)) | grep ' 192.0.2.20 \| 02:00:00:00:00:20 ' | grep -v '^answered\|^asleep\|^probed' | no_port)"
stop_relay
kill "$seg2_pid"
seg2_pid=

# --- A routed SYN whose arrival was pushed out --------------------------
# lan0's way out shaped to 1 Mbit/s (a congested segment): 300 SYNs sent
# to this host for another address on lan0 (192.0.2.21) queue there,
# the client's SYN behind them, and 300 more come in while it waits,
# which push its arrival out of the relay's table (the last 256) before
# it leaves.  Its arrival is not known: not judged on lan0, where
# `wake-from 0.0.0.0/0 on lan0` would take anyone (before, "woken
# 198.51.100.2 ... lan0 in lan0"), but refused as unknown-arrival.
sed "s#^target .*#target $target interface lan0 stand-in 192.0.2.20 ports 22,445 wake-from 0.0.0.0/0 on lan0#" \
  "$scratch/relay.conf" >"$scratch/lan0.conf"
"$relay" -f "$scratch/lan0.conf" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
sleep_again
ip neigh replace 192.0.2.21 lladdr 02:00:00:00:00:21 dev lan0 nud permanent
tc qdisc add dev lan0 root tbf rate 1mbit burst 1600 limit 200000
from=$(mark)
rt python3 -c 'import os, sys
sys.path.insert(0, sys.argv[1])
from frames import maybe_machines_netns
from standin_frames import mac, syn
import socket
if maybe_machines_netns():
    sys.exit("sends only in a network namespace that a test made")
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("rt1", 0))
to, own = mac(sys.argv[2]), mac("02:00:00:00:00:77")
flood = lambda first: [syn(to, own, "198.51.100.9", "192.0.2.21", first + i, 22) for i in range(300)]
before, client, after = flood(1024), syn(to, own, "198.51.100.2", "192.0.2.20", 45678, 22), flood(2048)
for f in before + [client] + after:
    s.send(f)' "$here/lib" "$rt0_mac"
wait_line ' 198.51.100.2:45678 ' 5 "$((from + 1))"
sleep 1
expect_eq "a routed SYN whose arrival was pushed out before it left: refused as arrival unknown, not judged on lan0" \
  "unknown-arrival 198.51.100.2 02:00:00:00:00:20 lan0 in - port 22" \
  "$(lines $((from + 1)) | grep -v '^answered\|^probed' | no_port)"
tc qdisc del dev lan0 root
ip neigh del 192.0.2.21 dev lan0
stop_relay
start_relay

# The neighbour entry deleted at run time: the routed client fails (its
# host asks ARP for the machine, which the relay cannot answer for its
# own host), and the relay says so once, with the command.
ip neigh del 192.0.2.20 dev lan0
sleep_again
from=$(mark)
r=$(STANDIN_FROM=rt connect 198.51.100.2 22 8)
r2=$(STANDIN_FROM=rt connect 198.51.100.2 22 8)
expect_eq "a routed client, the neighbour entry gone at run time: said once, with the command" \
  "warning: this host asks for 192.0.2.20, asleep, by ARP: its neighbour entry is missing, and a routed client's connection gets \"No route to host\" (the relay cannot answer its own host): ip neigh replace 192.0.2.20 lladdr $target dev lan0 nud permanent|[Errno 113] No route to host|[Errno 113] No route to host" \
  "$(lines $((from + 1)) | grep -v '^probed')|${r% *}|${r2% *}"
sysctl -qw net.ipv4.ip_forward=0

echo "$passed passed, $failed failed"
((failed == 0))
