#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wake on demand over IPv6 end to end, on the segment of
# tests/e2e/lib/standin_net.sh: the relay's host (lan0, 2001:db8::1), a sleeping
# machine (tests/e2e/lib/sleeper.sh: 192.0.2.20 and 2001:db8::20, deaf to ARP
# and with IPv6 off until a wake-up reaches it, up three seconds later),
# a client (2001:db8::30) and another host that writes raw frames
# (02:00:00:00:00:66).  Exact log lines, the clients' connections (a
# raw connect, curl racing IPv6 against IPv4, Python's
# create_connection taking the addresses in turn) and their times, the
# client's neighbour cache, and the frames that cross the relay's port.
#   tests/e2e/relay_standin6_test.sh RELAY LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= wire_pid= routed_pid= ra_pid=
trap 'for p in $relay_pid $wire_pid $routed_pid $ra_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"
source "$here/lib/sleeper.sh"
source "$here/lib/standin_net.sh"
source "$here/lib/standin_rows.sh"

for tool in tcpdump python3 curl; do
  command -v "$tool" >/dev/null || { skip "wake on demand over IPv6" "no $tool"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done

standin_net_start
# (A namespace may start with IPv6 off on new interfaces.)
sysctl -qw net.ipv6.conf.lan0.disable_ipv6=0
cl sysctl -qw net.ipv6.conf.cl0.disable_ipv6=0
# (The client keeps its one address: the router advertisements below
# are for the machine.)
cl sysctl -qw net.ipv6.conf.cl0.accept_ra=0
other sysctl -qw net.ipv6.conf.in0.disable_ipv6=0
ip addr add 2001:db8::1/64 dev lan0 nodad
cl ip addr add 2001:db8::30/64 dev cl0 nodad
# A client this host routes (a home router, a VPN gateway):
# 2001:db8:1::2 in a namespace of its own behind rt0; the machine's way
# back to it is its default route through this host.
netns_hold routed_pid
rt() { nsenter --net=/proc/$routed_pid/ns/net "$@"; }
ip link add rt0 type veth peer name rt1 netns /proc/$routed_pid/ns/net
sysctl -qw net.ipv6.conf.rt0.disable_ipv6=0
rt sysctl -qw net.ipv6.conf.rt1.disable_ipv6=0
ip addr add 2001:db8:1::1/64 dev rt0 nodad
ip link set rt0 up
rt ip link set rt1 up
rt ip addr add 2001:db8:1::2/64 dev rt1 nodad
rt ip -6 route add default via 2001:db8:1::1
export SLEEPER_V6_VIA=2001:db8::1
# The state where the relay, as nobody, may write it.
mkdir -m 755 "$scratch/run" && chown nobody "$scratch/run"
state=$scratch/run/relay.state
export SLEEPER_V6=2001:db8::20

target=02:00:00:00:00:20
own=5a:77:00:00:00:01
cat >"$scratch/relay.conf" <<EOF2
target $target interface lan0 stand-in 192.0.2.20,2001:db8::20 ports 22,445 wake-from 192.0.2.0/24 wake-from 2001:db8::/64 wake-from 2001:db8:1::/64 on rt0
asleep-after 2
EOF2

expect_eq "--check: the IPv6 address and network read back" \
  "target 02:00:00:00:00:20 interface lan0 form udp stand-in 192.0.2.20,2001:db8::20 ports 22,445 wake-from 192.0.2.0/24 wake-from 2001:db8::/64 wake-from 2001:db8:1::/64 on rt0|0" \
  "$("$relay" -f "$scratch/relay.conf" --check 2>/dev/null | grep '^target')|$?"

# A host that forwards IPv6 is told the entry a routed client needs over
# IPv6 (and once it holds it, nothing).
sysctl -qw net.ipv6.conf.all.forwarding=1
expect_eq "--check on a host that forwards IPv6: the command it needs" \
  "tambrisk-wol-relay: $scratch/relay.conf:1: warning: this host forwards IPv6: a routed client's connection to 2001:db8::20 gets \"No route to host\" while it sleeps, unless the host holds its neighbour entry: ip -6 neigh replace 2001:db8::20 lladdr 02:00:00:00:00:20 dev lan0 nud permanent|0" \
  "$("$relay" -f "$scratch/relay.conf" --check 2>&1 >/dev/null)|$?"
ip -6 neigh replace 2001:db8::20 lladdr 02:00:00:00:00:20 dev lan0 nud permanent
expect_eq "--check on a host that forwards IPv6 with the entry: no warning" "|0" \
  "$("$relay" -f "$scratch/relay.conf" --check 2>&1 >/dev/null)|$?"
ip -6 neigh del 2001:db8::20 dev lan0
sysctl -qw net.ipv6.conf.all.forwarding=0

no_port() { sed -E 's/\[(2001:db8:[0-9a-f:]+)\]:[0-9]+ /[\1] /; s/(192\.0\.2\.[0-9]+):[0-9]+ /\1 /'; }
# The relay's frames as tcpdump -v shows them (the advertisements'
# flags and options), a frame's lines joined into one.
verbose_frames() {  # TO-MAC: the frames from the stand-in's card to TO-MAC
  tcpdump -r "$scratch/wire.pcap" -nn -e -v 2>/dev/null | grep -A3 "^[0-9:.]* $own > $1, ethertype IPv6" | tr -s ' \n' ' '
}
connect6() {  # ADDRESS PORT TIMEOUT: "connected SECONDS", or the error and its seconds
  # (STANDIN_FROM=FUNCTION: from another client's namespace.)
  "${STANDIN_FROM:-cl}" python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET6)
s.settimeout(float(sys.argv[3]))
t = time.monotonic()
try:
    s.connect((sys.argv[1], int(sys.argv[2])))
    r = "connected"
except OSError as e:
    r = str(e)
print("%s %.2f" % (r, time.monotonic() - t))' "$@"
}

# --- Asleep: standing in, announced over IPv6, the group joined -------
: >"$scratch/log"
peer ip link set tg1 address "$target"
wire_start
sleeper_start tg1 192.0.2.20 "$target" 3 22
start_relay --state "$state"
asleep 1
sleep 0.3
wire_stop
expect_eq "asleep: standing in" "asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own" "$(lines)"
# (tcpdump -v: the advertisement's flags and its option's address.)
na=$(verbose_frames 33:33:00:00:00:01)
expect_eq "asleep: its IPv6 address advertised to every node, Override set, at the stand-in's card" \
  "yes|yes|yes" \
  "$([[ $na == *"2001:db8::20 > ff02::1: [icmp6 sum ok] ICMP6, neighbor advertisement"*"tgt is 2001:db8::20, Flags [override]"* ]] && echo yes)|$([[ $na == *"destination link-address option (2), length 8 (1): $own"* ]] && echo yes)|$([[ $na == *"hlim 255"* ]] && echo yes)"
expect_eq "asleep: this host reports the solicited-node group by MLD" "yes" \
  "$(tcpdump -r "$scratch/wire.pcap" -nn -v 2>/dev/null >"$scratch/wire.v"
     grep -q 'ff02::1:ff00:20' "$scratch/wire.v" && grep -q 'multicast listener report' "$scratch/wire.v" && echo yes)"
expect_eq "asleep: the solicited-node group joined on lan0" "1" \
  "$(ip -6 maddr show dev lan0 | grep -c 'ff02::1:ff00:20')"
expect_eq "--status: the address, written" \
  "192.0.2.20 02:00:00:00:00:20 lan0 asleep|; IPv6 2001:db8::20 (written)" \
  "$("$relay" --status --state "$state" | awk '{ print $1, $2, $3, $4 }')|$("$relay" --status --state "$state" | sed 's/.*;/;/')"

# --- A client over IPv6 alone: answered, woken, handed back ------------
from=$(mark)
wire_start
t0=$(date +%s.%N)
r=$(connect6 2001:db8::20 22 20)
wire_stop
first_try "over IPv6" "$r" "$t0"
wait_line ' handed-back ' 5 "$((from + 1))"
expect_eq "over IPv6: the log" "answered 2001:db8::20 02:00:00:00:00:20 lan0 as $own to 2001:db8::30 02:00:00:00:00:30
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 2001:db8::30
woken [2001:db8::30] 02:00:00:00:00:20 lan0 in lan0 port 22" "$(lines $((from + 1)) | no_port | LC_ALL=C sort)"
answer=$(verbose_frames 02:00:00:00:00:30)
expect_eq "over IPv6: the answer solicited, Override set, the stand-in's card in its option" "yes|yes" \
  "$([[ $answer == *"2001:db8::20 > 2001:db8::30: [icmp6 sum ok] ICMP6, neighbor advertisement"*"tgt is 2001:db8::20, Flags [solicited, override]"* ]] && echo yes)|$([[ $answer == *"destination link-address option (2), length 8 (1): $own"* ]] && echo yes)"
sleep 0.5
expect_eq "over IPv6: after the hand-back, the solicited-node group left (the machine answers for itself)" "0" \
  "$(ip -6 maddr show dev lan0 | grep -c 'ff02::1:ff00:20')"
expect_eq "over IPv6: after the hand-back, the client's cache holds the machine's own card" "$target" \
  "$(cl ip -6 neigh show 2001:db8::20 dev cl0 | awk '{ print $3 }')"

# --- An unlisted port: refused at once, over IPv6 ----------------------
sleep_again
from=$(mark)
r=$(connect6 2001:db8::20 80 5)
expect_eq "an unlisted port over IPv6: \"Connection refused\" at once" "[Errno 111] Connection refused|yes" \
  "${r% *}|$(within "${r##* }" 0 3 && echo yes)"
expect_eq "an unlisted port over IPv6: the log" "unlisted-port [2001:db8::30] 02:00:00:00:00:20 lan0 in lan0 port 80" \
  "$(lines $((from + 1)) | grep -v '^answered' | no_port)"

# --- SYNs behind extension headers, from another host -----------------
# Behind a routing header with a segment left (type 0, which the
# machine's kernel drops): no wake-up, no reset, no line.  Behind a
# destination options header (padding alone, which it passes over): a
# connection attempt, which wakes it.
sleep_again
wire_start
from=$(mark)
other python3 "$here/lib/standin_frames.py" syn6 in0 02:00:00:00:00:66 "$own" 2001:db8::50 2001:db8::20 22 routing
other python3 "$here/lib/standin_frames.py" syn6 in0 02:00:00:00:00:66 "$own" 2001:db8::50 2001:db8::20 80 routing
sleep 1
wire_stop
expect_eq "a SYN behind a routing header with a segment left: nothing woken, nothing back, nothing said" "0|0|" \
  "$(wakeups)|$(grep -c " > 02:00:00:00:00:66," "$scratch/wire")|$(lines $((from + 1)))"
wire_start
from=$(mark)
other python3 "$here/lib/standin_frames.py" syn6 in0 02:00:00:00:00:66 "$own" 2001:db8::50 2001:db8::20 22 destination
wait_line ' woken ' 3 "$((from + 1))"
wire_stop
expect_eq "a SYN behind a destination options header: wakes it, one wake-up on the wire" \
  "woken [2001:db8::50] 02:00:00:00:00:20 lan0 in lan0 port 22|1" \
  "$(lines $((from + 1)) | grep -v '^handed-back' | no_port)|$(wakeups)"
wait_line ' handed-back ' 8 "$((from + 1))"

# --- A client whose cache held the sleeping card ------------------------
# Its entry STALE with the machine's card, Override set in the
# advertisements moves it to the stand-in's.
cl ip -6 neigh replace 2001:db8::20 lladdr "$target" dev cl0 nud stale
sleep_again keep
sleep 0.2
expect_eq "standing in: the client's stale cache moved to the stand-in" "$own" \
  "$(cl ip -6 neigh show 2001:db8::20 dev cl0 | awk '{ print $3 }')"

# --- Dual-stack clients: curl, IPv6 first -------------------------------
# (The machine's service answers nothing, so curl ends without a reply:
# what counts is where it connected, and when.)  curl gives IPv6 a head
# start before it tries IPv4 beside it (200 ms by default: the two then
# race, and the one whose retransmission comes first after the wake-up
# wins); with fifteen seconds of it, IPv6 must connect by itself, as it
# does only once its solicitations are answered.
t0=$(date +%s.%N)
out=$(cl curl -sv --happy-eyeballs-timeout-ms 15000 --connect-timeout 20 --max-time 25 \
  --resolve nas:22:2001:db8::20,192.0.2.20 telnet://nas:22 </dev/null 2>&1)
t=$(awk -v t0="$t0" -v now="$(date +%s.%N)" 'BEGIN { printf "%.2f", now - t0 }')
connected=$(grep -o 'Connected to nas ([^)]*) port 22' <<<"$out")
expect_eq "curl, a name with both addresses: connected over IPv6" "Connected to nas (2001:db8::20) port 22" "$connected"
first_try "curl, a name with both addresses" "connected $t" "$t0"

# --- Python's create_connection, the addresses in the order given -----
sleep_again
hosts=$scratch/hosts
printf '2001:db8::20 nas\n192.0.2.20 nas\n' >"$hosts"
t0=$(date +%s.%N)
r=$(cl unshare -m sh -c 'mount --bind "$1" /etc/hosts && exec python3 -c "$2" nas' sh "$hosts" 'import socket, sys, time
t = time.monotonic()
try:
    c = socket.create_connection((sys.argv[1], 22), 20)
    print("connected %.2f %s" % (time.monotonic() - t, c.getpeername()[0]))
except OSError as e:
    print("%s %.2f" % (e, time.monotonic() - t))')
expect_eq "create_connection: over IPv6, the first address" "2001:db8::20" "${r##* }"
first_try "create_connection" "${r% *}" "$t0"

# --- A client this host routes, over IPv6 ------------------------------
# With the neighbour entry --check gives, the host sends the client's
# SYN to the sleeping card, the relay hears it leave and wakes the
# machine, judged on rt0 where the SYN came in.  One to an unlisted
# port has its reset sent back the way it came: refused at once.
sysctl -qw net.ipv6.conf.all.forwarding=1
ip -6 neigh replace 2001:db8::20 lladdr "$target" dev lan0 nud permanent
sleep_again
from=$(mark)
t0=$(date +%s.%N)
r=$(STANDIN_FROM=rt connect6 2001:db8::20 22 20)
first_try "a routed client over IPv6" "$r" "$t0"
expect_eq "a routed client over IPv6: the log names where its SYN came in" \
  "woken [2001:db8:1::2] 02:00:00:00:00:20 lan0 in rt0 port 22
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 2001:db8:1::2" "$(lines $((from + 1)) | no_port)"
sleep_again
from=$(mark)
r=$(STANDIN_FROM=rt connect6 2001:db8::20 23 5)
expect_eq "a routed client over IPv6 on an unlisted port: refused at once, the reset back through this host" \
  "[Errno 111] Connection refused|yes|unlisted-port [2001:db8:1::2] 02:00:00:00:00:20 lan0 in rt0 port 23" \
  "${r% *}|$(within "${r##* }" 0 3 && echo yes)|$(lines $((from + 1)) | no_port)"
# The entry deleted at run time: the host asks for the machine by
# solicitation (which the relay cannot answer for its own host), the
# client gets "No route to host", and the relay says so once.
ip -6 neigh del 2001:db8::20 dev lan0
from=$(mark)
r=$(STANDIN_FROM=rt connect6 2001:db8::20 22 8)
expect_eq "a routed client over IPv6, the entry gone at run time: said once, with the command" \
  "warning: this host asks for 2001:db8::20, asleep, by neighbour solicitation: its neighbour entry is missing, and a routed client's connection gets \"No route to host\" (the relay cannot answer its own host): ip -6 neigh replace 2001:db8::20 lladdr $target dev lan0 nud permanent|[Errno 113] No route to host" \
  "$(lines $((from + 1)) | grep -v '^probed')|${r% *}"
sysctl -qw net.ipv6.conf.all.forwarding=0

# --- A client from its link-local address -----------------------------
# On the machine's own segment a link-local source is on that link by
# definition: a wake-from that covers one of lan0's own prefixes
# (2001:db8::/64, this host's 2001:db8::1/64 there) covers it, and the
# client connects from fe80:: on its first attempt (before, no rule
# without an interface covered a link-local source: denied-source).  A
# rule for rt0's prefix alone (2001:db8:1::/64) does not.
connect6_from() {  # SOURCE ADDRESS PORT TIMEOUT: connect6 from the client's SOURCE on cl0
  cl python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET6)
s.bind((sys.argv[1], 0, 0, socket.if_nametoindex("cl0")))
s.settimeout(float(sys.argv[4]))
t = time.monotonic()
try:
    s.connect((sys.argv[2], int(sys.argv[3])))
    r = "connected"
except OSError as e:
    r = str(e)
print("%s %.2f" % (r, time.monotonic() - t))' "$@"
}
cl_ll=$(cl ip -6 -o addr show dev cl0 scope link | awk '{ sub("/.*", "", $4); print $4; exit }')
stop_relay
sed "s#^target .*#target $target interface lan0 stand-in 192.0.2.20,2001:db8::20 ports 22,445 wake-from 2001:db8::/64#" \
  "$scratch/relay.conf" >"$scratch/link.conf"
sed "s#^target .*#target $target interface lan0 stand-in 192.0.2.20,2001:db8::20 ports 22,445 wake-from 2001:db8:1::/64#" \
  "$scratch/relay.conf" >"$scratch/other.conf"
"$relay" -f "$scratch/other.conf" --state "$state" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
sleep_again
from=$(mark)
r=$(connect6_from "$cl_ll" 2001:db8::20 22 5)
expect_eq "a link-local client under a rule for another interface's prefix: refused at once" \
  "[Errno 111] Connection refused|yes|denied-source [$cl_ll%lan0] 02:00:00:00:00:20 lan0 in lan0 port 22" \
  "${r% *}|$(within "${r##* }" 0 3 && echo yes)|$(lines $((from + 1)) | grep -v '^answered' | sed -E 's/\]:[0-9]+ /] /')"
stop_relay
"$relay" -f "$scratch/link.conf" --state "$state" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
sleep_again
from=$(mark)
t0=$(date +%s.%N)
r=$(connect6_from "$cl_ll" 2001:db8::20 22 20)
first_try "a link-local client, a rule for lan0's prefix" "$r" "$t0"
expect_eq "a link-local client, a rule for lan0's prefix: woken in lan0" \
  "woken [$cl_ll%lan0] 02:00:00:00:00:20 lan0 in lan0 port 22
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by $cl_ll" \
  "$(lines $((from + 1)) | grep -v '^answered' | sed -E 's/\]:[0-9]+ /] /')"
stop_relay
start_relay --state "$state"

# --- A forger claims the address while the machine sleeps --------------
sleep_again
from=$(mark)
other python3 "$here/lib/standin_frames.py" advert in0 02:00:00:00:00:66 2001:db8::20
wait_line ' conflict 2001:db8::20 ' 5 "$((from + 1))"
r=$(connect6 2001:db8::20 22 2)
expect_eq "a forger's advertisement: a conflict for that address, and no answer for it" \
  "conflict 2001:db8::20 02:00:00:00:00:20 lan0 by 02:00:00:00:00:66|timed out" \
  "$(lines $((from + 1)) | grep conflict)|${r% *}"
expect_eq "a forger's advertisement: the IPv4 address still stood in for" "asleep" \
  "$("$relay" --status --state "$state" | awk '{ print $4 }')"
# The same sent to this host alone (unicast, as an answer to its own
# solicitation goes): the stand-in's filter takes it, and it is a
# conflict too, once the first claimant has been quiet ten seconds.
sleep 10.5
from=$(mark)
other python3 "$here/lib/standin_frames.py" advert in0 02:00:00:00:00:66 2001:db8::20 02:00:00:00:00:01 2001:db8::1
wait_line ' conflict 2001:db8::20 ' 5 "$((from + 1))"
expect_eq "a forger's advertisement to this host alone: a conflict" \
  "conflict 2001:db8::20 02:00:00:00:00:20 lan0 by 02:00:00:00:00:66" "$(lines $((from + 1)) | grep conflict)"

# --- Learnt from the machine's own card, never from another ------------
# Another card's duplicate address detection for an address, and its
# advertisement of another: not the machine's.  The machine's own
# detection for an address of its own: learnt.
stop_relay
sleeper_stop
sleeper_awake tg1 192.0.2.20
start_relay --state "$state"
other python3 "$here/lib/standin_frames.py" solicit in0 02:00:00:00:00:66 :: 2001:db8::99
other python3 "$here/lib/standin_frames.py" advert in0 02:00:00:00:00:66 2001:db8::98
peer ip addr add 2001:db8::21/64 dev tg1
for _ in $(seq 100); do
  "$relay" --status --state "$state" 2>/dev/null | grep -q '2001:db8::21' && break
  sleep 0.05
done
expect_eq "learnt: the machine's own address, not another card's" \
  "; IPv6 2001:db8::20 (written), 2001:db8::21 (learnt)" \
  "$("$relay" --status --state "$state" | sed 's/.*;/;/' | sed 's/, fe80::[0-9a-f:]* (learnt)//')"
json=$("$relay" --status --json --state "$state")
expect_eq "learnt: --status --json says which" "yes" \
  "$(python3 -c 'import json, sys
s = json.loads(sys.argv[1])
a = {e["address"]: e["from"] for e in s["ipv6"]}
print("yes" if a.get("2001:db8::20") == "written" and a.get("2001:db8::21") == "learnt" and "2001:db8::99" not in a and "2001:db8::98" not in a else a)' "$json")"

# --- An address the machine takes by SLAAC -----------------------------
# A router on the segment advertises 2001:db8::/64; the machine takes
# 2001:db8::ff:fe00:20 from it (its card's EUI-64), and its duplicate
# address detection names it: learnt.  Asleep, a client that reaches it
# there wakes it (the router still advertising, the machine takes it
# again once up).
slaac=2001:db8::ff:fe00:20
nsenter --net=/proc/$standin_other_pid/ns/net python3 "$here/lib/standin_frames.py" prefix in0 02:00:00:00:00:66 2001:db8:: 20 &
ra_pid=$!
for _ in $(seq 100); do
  "$relay" --status --state "$state" 2>/dev/null | grep -q "$slaac (learnt)" && break
  sleep 0.05
done
expect_eq "SLAAC: the address the machine took is learnt from its own detection" "yes" \
  "$("$relay" --status --state "$state" | grep -q "$slaac (learnt)" && echo yes)"
sleep_again
from=$(mark)
r=$(connect6 "$slaac" 22 20)
wait_line ' handed-back ' 5 "$((from + 1))"
expect_eq "SLAAC: a client at that address, the machine asleep, connects on its first attempt and wakes it" \
  "connected|answered $slaac 02:00:00:00:00:20 lan0 as $own to 2001:db8::30 02:00:00:00:00:30
woken [2001:db8::30] 02:00:00:00:00:20 lan0 in lan0 port 22" \
  "${r% *}|$(lines $((from + 1)) | grep -v '^handed-back' | no_port | LC_ALL=C sort)"
kill "$ra_pid" 2>/dev/null
wait "$ra_pid" 2>/dev/null
stop_relay

echo "$passed passed, $failed failed"
((failed == 0))
