#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wake on demand against a hostile host on the segment of
# tests/e2e/lib/standin_net.sh: while the machine (tests/e2e/lib/sleeper.sh, 192.0.2.20)
# sleeps, another host (in0) floods ARP requests for it from ever new
# cards, a thousand and ten thousand a second (bounded: 100,000 frames,
# 20 s).  A genuine client (192.0.2.30) still has each of its requests
# answered, its name query too, and its first connection attempt wakes
# the machine.  The same with neighbour solicitations for its IPv6
# address (2001:db8::20): the client's own are answered, and its first
# connection over IPv6 wakes it.  Runs beside tests/e2e/relay_standin_test.sh.
#   tests/e2e/relay_standin_hostile_test.sh RELAY LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= wire_pid= flood_pid=
trap 'for p in $relay_pid $wire_pid $flood_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"
source "$here/lib/sleeper.sh"
source "$here/lib/standin_net.sh"
source "$here/lib/standin_rows.sh"

# (Debian's python3-zeroconf, the system python's, writes the name queries.)
for tool in tcpdump python3 /usr/bin/python3; do
  command -v "$tool" >/dev/null || { skip "wake on demand, a hostile host" "no $tool"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done
/usr/bin/python3 -c 'import zeroconf' 2>/dev/null || { skip "wake on demand, a hostile host" "no python3-zeroconf"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }

standin_net_start
sysctl -qw net.ipv6.conf.lan0.disable_ipv6=0
cl sysctl -qw net.ipv6.conf.cl0.disable_ipv6=0
cl sysctl -qw net.ipv6.conf.cl0.accept_ra=0
other sysctl -qw net.ipv6.conf.in0.disable_ipv6=0
ip addr add 2001:db8::1/64 dev lan0 nodad
cl ip addr add 2001:db8::30/64 dev cl0 nodad
# (The machine takes its IPv6 address as it wakes.)
export SLEEPER_V6=2001:db8::20
target=02:00:00:00:00:20
own=5a:77:00:00:00:01
standin_policy
# (Its name written, and the answers' rate the default: twenty at once,
# ten a second for each card.)
sed -i "s#^target .*#& names nas.local#; s#stand-in 192.0.2.20 #stand-in 192.0.2.20,2001:db8::20 #; s#^target .*#& wake-from 192.0.2.0/24 wake-from 2001:db8::/64#; /^limit answer /d" "$scratch/relay.conf"
# (The client asks again only three seconds after a request of its own
# goes unanswered: an entry it holds sooner came from the answer to its
# first.)
cl sysctl -qw net.ipv4.neigh.cl0.retrans_time_ms=3000
cl sysctl -qw net.ipv6.neigh.cl0.retrans_time_ms=3000
# Seconds from the client's first ARP request to its entry for the
# machine holding the stand-in's card ("failed": none within 2.5 s).
resolve_try() {
  cl python3 -c 'import socket, subprocess, sys, time
subprocess.run(["ip", "neigh", "del", "192.0.2.20", "dev", "cl0"], stderr=subprocess.DEVNULL)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.0.2.30", 0))
t = time.monotonic()
s.sendto(b"?", ("192.0.2.20", 7))
while time.monotonic() - t < 2.5:
    entry = subprocess.run(["ip", "-o", "neigh", "show", "192.0.2.20", "dev", "cl0"], capture_output=True, text=True).stdout
    if "lladdr " + sys.argv[1] in entry:
        print("%.2f" % (time.monotonic() - t))
        sys.exit()
    time.sleep(0.01)
print("failed")' "$own"
}
# The hostile host's flood at $rate frames a second, in the background:
# nsenter itself, not a function's subshell, so that $flood_pid is the
# sender and killing it ends the flood.
flood() {
  nsenter --net=/proc/$standin_other_pid/ns/net env STANDIN_RATE=$rate python3 "$here/lib/standin_frames.py" "$@" &
  flood_pid=$!
}
# The same for its IPv6 address: the client's first solicitation.
resolve6_try() {
  cl python3 -c 'import socket, subprocess, sys, time
subprocess.run(["ip", "-6", "neigh", "del", "2001:db8::20", "dev", "cl0"], stderr=subprocess.DEVNULL)
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.bind(("2001:db8::30", 0))
t = time.monotonic()
s.sendto(b"?", ("2001:db8::20", 7))
while time.monotonic() - t < 2.5:
    entry = subprocess.run(["ip", "-6", "-o", "neigh", "show", "2001:db8::20", "dev", "cl0"], capture_output=True, text=True).stdout
    if "lladdr " + sys.argv[1] in entry:
        print("%.2f" % (time.monotonic() - t))
        sys.exit()
    time.sleep(0.01)
print("failed")' "$own"
}

: >"$scratch/log"
peer ip link set tg1 address "$target"
start_relay
for rate in 1000 10000; do
  sleep_again
  # (Past the stand-in's announcements: the client's entry must come from
  # its own request's answer.)
  sleep 4.5
  from=$(mark)
  flood arp in0 random 192.0.2.66 192.0.2.20 $((rate * 15))
  sleep 1
  tries=() names=()
  for _ in 1 2 3 4 5 6; do
    tries+=("$(resolve_try)")
    names+=("$(cl /usr/bin/python3 "$here/lib/mdns_client.py" query 192.0.2.30 nas.local 255 0 | grep -c '^from 192.0.2.20:5353 ')")
  done
  answered=0
  for t in "${tries[@]}"; do [[ $t != failed ]] && ((answered += 1)); done
  expect_eq "a flood of $rate ARP requests a second from ever new cards: the client's six requests answered, its six name queries too" \
    "6 of 6|1 1 1 1 1 1" "$answered of 6|${names[*]}"
  cl ip neigh flush dev cl0
  t0=$(date +%s.%N)
  r=$(connect 192.0.2.30 22 20)
  first_try "a flood of $rate ARP requests a second from ever new cards: the client" "$r" "$t0"
  kill "$flood_pid" 2>/dev/null
  wait "$flood_pid" 2>/dev/null
  flood_pid=
done
# The same with neighbour solicitations for its IPv6 address, each from
# a card of its own: the client's six answered, and its first connection
# over IPv6 wakes the machine.
for rate in 1000 10000; do
  sleep_again
  sleep 4.5
  flood solicit in0 random 2001:db8::66 2001:db8::20 $((rate * 15))
  sleep 1
  tries=()
  for _ in 1 2 3 4 5 6; do
    tries+=("$(resolve6_try)")
  done
  answered=0
  for t in "${tries[@]}"; do [[ $t != failed ]] && ((answered += 1)); done
  expect_eq "a flood of $rate solicitations a second from ever new cards: the client's six answered" \
    "6 of 6" "$answered of 6"
  cl ip -6 neigh flush dev cl0
  t0=$(date +%s.%N)
  r=$(cl python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET6)
s.bind(("2001:db8::30", 0))
s.settimeout(20)
t = time.monotonic()
try:
    s.connect(("2001:db8::20", 22))
    r = "connected"
except OSError as e:
    r = str(e)
print("%s %.2f" % (r, time.monotonic() - t))')
  first_try "a flood of $rate solicitations a second from ever new cards: the client over IPv6" "$r" "$t0"
  kill "$flood_pid" 2>/dev/null
  wait "$flood_pid" 2>/dev/null
  flood_pid=
done

# The flood's answers past ten lines a second are counted on one line in
# ten seconds, not told one by one.
wait_line ' answered [0-9]* more requests, not told one by one$' 11 "$((from + 1))"
expect_eq "the flood's answers: counted on a line, not told one by one" "yes" \
  "$( (($(tail -n +"$((from + 1))" "$scratch/log" | grep -c ' answered 192.0.2.20 ') <= 20 + 10 * (SECONDS - 0))) &&
      tail -n +"$((from + 1))" "$scratch/log" | grep -q ' answered [0-9]* more requests, not told one by one$' && echo yes)"
stop_relay

echo "$passed passed, $failed failed"
((failed == 0))
