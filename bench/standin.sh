#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wake on demand's benchmarks, in network namespaces of this script's
# own (tests/e2e/lib/standin_net.sh: the relay's host, a client and a sleeping
# machine on one bridge; tests/e2e/lib/sleeper.sh: up WAKE seconds after a
# wake-up reaches it, default 2).
#
# Connection time: from the client's first SYN (one connect(), its ARP
# answered first) to the established connection, median and 99th
# percentile over RUNS wakes (default 50) with the relay standing in,
# each after the relay has taken the machine for asleep again, for a
# client on the segment and one the relay's host routes.  Ours
# must connect on the first attempt every time, the median within the
# wake delay and the next SYN retransmission (one second here:
# net.ipv4.tcp_syn_linear_timeouts).  Against the same client with no
# stand-in, as a script would do it (connect; when that fails, a wake-up
# to the subnet's broadcast address, then connect again until one
# succeeds), over BASELINE wakes (default 10): its time and attempts.
# And the client on the segment over five wakes while a host beyond the
# relay's host makes 100 refused connection attempts a second, and over
# five while a host on the segment asks for the machine 10,000 times a
# second from ever new cards.  And a
# client that tries a dual-stack name's addresses in turn, IPv6 first:
# over RUNS wakes with the relay standing in for both, and over five as
# before, standing in for IPv4 alone.
#
# ARP answers: a flood of ARP requests for one sleeping machine for five
# seconds (as fast as one sender goes): the answers a second, against
# the policy's `limit answer` (default 20 at once, 600 a minute).  And
# their time: with the machine probed each second, five requests a
# second, from request to answer, against the kernel's for its own
# address (warned of where the p99 is more than a millisecond beyond).
#
# CPU per frame: standing in for 100 sleeping machines on a busy link
# (bench/traffic.c's feed as the listener's benchmark has it: two
# million broadcast frames, which all pass the socket's filter, and
# 40,000 neighbour solicitations for the machines' IPv6 addresses, and
# multicast DNS queries and announcements of other hosts' names, 300 a
# second over the same two seconds, each machine with a name of its
# own), against
# bench/standin_floor.cpp (the same socket, filter and ring, the loop's
# calls, nothing else: the fastest read of the same frames): the relay
# within 1.5x of it, each machine answered for first (and so probed each
# second, as after a wake-up); the two in turn, five times, the lowest
# of each, each on a core of its own and the feed on another.
#
# Probes under a sweep: ten ARP requests a second over those 100
# machines' addresses, and the probes a second that draws, against
# their budget (twenty at once, ten a second).
#
# Needs the build's prerequisites, python3 (and python3-zeroconf, in
# /usr/bin/python3), tcpdump, GNU time and root.
# Fails when a figure misses its goal.  Its figures go to
# build/bench/figures/standin.tsv for bench/table.sh.
#
# Usage: bench/standin.sh [RUNS [BASELINE]]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${1:-50}
baseline=${2:-10}
flooded=5
wake=2

source "$root/tests/e2e/lib/peer.sh"
source "$here/lib/figures.sh"
if [[ -z ${TAMBRISK_OUTER_NETNS-} ]]; then  # built once, outside
  figures_begin standin "$@"
  (cd "$root" && cmake --preset release >/dev/null &&
     cmake --build --preset release --target tambrisk-wol-relay tambrisk-wol-listen bench_traffic standin_floor \
       >/dev/null)
fi
TAMBRISK_STRICT=ON own_netns "$0" "$@"
# (Its namespaces held for its whole run, which passes ten minutes on a
# loaded machine.)
export NETNS_HOLD_SECONDS=2400
bin=$root/build/release
relay=$bin/tambrisk-wol-relay listener=$bin/tambrisk-wol-listen
scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= feed_pid= flood_pid= responder_pid=
feed_ns_pid= routed_pid=
trap 'for p in $relay_pid $feed_pid $flood_pid $feed_ns_pid $routed_pid $responder_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT
source "$root/tests/e2e/lib/sleeper.sh"
source "$root/tests/e2e/lib/standin_net.sh"
standin_net_start
failed=0
goal() {  # WHAT OK
  if [[ $2 != yes ]]; then
    echo "bench/standin.sh: $1 misses its goal" >&2
    failed=1
  fi
}
start_relay() {  # CONFIG
  "$relay" -f "$1" 2>>"$scratch/log" &
  relay_pid=$!
  for _ in $(seq 250); do
    grep -q '^Seccomp:[[:space:]]*2' /proc/$relay_pid/status 2>/dev/null && break
    sleep 0.02
  done
}
stop_relay() { kill -TERM "$relay_pid"; wait "$relay_pid" || true; relay_pid=; }
asleep_lines() { grep -c ' asleep 192.0.2.20 ' "$scratch/log" || true; }
# The machine goes to sleep again, a new client's cache empty: back once
# the relay stands in for it.
machine_sleeps() {
  local n
  n=$(asleep_lines)
  sleeper_stop
  sleeper_start tg1 192.0.2.20 02:00:00:00:00:20 "$wake" 22
  cl ip neigh flush dev cl0
  for _ in $(seq 200); do (($(asleep_lines) > n)) && break; sleep 0.05; done
}
percentiles() {  # the numbers on standard input: count median p99 largest
  sort -n | awk '{ v[NR] = $1 } END { p = int(NR * 0.99); if (p < 1) p = 1; printf "%d %.2f %.2f %.2f\n", NR, v[int((NR + 1) / 2)], v[p], v[NR] }'
}

cat >"$scratch/relay.conf" <<EOF2
listen 192.0.2.1:9
allow 192.0.2.0/24
allow 198.51.100.0/24
target 02:00:00:00:00:20 interface lan0 stand-in 192.0.2.20 ports 22
asleep-after 1
EOF2
chmod 644 "$scratch/relay.conf"

# --- Connection time, standing in --------------------------------------
start_relay "$scratch/relay.conf"
: >"$scratch/ours"
for _ in $(seq "$runs"); do
  machine_sleeps
  standin_connect 192.0.2.30 22 30 >>"$scratch/ours"
done
# --- Connection time, a client the relay's host routes ------------------
# 198.51.100.2 behind rt0 (the relay's host as a home router), with the
# neighbour entry the relay's --check gives: its SYN leaves for the
# sleeping card, the relay hears it leave and wakes the machine.
netns_hold routed_pid
ip link add rt0 type veth peer name rt1 netns /proc/$routed_pid/ns/net
ip addr add 198.51.100.1/24 dev rt0
ip link set rt0 up
rt() { nsenter --net=/proc/$routed_pid/ns/net "$@"; }
rt ip link set rt1 up
rt ip addr add 198.51.100.2/24 dev rt1
rt ip route add default via 198.51.100.1
sysctl -qw net.ipv4.ip_forward=1
ip neigh replace 192.0.2.20 lladdr 02:00:00:00:00:20 dev lan0 nud permanent
: >"$scratch/routed"
for _ in $(seq "$runs"); do
  n=$(asleep_lines)
  sleeper_stop
  sleeper_start tg1 192.0.2.20 02:00:00:00:00:20 "$wake" 22
  peer ip route replace 198.51.100.0/24 via 192.0.2.1 dev tg1
  for _ in $(seq 200); do (($(asleep_lines) > n)) && break; sleep 0.05; done
  STANDIN_FROM=rt standin_connect 198.51.100.2 22 30 >>"$scratch/routed"
done
# --- Connection time while a refused source floods from beyond the router
# A host beyond rt0 makes 100 connection attempts a second to the
# machine's listed port from 203.0.113.9, which no rule lets wake it:
# each is forwarded and draws a reset, from the resets' own budget.  The
# client on the segment connects meanwhile (before 1.9.0 the resets
# spent its ARP answer: "No route to host").
ip route add 203.0.113.0/24 via 198.51.100.2 dev rt0
rt0_mac=$(ip -o link show rt0 | sed -n "s/.*link\/ether \([0-9a-f:]*\).*/\1/p")
: >"$scratch/flooded"
for _ in $(seq "$flooded"); do
  machine_sleeps
  # (nsenter itself, not a function's subshell: $! is then the sender,
  # which the kill below stops.)
  nsenter --net=/proc/$routed_pid/ns/net env STANDIN_RATE=100 python3 "$root/tests/e2e/lib/standin_frames.py" syn rt1 \
    02:00:00:00:00:99 "$rt0_mac" 203.0.113.9 192.0.2.20 22 1000 &
  flood_pid=$!
  sleep 1
  standin_connect 192.0.2.30 22 30 >>"$scratch/flooded"
  kill "$flood_pid" 2>/dev/null
  wait "$flood_pid" 2>/dev/null
done
flooded_first=$(grep -c '^connected ' "$scratch/flooded" || true)
read -r fn fmedian fp99 flargest < <(awk '$1 == "connected" { print $2 }' "$scratch/flooded" | percentiles)
# --- Connection time under a flood of ARP requests from ever new cards
# Another host on the segment asks for the machine ten thousand times a
# second, each request from a card never seen before (bounded: 120,000
# frames, 20 s); the client connects meanwhile, $flooded times.
: >"$scratch/cards"
for _ in $(seq "$flooded"); do
  machine_sleeps
  # (nsenter itself, as above: the kill below stops the sender.)
  nsenter --net=/proc/$standin_other_pid/ns/net env STANDIN_RATE=10000 python3 "$root/tests/e2e/lib/standin_frames.py" arp \
    in0 random 192.0.2.66 192.0.2.20 120000 &
  flood_pid=$!
  sleep 1
  standin_connect 192.0.2.30 22 30 >>"$scratch/cards"
  kill "$flood_pid" 2>/dev/null
  wait "$flood_pid" 2>/dev/null
done
flood_pid=
cards_first=$(grep -c '^connected ' "$scratch/cards" || true)
read -r cn cmedian cp99 clargest < <(awk '$1 == "connected" { print $2 }' "$scratch/cards" | percentiles)
ip neigh del 192.0.2.20 dev lan0
sysctl -qw net.ipv4.ip_forward=0
ip link del rt0  # (its address would be this host's, which no stand-in may be)
stop_relay
sleeper_stop
first_try=$(grep -c '^connected ' "$scratch/ours" || true)
read -r n median p99 largest < <(awk '$1 == "connected" { print $2 }' "$scratch/ours" | percentiles)
routed_first=$(grep -c '^connected ' "$scratch/routed" || true)
read -r rn rmedian rp99 rlargest < <(awk '$1 == "connected" { print $2 }' "$scratch/routed" | percentiles)

# --- Connection time over IPv6, a dual-stack name ---------------------
# The client tries the machine's addresses in order, IPv6 first, as
# Python's create_connection and most programs do with a name that has
# both: with the relay standing in for both addresses, over RUNS wakes;
# and as before the stand-in spoke IPv6, standing in for IPv4 alone, over
# $flooded: its solicitations unanswered, IPv6 fails ("No route to host")
# before IPv4 is tried.
sysctl -qw net.ipv6.conf.lan0.disable_ipv6=0
cl sysctl -qw net.ipv6.conf.cl0.disable_ipv6=0
# (The client's loopback too, over which its stack tells its own
# connection that a neighbour went unanswered: "No route to host".)
cl sysctl -qw net.ipv6.conf.lo.disable_ipv6=0
ip addr add 2001:db8::1/64 dev lan0 nodad
cl ip addr add 2001:db8::30/64 dev cl0 nodad
export SLEEPER_V6=2001:db8::20
sed 's/stand-in 192.0.2.20 /stand-in 192.0.2.20,2001:db8::20 /; s#^allow 198.51.100.0/24#allow 2001:db8::/64#' \
  "$scratch/relay.conf" >"$scratch/relay6.conf"
chmod 644 "$scratch/relay6.conf"
dual_stack() {  # OUT COUNT: connections to the name's addresses in turn, "connected SECONDS FAMILY"
  local _
  for _ in $(seq "$2"); do
    machine_sleeps
    cl ip -6 neigh flush dev cl0
    cl python3 -c 'import socket, time
t = time.monotonic()
for family, address in ((socket.AF_INET6, "2001:db8::20"), (socket.AF_INET, "192.0.2.20")):
    s = socket.socket(family)
    s.settimeout(30)
    try:
        s.connect((address, 22))
        print("connected %.2f %s" % (time.monotonic() - t, "IPv6" if family == socket.AF_INET6 else "IPv4"))
        break
    except OSError:
        s.close()
else:
    print("failed %.2f" % (time.monotonic() - t))' >>"$1"
  done
}
start_relay "$scratch/relay6.conf"
: >"$scratch/dual"
dual_stack "$scratch/dual" "$runs"
stop_relay
start_relay "$scratch/relay.conf"
: >"$scratch/dual_before"
dual_stack "$scratch/dual_before" "$flooded"
stop_relay
sleeper_stop
unset SLEEPER_V6
dual_first=$(grep -c '^connected .* IPv6$' "$scratch/dual" || true)
read -r dn dmedian dp99 dlargest < <(awk '$1 == "connected" { print $2 }' "$scratch/dual" | percentiles)
read -r bn bmedian bp99 blargest < <(awk '$1 == "connected" { print $2 }' "$scratch/dual_before" | percentiles)
before_family=$(awk '$1 == "connected" { print $3 }' "$scratch/dual_before" | sort | uniq -c | awk '{ printf "%s%s %s", s, $1, $2; s = ", " }')

# --- Name to connection: nas.local by multicast DNS, then connect() -----
# zeroconf's resolver (tests/e2e/lib/mdns_client.py connect: one query, the
# answer taken from zeroconf's cache), then one connect() to port 22:
# over NAMES wakes (RUNS, at most 10) with the relay standing in (the
# name written in its policy), beside the machine awake answering for
# itself (zeroconf's responder, as it registers nas.local), as often.
names_runs=$((runs < 10 ? runs : 10))
sed 's/ ports 22$/ ports 22 names nas.local/' "$scratch/relay.conf" >"$scratch/names.conf"
chmod 644 "$scratch/names.conf"
start_relay "$scratch/names.conf"
: >"$scratch/named_asleep"
for _ in $(seq "$names_runs"); do
  machine_sleeps
  cl /usr/bin/python3 "$root/tests/e2e/lib/mdns_client.py" connect 192.0.2.30 nas.local 22 5 >>"$scratch/named_asleep"
done
stop_relay
sleeper_stop
sleeper_awake tg1 192.0.2.20 22
# (nsenter itself, not a function's subshell: $! is then the responder.)
nsenter --net=/proc/$peer_pid/ns/net /usr/bin/python3 "$root/tests/e2e/lib/mdns_client.py" respond 192.0.2.20 nas.local 22 \
  >"$scratch/responder" 2>&1 &
responder_pid=$!
for _ in $(seq 200); do grep -q registered "$scratch/responder" && break; sleep 0.05; done
: >"$scratch/named_awake"
for _ in $(seq "$names_runs"); do
  cl ip neigh flush dev cl0
  cl /usr/bin/python3 "$root/tests/e2e/lib/mdns_client.py" connect 192.0.2.30 nas.local 22 5 >>"$scratch/named_awake"
done
kill -TERM "$responder_pid"
wait "$responder_pid" 2>/dev/null
responder_pid=
sleeper_stop
named() {  # FILE COLUMN: count, median and largest of the connected lines' column
  awk -v c="$2" '$1 == "connected" { print $c }' "$1" | percentiles | awk '{ print $1, $2, $4 }'
}
read -r nan nar_median nar_largest < <(named "$scratch/named_asleep" 2)
read -r _ nac_median nac_largest < <(named "$scratch/named_asleep" 3)
read -r nwn nwr_median nwr_largest < <(named "$scratch/named_awake" 2)
read -r _ nwc_median nwc_largest < <(named "$scratch/named_awake" 3)

# --- Connection time, by hand ------------------------------------------
: >"$scratch/hand"
for _ in $(seq "$baseline"); do
  sleeper_start tg1 192.0.2.20 02:00:00:00:00:20 "$wake" 22
  cl ip neigh flush dev cl0
  cl python3 -c 'import socket, time
payload = b"\xff" * 6 + bytes.fromhex("020000000020") * 16
start, attempts = time.monotonic(), 0
while time.monotonic() - start < 60:
    attempts += 1
    s = socket.socket()
    s.settimeout(10)
    try:
        s.connect(("192.0.2.20", 22))
        break
    except OSError:
        if attempts == 1:
            w = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            w.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            w.sendto(payload, ("192.0.2.255", 9))
        time.sleep(1)
    finally:
        s.close()
print("%.2f %d" % (time.monotonic() - start, attempts))' >>"$scratch/hand"
  sleeper_stop
done
read -r hn hmedian hp99 hlargest < <(awk '{ print $1 }' "$scratch/hand" | percentiles)
attempts=$(awk '{ print $2 }' "$scratch/hand" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] "/" v[NR] }')

echo "== Connection time to a machine that sleeps (wake delay $wake s)"
printf '%-34s %6s %8s %8s %8s %10s\n' client runs median p99 largest "attempts (med/max)"
printf '%-34s %6s %7ss %7ss %7ss %10s\n' "one connect(), the relay standing in" "$n" "$median" "$p99" "$largest" "1/1"
printf '%-34s %6s %7ss %7ss %7ss %10s\n' "routed by the relay's host" "$rn" "$rmedian" "$rp99" "$rlargest" "1/1"
printf '%-34s %6s %7ss %7ss %7ss %10s\n' "on the segment, 100 refused SYN/s" "$fn" "$fmedian" "$fp99" "$flargest" "1/1"
printf '%-34s %6s %7ss %7ss %7ss %10s\n' "10,000 ARP/s from new cards" "$cn" "$cmedian" "$cp99" "$clargest" "1/1"
printf '%-34s %6s %7ss %7ss %7ss %10s\n' "by hand: fail, wake, retry" "$hn" "$hmedian" "$hp99" "$hlargest" "$attempts"
printf '%-34s %6s %7ss %7ss %7ss %10s\n' "dual-stack name, IPv6 first" "$dn" "$dmedian" "$dp99" "$dlargest" "1/1"
printf '%-34s %6s %7ss %7ss %7ss %10s\n' "the same, stood in for IPv4 alone" "$bn" "$bmedian" "$bp99" "$blargest" "2/2"
echo "dual-stack name: $dual_first of $dn over IPv6; stood in for IPv4 alone: $before_family"
echo
echo "== Name to connection: nas.local by multicast DNS (zeroconf), then one connect() to port 22"
printf '%-34s %6s %22s %22s\n' machine runs "resolved (med/max)" "connected (med/max)"
printf '%-34s %6s %21s %22s\n' "asleep, the relay standing in" "$nan/$names_runs" "${nar_median}s/${nar_largest}s" \
  "${nac_median}s/${nac_largest}s"
printf '%-34s %6s %21s %22s\n' "awake, its own responder" "$nwn/$names_runs" "${nwr_median}s/${nwr_largest}s" \
  "${nwc_median}s/${nwc_largest}s"
echo
echo "extra over the wake delay (median): $(awk -v m="$median" -v w="$wake" 'BEGIN { printf "%.2f s", m - w }')"
goal "every connection on its first attempt" "$( ((first_try == runs)) && echo yes || echo no)"
# (The relay answers a client's ARP request only once its probe of the
# machine has gone unanswered, within 300 ms: that is in the bound.)
goal "the median within the wake delay, the relay's probe and one SYN retransmission" \
  "$(awk -v m="$median" -v w="$wake" 'BEGIN { print (m <= w + 1.3 + 0.3) ? "yes" : "no" }')"
goal "every connection on its first attempt while a refused source floods from beyond the router" \
  "$( ((flooded_first == flooded)) && echo yes || echo no)"
goal "every connection on its first attempt while a host floods ARP requests from ever new cards" \
  "$( ((cards_first == flooded)) && echo yes || echo no)"
goal "every routed connection on its first attempt" "$( ((routed_first == runs)) && echo yes || echo no)"
goal "the routed median within the wake delay and one SYN retransmission" \
  "$(awk -v m="$rmedian" -v w="$wake" 'BEGIN { print (m <= w + 1.3) ? "yes" : "no" }')"
goal "every dual-stack connection over IPv6 on its first attempt" "$( ((dual_first == runs)) && echo yes || echo no)"
goal "the dual-stack median within the wake delay, the relay's probe and one SYN retransmission" \
  "$(awk -v m="$dmedian" -v w="$wake" 'BEGIN { print (m <= w + 1.3 + 0.3) ? "yes" : "no" }')"
goal "every name resolved and connected on its first attempt while the machine sleeps" \
  "$( ((nan == names_runs)) && echo yes || echo no)"
goal "the name resolved within a second, the largest, while it sleeps" \
  "$(awk -v m="$nar_largest" 'BEGIN { print (m <= 1) ? "yes" : "no" }')"
goal "name to connection, the median, within the wake delay, the relay's probe and one SYN retransmission" \
  "$(awk -v m="$nac_median" -v w="$wake" 'BEGIN { print (m <= w + 1.3 + 0.3) ? "yes" : "no" }')"
# (The floor: the wake delay and the one SYN retransmission it falls on.)
connect_floor=$((wake + 1))
while IFS='|' read -r f_what f_count f_firsts f_want f_med f_p99 f_largest f_bound; do
  # (Under a flood the goal is the first attempt alone.)
  [[ $f_bound == - ]] && f_bound=1e9 f_goal="the first attempt every time" ||
    f_goal="≤ $f_bound s, the first attempt every time"
  figure "connection to a sleeping machine, $f_what: median" "$f_goal" \
    "$connect_floor.00 s (wake delay and one SYN retransmission)" "$f_med s ($f_firsts of $f_count on the first attempt)" \
    "$(figure_ratio "$f_med" "$connect_floor")" "p99 $f_p99 s, largest $f_largest s ($f_count runs)" \
    "$(figure_held "$f_med <= $f_bound && $f_firsts == $f_want")"
done <<EOF2
one connect(), the relay standing in|$n|$first_try|$runs|$median|$p99|$largest|$(awk -v w="$wake" 'BEGIN { print w + 1.6 }')
routed by the relay's host|$rn|$routed_first|$runs|$rmedian|$rp99|$rlargest|$(awk -v w="$wake" 'BEGIN { print w + 1.3 }')
a dual-stack name, IPv6 first|$dn|$dual_first|$runs|$dmedian|$dp99|$dlargest|$(awk -v w="$wake" 'BEGIN { print w + 1.6 }')
100 refused SYN a second from beyond the router|$fn|$flooded_first|$flooded|$fmedian|$fp99|$flargest|-
10,000 ARP requests a second from new cards|$cn|$cards_first|$flooded|$cmedian|$cp99|$clargest|-
EOF2
figure "connection to a sleeping machine, by hand (fail, wake, retry): median" - "$connect_floor.00 s" "$hmedian s ($attempts attempts, med/max)" \
  "$(figure_ratio "$hmedian" "$connect_floor")" "p99 $hp99 s, largest $hlargest s ($hn runs)"
figure "nas.local by multicast DNS while it sleeps: resolved, largest" "≤ 1 s, every one" "awake, its own responder: $nwr_largest s" \
  "$nar_largest s ($nan of $names_runs)" - "median $nar_median s" "$(figure_held "$nar_largest <= 1 && $nan == $names_runs")"

# --- ARP answers under a flood -----------------------------------------
sleeper_start tg1 192.0.2.20 02:00:00:00:00:20 3600 22
grep -v '^limit' "$scratch/relay.conf" >"$scratch/flood.conf"
: >"$scratch/log"
start_relay "$scratch/flood.conf"
for _ in $(seq 200); do (($(asleep_lines) > 0)) && break; sleep 0.05; done
other python3 -c 'import os, socket, sys, time
sys.path.insert(0, sys.argv[1])
from frames import maybe_machines_netns
from standin_frames import arp, mac
if maybe_machines_netns():
    sys.exit("sends only in a network namespace that a test made")
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("in0", 0))
me = mac("02:00:00:00:00:66")
f = arp(1, b"\xff" * 6, me, me, "192.0.2.66", b"\0" * 6, "192.0.2.20")
end, n = time.monotonic() + 5, 0
while time.monotonic() < end and n < 2000000:
    s.send(f)
    n += 1
print(n)' "$root/tests/e2e/lib" >"$scratch/asked"
sleep 0.3
stop_relay
sleeper_stop
answered=$(grep -c ' answered 192.0.2.20 ' "$scratch/log" || true)
asked=$(cat "$scratch/asked")
echo
echo "== ARP answers for a sleeping machine under a flood of requests (5 s)"
echo "requests: $asked ($((asked / 5)) a second); answers: $answered ($(awk -v a="$answered" 'BEGIN { printf "%.1f", a / 5 }') a second; limit answer 20 600: 20 at once, 10 a second)"
goal "answers bounded by the limit" "$( ((answered <= 20 + 10 * 6)) && echo yes || echo no)"
figure "ARP answers under a flood of requests (5 s)" "≤ 80: 20 at once, 10 a second" "$asked requests" "$answered answers" - \
  "one run" "$( ((answered <= 20 + 10 * 6)) && echo yes || echo no)"

# --- ARP answers' time ------------------------------------------------
# asleep-after 1: the relay probes the sleeping machine each second.  A
# client asks for it five times a second for 30 s, and in turn for the
# relay's host's own address, which its kernel answers: the time from
# the request's send to the answer's arrival at the client's socket.
sleeper_start tg1 192.0.2.20 02:00:00:00:00:20 3600 22
: >"$scratch/log"
start_relay "$scratch/relay.conf"
for _ in $(seq 200); do (($(asleep_lines) > 0)) && break; sleep 0.05; done
cl python3 -c 'import socket, sys, time
sys.path.insert(0, sys.argv[1])
from frames import maybe_machines_netns
from standin_frames import arp, mac
if maybe_machines_netns():
    sys.exit("sends only in a network namespace that a test made")
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
s.bind(("cl0", 0x0806))
me = mac("02:00:00:00:00:30")
asked = {"relay": socket.inet_aton("192.0.2.20"), "kernel": socket.inet_aton("192.0.2.1")}
for k in range(300):
    who = "relay" if k % 2 == 0 else "kernel"
    f = arp(1, b"\xff" * 6, me, me, "192.0.2.30", b"\0" * 6, socket.inet_ntoa(asked[who]))
    s.settimeout(1.0)
    t0 = time.perf_counter_ns()
    s.send(f)
    took = None
    try:
        while took is None:
            r = s.recv(2048)
            if len(r) >= 42 and r[20:22] == b"\0\2" and r[28:32] == asked[who] and r[38:42] == socket.inet_aton("192.0.2.30"):
                took = (time.perf_counter_ns() - t0) / 1e6
    except socket.timeout:
        took = 1000.0
    print(who, "%.3f" % took)
    time.sleep(0.1)' "$root/tests/e2e/lib" >"$scratch/arp_times"
stop_relay
sleeper_stop
read -r an amedian ap99 alargest < <(awk '$1 == "relay" { print $2 }' "$scratch/arp_times" | percentiles)
read -r kn kmedian kp99 klargest < <(awk '$1 == "kernel" { print $2 }' "$scratch/arp_times" | percentiles)
echo
echo "== ARP answers' time, asleep-after 1, five requests a second (ms, request sent to answer in)"
printf '%-34s %6s %8s %8s %8s\n' "answered by" requests median p99 largest
printf '%-34s %6s %8s %8s %8s\n' "the relay, for the sleeping machine" "$an" "$amedian" "$ap99" "$alargest"
printf '%-34s %6s %8s %8s %8s\n' "the host's kernel, for its own" "$kn" "$kmedian" "$kp99" "$klargest"
# (Warned of, not failed: a millisecond on a loaded machine is noise.)
awk -v a="$ap99" -v k="$kp99" 'BEGIN { exit !(a > k + 1) }' &&
  echo "goal missed: the relay's p99 ARP answer more than 1 ms beyond the kernel's own" >&2
figure "ARP answer for a sleeping machine, asleep-after 1: 99th percentile" "≤ the kernel's own + 1 ms" \
  "$kp99 ms (the kernel, for its own address)" "$ap99 ms" "$(figure_ratio "$ap99" "$kp99")" \
  "median $amedian ms, largest $alargest ms ($an requests)" "$(figure_held "$ap99 <= $kp99 + 1")"

# --- CPU per frame, 100 sleeping machines, a busy link -----------------
netns_hold feed_ns_pid
ip link add feed0 type veth peer name feed1 netns /proc/$feed_ns_pid/ns/net
ip link set feed0 up
nsenter --net=/proc/$feed_ns_pid/ns/net ip link set feed1 up
sysctl -qw net.ipv6.conf.feed0.disable_ipv6=0
{
  echo "listen 192.0.2.1:9"
  echo "allow 192.0.2.0/24"
  for i in $(seq 100); do
    printf 'target 02:00:00:02:00:%02x interface feed0 stand-in 198.51.100.%d,2001:db8:2::%x ports 22 names m%d.local\n' \
      "$i" "$i" "$i" "$i"
  done
  echo "asleep-after 1"
  echo "limit answer 200 6000"
} >"$scratch/busy.conf"
chmod 644 "$scratch/busy.conf"
# (Time on a CPU in nanoseconds, as the scheduler counts it: a run
# takes a few tenths of a second, which clock ticks would cut in tens.)
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
# The reader on one core, the feed on another: where the scheduler puts
# the two together, each run's figure would say more of that than of
# the reader.
read -r core feed_core < <(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(c[-1], c[-2] if len(c) > 1 else c[-1])')
busy_run() {  # relay|floor: frames read and CPU nanoseconds a frame
  local pid before after got
  if [[ $1 == relay ]]; then
    : >"$scratch/log"
    start_relay "$scratch/busy.conf"
    pid=$relay_pid
    taskset -p -c "$core" "$pid" >/dev/null
    for _ in $(seq 200); do (($(grep -c ' asleep 198\.51\.100\.' "$scratch/log") == 100)) && break; sleep 0.05; done
    # A client asks for each: each answered, and so watched from then on
    # (a machine waking without a word would answer).  Five rounds, 1.2 s
    # apart, as a client's ARP asks again: a request that comes when the
    # relay has not probed the machine within the second waits for a
    # probe, and those come from a budget for all targets.
    nsenter --net=/proc/$feed_ns_pid/ns/net python3 -c 'import socket, sys
sys.path.insert(0, sys.argv[1])
from frames import maybe_machines_netns
from standin_frames import arp, mac
if maybe_machines_netns():
    sys.exit("sends only in a network namespace that a test made")
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("feed1", 0))
import time
me = mac("02:00:00:00:00:66")
for _ in range(5):
    for i in range(1, 101):
        s.send(arp(1, b"\xff" * 6, me, me, "192.0.2.66", b"\0" * 6, "198.51.100.%d" % i))
    time.sleep(1.2)' "$root/tests/e2e/lib"
    # (Counted by the machines' own status lines, SIGUSR1's: past a burst
    # the log tells answers ten lines a second, the rest on one line.)
    answered() {
      local from
      from=$(wc -l <"$scratch/log")
      kill -USR1 "$pid"
      for _ in $(seq 40); do
        (($(tail -n +"$((from + 1))" "$scratch/log" | grep -c ' status 198\.51\.100\.') >= 100)) && break
        sleep 0.05
      done
      tail -n +"$((from + 1))" "$scratch/log" | grep ' status 198\.51\.100\.' | grep -vc ', 0 answers,'
    }
    for _ in $(seq 20); do (($(answered) == 100)) && break; sleep 0.25; done
    answered >"$scratch/watched"
  else
    taskset -c "$core" "$bin/standin_floor" feed0 >"$scratch/floor.out" &
    pid=$!
    feed_pid=$pid
    sleep 0.3
  fi
  before=$(cpu_ns "$pid")
  # Neighbour discovery in the mix: 40,000 solicitations (20,000 a
  # second) for the machines' IPv6 addresses in turn, beside the feed,
  # all of them within the count.
  nsenter --net=/proc/$feed_ns_pid/ns/net env STANDIN_RATE=20000 taskset -c "$feed_core" python3 "$root/tests/e2e/lib/standin_frames.py" solicit \
    feed1 02:00:00:00:00:66 2001:db8:2::66 2001:db8:2::1-64 40000 &
  local chatter=$!
  # And a busy link's multicast DNS: queries and announcements of other
  # hosts' names, 300 a second over the same two seconds (600).
  nsenter --net=/proc/$feed_ns_pid/ns/net env STANDIN_RATE=300 taskset -c "$feed_core" python3 "$root/tests/e2e/lib/standin_frames.py" mdns \
    feed1 02:00:00:00:00:67 192.0.2.67 600 &
  local names=$!
  nsenter --net=/proc/$feed_ns_pid/ns/net taskset -c "$feed_core" "$bin/bench_traffic" send feed1 2000000 >/dev/null
  wait "$chatter" "$names"
  sleep 0.3
  after=$(cpu_ns "$pid")
  if [[ $1 == relay ]]; then
    kill -USR1 "$relay_pid"
    sleep 0.2
    got=$(grep ' counters ' "$scratch/log" | tail -1 | awk '{ for (i = 3; i < NF; i += 2) if ($i == "heard") print $(i + 1) }')
    grep -c ' asleep 198\.51\.100\.' "$scratch/log" >"$scratch/asleep"
    stop_relay
  else
    kill -TERM "$pid"
    wait "$pid" || true
    feed_pid=
    got=$(cat "$scratch/floor.out")
  fi
  awk -v g="$got" -v t=$((after - before)) 'BEGIN { printf "%d %.1f\n", g, t / g }'
}
# The lowest of five: what the work itself costs (the machine's other
# work only adds to a run, never takes away).
lowest() { sort -n -k2 | sed -n 1p; }
# The two in turn, so that the machine's drift over the runs weighs on
# both alike.
: >"$scratch/busy.relay"
: >"$scratch/busy.floor"
for _ in 1 2 3 4 5; do
  busy_run relay >>"$scratch/busy.relay"
  busy_run floor >>"$scratch/busy.floor"
done
relay_busy=$(lowest <"$scratch/busy.relay")
floor_busy=$(lowest <"$scratch/busy.floor")
read -r relay_read relay_ns <<<"$relay_busy"
read -r floor_read floor_ns <<<"$floor_busy"
ratio=$(awk -v a="$relay_ns" -v b="$floor_ns" 'BEGIN { printf "%.2f", a / b }')
echo
echo "== Standing in for 100 sleeping machines, each answered for and so probed each second, 2,000,000 broadcast frames, 40,000 neighbour solicitations and 600 multicast DNS queries and announcements on the link (the lowest of five)"
printf '%-28s %14s %16s %12s\n' program "frames read" "CPU per frame" "vs the floor"
printf '%-28s %14s %13s ns %11sx\n' relay "$relay_read" "$relay_ns" "$ratio"
printf '%-28s %14s %13s ns %11sx\n' bench/standin_floor.cpp "$floor_read" "$floor_ns" "1.00"
goal "all 100 taken for asleep (the last run: $(cat "$scratch/asleep"))" "$( (($(cat "$scratch/asleep") == 100)) && echo yes || echo no)"
goal "all 100 answered for (the last run: $(cat "$scratch/watched"))" \
  "$( (($(cat "$scratch/watched") == 100)) && echo yes || echo no)"
goal "CPU per frame within 1.5x of the floor" "$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5) ? "yes" : "no" }')"
figure "standing in for 100 machines on a busy link: CPU per frame, the lowest of five" "≤ 1.5x the floor" \
  "$floor_ns ns" "$relay_ns ns" "${ratio}x" "$(figure_spread '%.1f ns' $(awk '{ print $2 }' "$scratch/busy.relay")) (5 runs)" \
  "$(figure_held "$ratio <= 1.5")"

# --- Probes under a sweep of ARP requests ------------------------------
# Ten ARP requests a second for ten seconds, cycling through the 100
# sleeping machines' addresses (asleep-after 60: each probed on its own
# once a minute).  Each request for a machine not probed within the
# second draws a probe, each answer a minute of probes each second: all
# of those from one budget, twenty at once and ten a second (before
# 1.9.0 such a sweep drew 25 times its requests, for a minute after it).
# The probes a second from the counters, over the sweep and the ten
# seconds after it.
sed 's/^asleep-after 1$/asleep-after 60/' "$scratch/busy.conf" >"$scratch/sweep.conf"
: >"$scratch/log"
start_relay "$scratch/sweep.conf"
for _ in $(seq 200); do (($(grep -c ' asleep 198\.51\.100\.' "$scratch/log") == 100)) && break; sleep 0.05; done
probed() {  # the counters' probes, asked for now
  local n
  n=$(grep -c ' counters ' "$scratch/log")
  kill -USR1 "$relay_pid"
  for _ in $(seq 100); do (($(grep -c ' counters ' "$scratch/log") > n)) && break; sleep 0.02; done
  grep ' counters ' "$scratch/log" | tail -1 | awk '{ for (i = 3; i < NF; i += 2) if ($i == "probed") print $(i + 1) }'
}
p0=$(probed)
t0=$(date +%s.%N)
nsenter --net=/proc/$feed_ns_pid/ns/net env STANDIN_RATE=10 \
  python3 "$root/tests/e2e/lib/standin_frames.py" arp feed1 02:00:00:00:00:66 192.0.2.66 198.51.100.1-100 100
p1=$(probed)
t1=$(date +%s.%N)
sleep 10
p2=$(probed)
t2=$(date +%s.%N)
stop_relay
sweep_rate=$(awk -v a="$p0" -v b="$p1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.1f", (b - a) / (e - s) }')
after_rate=$(awk -v a="$p1" -v b="$p2" -v s="$t1" -v e="$t2" 'BEGIN { printf "%.1f", (b - a) / (e - s) }')
echo
echo "== Probes while ARP requests sweep 100 sleeping machines' addresses (10 a second, 10 s)"
echo "probes a second: $sweep_rate during the sweep, $after_rate in the ten seconds after (budget: 20 at once, 10 a second)"
goal "probes within their budget" \
  "$(awk -v n="$((p2 - p0))" -v s="$t0" -v e="$t2" 'BEGIN { print (n <= 20 + 10 * (e - s) + 1) ? "yes" : "no" }')"
figure "probes while ARP requests sweep 100 sleeping machines (10 a second, 10 s)" "20 at once, 10 a second" - \
  "$sweep_rate a second" - "$after_rate a second in the 10 s after" \
  "$(awk -v n="$((p2 - p0))" -v s="$t0" -v e="$t2" 'BEGIN { print (n <= 20 + 10 * (e - s) + 1) ? "yes" : "no" }')"
exit "$failed"
