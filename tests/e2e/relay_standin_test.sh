#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wake on demand end to end, on one segment: a bridge (br0) in a
# namespace of its own joins the relay's host (here: lan0, 192.0.2.1),
# a sleeping machine (tests/e2e/lib/sleeper.sh: 192.0.2.20, silent until a
# wake-up reaches it, up three seconds later), a client (192.0.2.30 and
# 192.0.2.200) and another host that writes raw frames (02:00:00:00:00:66).
# Exact log lines, the client's connection and its time, and the frames
# that cross the relay's port of the bridge: awake and asleep, a
# client's first attempt, a stale cache, a flood of refused attempts, a
# machine that wakes without a word.  (Its routed clients are
# tests/e2e/relay_standin_routed_test.sh's; what it must not be fooled by,
# its restarts, reloads, files and interfaces that change are
# tests/e2e/relay_standin_life_test.sh's: the three run side by side.)
#   tests/e2e/relay_standin_test.sh RELAY LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= wire_pid= wire_n=0
trap 'for p in $relay_pid $wire_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"
source "$here/lib/sleeper.sh"
source "$here/lib/standin_net.sh"
source "$here/lib/standin_rows.sh"

for tool in tcpdump python3; do
  command -v "$tool" >/dev/null || { skip "wake on demand" "no $tool"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done

standin_net_start

target=02:00:00:00:00:20
own=5a:77:00:00:00:01
standin_policy

expect_eq "--check: the stand-in rules as read, no listen address needed" "allow 192.0.2.0/25
allow 198.51.100.0/24
target 02:00:00:00:00:20 interface lan0 form udp stand-in 192.0.2.20 ports 22,445
limit source 10 30
limit target 10 30
limit global 50 600
limit key 10 30
limit password 5 6
source-prefix6 64
window 30
limit answer 5 60
asleep-after 2|0" "$("$relay" -f "$scratch/relay.conf" --check 2>&1)|$?"

# Addresses the relay cannot stand in for, refused by --check and the
# start alike, with the line.
while IFS='|' read -r name address want; do
  sed "s/stand-in 192.0.2.20/stand-in $address/" "$scratch/relay.conf" >"$scratch/bad.conf"
  for how in --check start; do
    if [[ $how == --check ]]; then r=$("$relay" -f "$scratch/bad.conf" --check 2>&1 >/dev/null); else
      r=$(timeout 5 "$relay" -f "$scratch/bad.conf" 2>&1 >/dev/null); fi
    expect_eq "refused, $how: $name" "tambrisk-wol-relay: $scratch/bad.conf:4: stand-in $address $want|2" "$r|$?"
  done
done <<'EOF2'
this host's own address|192.0.2.1|is this host's own address: this host answers for it already
its network's own address|192.0.2.0|is its network's own address on that interface, not a host's
its network's broadcast address|192.0.2.255|is its network's broadcast address on that interface, not a host's
EOF2

# A host that forwards IPv4 is told the neighbour entry that routed
# clients need, and once it holds it, told nothing.
sysctl -qw net.ipv4.ip_forward=1
expect_eq "--check on a forwarding host: the command it needs" \
  "tambrisk-wol-relay: $scratch/relay.conf:4: warning: this host forwards IPv4: a routed client's connection to 192.0.2.20 gets \"No route to host\" while it sleeps, unless the host holds its neighbour entry: ip neigh replace 192.0.2.20 lladdr 02:00:00:00:00:20 dev lan0 nud permanent|0" \
  "$("$relay" -f "$scratch/relay.conf" --check 2>&1 >/dev/null)|$?"
# (An entry the kernel learnt, reachable for now, fails when the machine
# sleeps: only a permanent one holds.)
ip neigh replace 192.0.2.20 lladdr 02:00:00:00:00:20 dev lan0 nud reachable
expect_eq "--check on a forwarding host with a learnt entry, not permanent: the warning all the same" "yes|0" \
  "$("$relay" -f "$scratch/relay.conf" --check 2>&1 >/dev/null | grep -q 'unless the host holds its neighbour entry' && echo yes)|$?"
ip neigh replace 192.0.2.20 lladdr 02:00:00:00:00:20 dev lan0 nud permanent
expect_eq "--check on a forwarding host with the entry: no warning" "|0" \
  "$("$relay" -f "$scratch/relay.conf" --check 2>&1 >/dev/null)|$?"
ip neigh del 192.0.2.20 dev lan0
sysctl -qw net.ipv4.ip_forward=0


# --- Awake: probed after two seconds of silence, never answered for ---
: >"$scratch/log"
peer ip link set tg1 address "$target"
sleeper_awake tg1 192.0.2.20 22
wire_start
start_relay
sleep 4.6
r=$(connect 192.0.2.30 22 5)
wire_stop
expect_eq "awake: its probes answered, the client reaches it, not one ARP answer from the relay" \
  "connected|0|yes|" "${r% *}|$(answers)|$( (($(probes) >= 2)) && echo yes)|$(lines | grep -v '^$')"
# (Started by hand, without --state, where this machine has no runtime
# directory for the service: said once.)
[[ -e /run/tambrisk-wol ]] || expect_eq "started without a state file or the service's directory: said once" \
  "tambrisk-wol-relay: note: there is no /run/tambrisk-wol (the service's runtime directory): this relay keeps no state, and tambrisk-wol-relay --status will not see it; give it --state FILE to read with --status --state FILE" \
  "$(grep 'note: there is no' "$scratch/log")"

# --- Asleep: the relay stands in; a connection succeeds first time ----
sleep_again
expect_eq "asleep: silent and three probes unanswered, then standing in" \
  "asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own" "$(lines)"
run_connect() {  # NAME [all]: the client's first attempt succeeds in the wake delay and one retransmission
  local from r t0
  from=$(mark)
  wire_start
  t0=$(date +%s.%N)
  r=$(connect 192.0.2.30 22 20)
  # (all: the wire watched past the hand-back's last repeat, two seconds
  # apart from the hand-back, which came before the connection did.)
  [[ ${2-} == all ]] && sleep $((kAnnouncements * 2 - 1))
  wire_stop
  first_try "$1" "$r" "$t0"
  # (The answer and the wake-up in either order: the client may take the
  # stand-in's card from its announcement while its ARP request waits
  # for the relay's probe.)
  expect_eq "$1: the log" "answered 192.0.2.20 02:00:00:00:00:20 lan0 as $own to 192.0.2.30 02:00:00:00:00:30
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 192.0.2.30
woken 192.0.2.30 02:00:00:00:00:20 lan0 in lan0 port 22" "$(lines $((from + 1)) | no_port | LC_ALL=C sort)"
  # (The hand-back is sent three times, two seconds apart, while the
  # machine speaks: all three where the wire was watched past the last,
  # else the first, and the second or not.)
  if [[ ${2-} == all ]]; then
    expect_eq "$1: on the wire, one answer, one wake-up, the hand-back three times" "1 1 $kAnnouncements" \
      "$(answers) $(wakeups) $(handbacks)"
  else
    expect_eq "$1: on the wire, one answer, one wake-up, a hand-back" "1 1 yes" \
      "$(answers) $(wakeups) $(within "$(handbacks)" 1 "$kAnnouncements" && echo yes)"
  fi
}
run_connect "a listed port" all

# --- A client that spoke with the machine before it slept --------------
# Its cache still holds the machine's card (STALE, as Linux keeps it for
# good in a small table): its SYNs would go to the sleeping card, unheard.
# Standing in announces the stand-in's card, so the cache moves, and its
# first SYN wakes the machine.
cl ip neigh replace 192.0.2.20 lladdr "$target" dev cl0 nud stale
wire_start
sleep_again keep
sleep 0.2
wire_stop
expect_eq "standing in: announced, the client's stale cache moved to the stand-in" "yes|$own" \
  "$(within "$(announcements)" 1 "$kAnnouncements" && echo yes)|$(cl ip neigh show 192.0.2.20 dev cl0 | awk '{ print $3 }')"
from=$(mark)
t0=$(date +%s.%N)
r=$(connect 192.0.2.30 22 30)
first_try "a client whose cache held the sleeping card" "$r" "$t0"
expect_eq "a client whose cache held the sleeping card: the log" "woken 192.0.2.30 02:00:00:00:00:20 lan0 in lan0 port 22
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 192.0.2.30" "$(lines $((from + 1)) | grep -v '^answered' | no_port)"
sysctl -qw net.ipv4.ip_forward=1
sleep_again
run_connect "the relay's host forwards IP"

# --- A flood of refused attempts spends none of the client's answers ----
# A host beyond a router on the segment (the router's card, a source no
# rule lets wake the machine) makes 100 connection attempts a second to
# its listed port: each may draw a reset, from a budget of their own and
# that source's share of it.  A client on the segment still has its ARP
# answered, and connects at first try (before 1.9.0: "No route to host",
# the one bucket emptied by the resets).
sleep_again
# (Past the stand-in's announcements, four seconds: the client's card
# must come from an answer to its own request, not from an announcement.)
sleep 4.5
other env STANDIN_RATE=100 python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 203.0.113.9 192.0.2.20 22 900 &
flooder=$!
sleep 1
wire_start
t0=$(date +%s.%N)
r=$(connect 192.0.2.30 22 20)
first_try "a client while a refused source makes 100 attempts a second" "$r" "$t0"
wait "$flooder"
wire_stop
# (Its ARP request answered by the relay, on the wire: the card it
# connected to came from that answer.  The log's lines may be folded into
# its summaries while the flood's refusals are told.)
expect_eq "a client while a refused source floods: its ARP request answered" "yes" \
  "$( (($(grep -c "^$own > 02:00:00:00:00:30, .*Reply 192.0.2.20 is-at $own" "$scratch/wire") >= 1)) && echo yes)"

# (Clients this host routes have rows of their own, in
# tests/e2e/relay_standin_routed_test.sh, which runs beside this script.
# Forwarding off again and a relay started afresh, as those rows left it.)
sysctl -qw net.ipv4.ip_forward=0
stop_relay
start_relay

# --- A machine that wakes without a word (static addressing) ------------
# It answers ARP and announces nothing: the relay, probing each second
# after the wake-up, hands back within 1.5 s of its first answer.
SLEEPER_SILENT=1 sleep_again
from=$(mark)
r=$(connect 192.0.2.30 22 20)
wait_line 'handed-back' 5 "$((from + 1))"
back=$(lines $((from + 1)) >/dev/null; tail -n +"$((from + 1))" "$scratch/log" | awk '/ handed-back / { print $1; exit }')
expect_eq "a silent machine: connected, handed back within 1.5 s of its first answer" "connected|yes" \
  "${r% *}|$(awk -v b="$(date -d "$back" +%s.%N 2>/dev/null || echo 0)" -v up="$(sleeper_up_at)" \
    'BEGIN { print (b - up <= 1.5) ? "yes" : "no: " b - up " s after it was up" }')"

# --- It wakes by itself without a word: handed back within the second --
# (A relay that probes only every 30 s, so that no regular probe finds
# the machine first.)  Stood in for; more than a second later the
# machine wakes silently and a client asks for it at once.  Nothing was
# heard from its card since its last probe went unanswered, so the relay
# answers at once (a client is not kept waiting for a probe, which cost
# a SYN retry); the answer draws a probe within the second, the machine
# answers it, and the relay hands back, saying it woke by itself.
stop_relay
sed 's/^asleep-after 2$/asleep-after 30/' "$scratch/relay.conf" >"$scratch/slow.conf"
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
cl ip neigh flush dev cl0
from=$(mark)
"$relay" -f "$scratch/slow.conf" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
wait_line ' asleep ' 10 "$((from + 1))"
sleep 1.5
wire_start
from=$(mark)
SLEEPER_SILENT=1 sleeper_wake tg1
cl python3 "$here/lib/standin_frames.py" arp cl0 02:00:00:00:00:30 192.0.2.30 192.0.2.20
wait_line 'handed-back' 3 "$((from + 1))"
wire_stop
stamp() { tail -n +"$((from + 1))" "$scratch/log" | awk -v e="$1" '$2 == e { print $1; exit }'; }
expect_eq "a machine that woke without a word: answered at once, handed back within 1.5 s by the probe the answer drew" \
  "1|answered 192.0.2.20 02:00:00:00:00:20 lan0 as $own to 192.0.2.30 02:00:00:00:00:30
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 awake by itself|yes" \
  "$(answers)|$(lines $((from + 1)))|$(awk -v a="$(date -d "$(stamp answered)" +%s.%N)" \
    -v b="$(date -d "$(stamp handed-back)" +%s.%N)" 'BEGIN { print (b - a <= 1.5) ? "yes" : "no: " b - a " s" }')"
stop_relay

echo "$passed passed, $failed failed"
((failed == 0))
