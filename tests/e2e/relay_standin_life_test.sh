#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wake on demand's stand-in over its life, on the segment of
# tests/e2e/lib/standin_net.sh (the sleeping machine, tests/e2e/lib/sleeper.sh,
# 192.0.2.20; a client; another host writing raw frames): the frames it
# must not take for a client's, a poisoner, what does not wake the
# machine, the machine waking by itself, another host claiming the
# address, a restart and a reload while it sleeps, a flood, the waker
# through it, a reload that adds the first stand-in, --status, --json
# and --metrics, and interfaces that swap names.  Exact log lines and
# the frames that cross the relay's port of the bridge.  Runs beside
# tests/e2e/relay_standin_test.sh.
#   tests/e2e/relay_standin_life_test.sh RELAY LISTENER UP
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2") up=$(realpath "$3")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= wire_pid= wire_n=0 swap_pid=
trap 'for p in $relay_pid $wire_pid $swap_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"
source "$here/lib/sleeper.sh"
source "$here/lib/standin_net.sh"
source "$here/lib/standin_rows.sh"

for tool in tcpdump python3; do
  command -v "$tool" >/dev/null || { skip "wake on demand over its life" "no $tool"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done

standin_net_start
target=02:00:00:00:00:20
own=5a:77:00:00:00:01
standin_policy

: >"$scratch/log"
peer ip link set tg1 address "$target"
start_relay

# --- Frames the relay must not take for a client's -----------------------
sleep_again
wire_start
from=$(mark)
other python3 "$here/lib/standin_frames.py" arp in0 02:00:00:00:00:66 192.0.2.66 192.0.2.20 1 7
sleep 0.5
wire_stop
expect_eq "a VLAN-tagged ARP request (no stand-in target is on a VLAN): not answered" "0|" \
  "$(answers)|$(lines $((from + 1)))"
from=$(mark)
other python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 192.0.2.50 192.0.2.20 22 1 long
wait_line 'woken' 3 "$((from + 1))"
expect_eq "a SYN of 200 octets: wakes it as any SYN does" "woken 192.0.2.50 02:00:00:00:00:20 lan0 in lan0 port 22" \
  "$(lines $((from + 1)) | grep -v '^handed-back' | no_port)"
wait_line 'handed-back' 8 "$((from + 1))"
# (IPv4 options the machine's kernel takes are as none: a timestamp.)
sleep_again
from=$(mark)
other python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 192.0.2.50 192.0.2.20 22 1 timestamp
wait_line 'woken' 3 "$((from + 1))"
expect_eq "a SYN with a timestamp option: wakes it as any SYN does" \
  "woken 192.0.2.50 02:00:00:00:00:20 lan0 in lan0 port 22" \
  "$(lines $((from + 1)) | grep -v '^handed-back' | no_port)"
wait_line 'handed-back' 8 "$((from + 1))"

# --- A poisoner sends from the stand-in's address ------------------------
# The machine is awake; another host sends frames from 5a:77:… so that
# the switch learns that address on its port.  The probes leave from the
# interface's own address, which it cannot draw: the machine's answers
# keep it awake, and the frames are logged as a conflict, once.
from=$(mark)
# (Its first frame a datagram to every host: read no further than its
# card, which is enough.)
other python3 "$here/lib/standin_frames.py" datagram in0 "$own" 192.0.2.66 5000
wait_line 'conflict' 3 "$((from + 1))"
expect_eq "a poisoner's broadcast datagram: the conflict said at once" \
  "conflict 192.0.2.20 02:00:00:00:00:20 lan0 by $own" "$(lines $((from + 1)))"
for _ in $(seq 12); do
  other python3 "$here/lib/standin_frames.py" arp in0 "$own" 192.0.2.66 192.0.2.99
  sleep 0.5
done
wire_start
cl python3 "$here/lib/standin_frames.py" arp cl0 02:00:00:00:00:30 192.0.2.30 192.0.2.20
wire_stop
expect_eq "a poisoner: one conflict line, never taken for asleep, no answer for the machine" \
  "conflict 192.0.2.20 02:00:00:00:00:20 lan0 by $own|0" "$(lines $((from + 1)))|$(answers)"

# --- What does not wake it ---------------------------------------------
# A connection attempt that may not wake it is refused with a reset, as
# a closed port refuses it: the client fails at once (without the relay
# it would fail in about 3 s, its ARP unanswered), and one line tells it.
sleep_again
wire_start
from=$(mark)
while IFS='|' read -r name command want said; do
  before=$(mark)
  r=$(eval "$command")
  sleep 0.5
  [[ $r == *" "* ]] && { within "${r##* }" 0 3.5 && r="${r% *} within 3.5 s" || r="$r: not within 3.5 s"; }
  expect_eq "no wake-up: $name" "$want|$said" "$r|$(lines $((before + 1)) | grep -v '^answered' | no_port)"
done <<'EOF2'
an unlisted port|connect 192.0.2.30 80 8|[Errno 111] Connection refused within 3.5 s|unlisted-port 192.0.2.30 02:00:00:00:00:20 lan0 in lan0 port 80
a source outside the allow rules|connect 192.0.2.200 22 8|[Errno 111] Connection refused within 3.5 s|denied-source 192.0.2.200 02:00:00:00:00:20 lan0 in lan0 port 22
a UDP datagram to a listed port|cl python3 -c 'import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"x", ("192.0.2.20", 22))'||
a ping|cl python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP); s.sendto(bytes.fromhex("0800f7fe00000001"), ("192.0.2.20", 0))'||
a SYN with ACK set, from an allowed source|other python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 192.0.2.50 192.0.2.20 22 1 ack||
a SYN's octets in a later fragment|other python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 192.0.2.50 192.0.2.20 22 1 fragment||
a source-routed SYN (the machine's kernel drops it), from an allowed source|other python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 192.0.2.50 192.0.2.20 22 1 source-route||
a source-routed SYN to an unlisted port: no reset either|other python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 192.0.2.50 192.0.2.20 80 1 source-route||
a SYN whose IPv4 option runs past its header, from an allowed source|other python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 192.0.2.50 192.0.2.20 22 1 bad-option||
EOF2
sleep 1
wire_stop
expect_eq "no wake-up: none on the wire, the machine still asleep" "0 no" \
  "$(wakeups) $([[ -e $scratch/awake ]] && echo woke || echo no)"
expect_eq "no wake-up: nothing at all to the host that forged them" "0" "$(grep -c " > 02:00:00:00:00:66," "$scratch/wire")"
expect_eq "no wake-up: the two refused attempts' resets on the wire, from the stand-in, as the machine's" \
  "$own > 02:00:00:00:00:30, ethertype IPv4 (0x0800), length 60: 192.0.2.20.80 > 192.0.2.30.PORT: Flags [R.], seq 0, ack N, win 0, length 0
$own > 02:00:00:00:00:30, ethertype IPv4 (0x0800), length 60: 192.0.2.20.22 > 192.0.2.200.PORT: Flags [R.], seq 0, ack N, win 0, length 0" \
  "$(grep 'Flags \[R' "$scratch/wire" | sed -E 's/(192\.0\.2\.[0-9]+)\.[0-9]+: Flags/\1.PORT: Flags/; s/ack [0-9]+/ack N/')"

# --- Its first frame a datagram to every host: handed back --------------
# (Most of a busy link is datagrams to a group that are no name query:
# the relay reads them no further than the card they come from, and the
# machine's own still says it is awake.)  Then asleep again, the
# client's cache kept for the rows below.
from=$(mark)
peer python3 "$here/lib/standin_frames.py" datagram tg1 "$target" 192.0.2.20 5000
wait_line 'handed-back' 3 "$((from + 1))"
expect_eq "a broadcast datagram from the machine's own card: handed back at once" \
  "handed-back 192.0.2.20 02:00:00:00:00:20 lan0 awake by itself" "$(lines $((from + 1)))"
sleep_again keep

# --- It wakes by itself: the relay hands back at its first frame -------
# (The client's cache holds the stand-in's address from the rows above.)
wire_start
from=$(mark)
cache_before=$(cl ip neigh show 192.0.2.20 | awk '{ print $5 }')
sleeper_wake tg1 22
wait_line 'handed-back' 3 "$((from + 1))"
cache_after=$(cl ip neigh show 192.0.2.20 | awk '{ print $5 }')
r=$(connect 192.0.2.30 22 3)
cl python3 "$here/lib/standin_frames.py" arp cl0 02:00:00:00:00:30 192.0.2.30 192.0.2.20 3
wire_stop
expect_eq "woken by hand: handed back at its first frame, nothing more, awake by itself" \
  "handed-back 192.0.2.20 02:00:00:00:00:20 lan0 awake by itself" "$(lines $((from + 1)))"
expect_eq "woken by hand: the client's cache moves from the stand-in to the machine" \
  "$own -> $target" "$cache_before -> $cache_after"
if [[ ${r% *} == connected ]] && within "${r#* }" 0 0.5; then
  ok "woken by hand: the client's next attempt reaches the machine at once (${r#* } s)"
else
  bad "woken by hand: the client's next attempt reaches the machine at once" "$r"
fi
expect_eq "woken by hand: on the wire, the hand-back and no answer after it" "yes 0" \
  "$(within "$(handbacks)" 1 "$kAnnouncements" && echo yes) $(answers)"


# --- Another host claims the address: the relay steps aside ------------
claim_row() {  # NAME COMMAND: the claim, the conflict, then a reload
  sleep_again
  local from
  from=$(mark)
  eval "$2"
  wait_line ' conflict ' 5 "$((from + 1))"
  wire_start
  cl python3 "$here/lib/standin_frames.py" arp cl0 02:00:00:00:00:30 192.0.2.30 192.0.2.20 3
  wire_stop
  expect_eq "$1: logged, and no answer for the address after it" \
    "conflict 192.0.2.20 02:00:00:00:00:20 lan0 by 02:00:00:00:00:66|0" "$(lines $((from + 1)) | grep -v '^answered')|$(answers)"
}
claim_row "a gratuitous ARP from another card" \
  'other python3 "$here/lib/standin_frames.py" arp in0 02:00:00:00:00:66 192.0.2.20 192.0.2.20'
from=$(mark)
kill -HUP "$relay_pid"
asleep "$(($(grep -c ' asleep 192.0.2.20 ' "$scratch/log") + 1))"
expect_eq "a conflict: a reload forgets it, and the address is learnt again" \
  "asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own" "$(lines $((from + 1)))"
# One forged claim from a card never heard again: the relay stands aside,
# asks again once the claimant has been quiet for ten seconds, and stands
# in again (three probes half a second apart), with no reload.  Bounded
# by the relay's own stamps: from 10 s to 10 s, the probes and a second.
from=$(mark)
other python3 "$here/lib/standin_frames.py" arp in0 02:00:00:00:00:66 192.0.2.20 192.0.2.20
wait_line ' conflict ' 5 "$((from + 1))"
asleep "$(($(grep -c ' asleep 192.0.2.20 ' "$scratch/log") + 1))"
stamp() { date -d "$(tail -n +"$((from + 1))" "$scratch/log" | awk -v w=" $1 " 'index($0, w) { print $1; exit }')" +%s.%N; }
expect_eq "one forged claim: a conflict, then stood in for again by itself within 10-12.5 s" \
  "conflict 192.0.2.20 02:00:00:00:00:20 lan0 by 02:00:00:00:00:66
asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own|yes" \
  "$(lines $((from + 1)))|$(within "$(awk -v c="$(stamp conflict)" -v a="$(stamp asleep)" 'BEGIN { print a - c }')" 10 12.5 && echo yes)"
# A host given the address answers the relay's next probe (two seconds
# on) and never announces itself.
claim_row "another host given the address" 'other ip addr add 192.0.2.20/24 dev in0'
other ip addr flush dev in0
kill -HUP "$relay_pid"
asleep "$(($(grep -c ' asleep 192.0.2.20 ' "$scratch/log") + 1))"

# --- Restarted and reloaded while it sleeps ----------------------------
# A client asks for the machine five times a second throughout: the
# restarted relay answers only once it has probed and had no answer.
wire_start
stop_relay
cl python3 -c 'import subprocess, sys, time
for _ in range(20):
    subprocess.run(["python3", sys.argv[1], "arp", "cl0", "02:00:00:00:00:30", "192.0.2.30", "192.0.2.20"])
    time.sleep(0.2)' "$here/lib/standin_frames.py" &
asker=$!
from=$(mark)
start_relay
wait $asker
wire_stop
order=$(grep "^\($own\|02:00:00:00:00:01\) > " "$scratch/wire" | grep -o 'Reply 192.0.2.20\|tell 0.0.0.0' | uniq -c | awk '{ print $2 "x" $1 }' | tr '\n' ' ')
# (At least three: the relay learns by three unanswered probes; one of
# the probes it sends every two seconds while it sleeps may follow them
# before the client's next request on a loaded machine.)
expect_eq "restarted while it sleeps: three probes or more before any answer, then answers" \
  "tellx3+ Replyx" "$(echo "$order" | sed -E 's/^tellx([3-9]|[1-9][0-9]+) /tellx3+ /; s/(Replyx)[0-9]+.*/\1/')"
expect_eq "restarted while it sleeps: the log" "asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own" \
  "$(lines $((from + 1)) | grep -v '^answered')"
sleep 2.5  # the answers' bucket refills (5 at once, one a second)
from=$(mark)
wire_start
kill -HUP "$relay_pid"
wait_line 'reloaded' 3 "$((from + 1))"
cl python3 "$here/lib/standin_frames.py" arp cl0 02:00:00:00:00:30 192.0.2.30 192.0.2.20
sleep 0.3
wire_stop
# (Its address is asked for every two seconds while it sleeps, so
# probes may fall in the row however long a loaded machine makes it;
# never the three of learning before the answer.)
before_answer=$(grep "^\($own\|02:00:00:00:00:01\) > " "$scratch/wire" | grep -o 'Reply 192.0.2.20\|tell 0.0.0.0' |
  sed '/Reply/,$d' | wc -l)
expect_eq "reloaded while it sleeps: still standing in at once, nothing learnt again" "1 yes|" \
  "$(answers) $( ((before_answer < 3)) && echo yes)|$(lines $((from + 1)) | grep -v '^answered')"

# --- A flood: one wake-up, answers bounded, memory fixed ---------------
sleep 5  # the answers' bucket refills (5 at once, one a second)
hwm() { awk '/^VmHWM/ { print $2 }' /proc/$relay_pid/status; }
before=$(hwm)
# (The requests the rows above left unanswered, counted before the
# flood: the flood's own are what it may add.)
from=$(mark)
kill -USR1 "$relay_pid"
wait_line ' counters ' 3 "$((from + 1))"
unanswered_before=$(tail -n +"$((from + 1))" "$scratch/log" | grep ' counters ' | tail -1 | sed 's/.* unanswered \([0-9]*\).*/\1/')
from=$(mark)
wire_start
t0=$SECONDS
# (Spread over two and a half seconds at least, 8,000 a second each: a
# request that finds the relay probing first waits 300 ms for its
# answer, and a burst sent in less, as an unloaded sender can, would
# leave nothing to count past the limit.)
other env STANDIN_RATE=8000 python3 "$here/lib/standin_frames.py" syn in0 02:00:00:00:00:66 "$own" 192.0.2.50 192.0.2.20 22 20000 &
flood=$!
other env STANDIN_RATE=8000 python3 "$here/lib/standin_frames.py" arp in0 02:00:00:00:00:66 192.0.2.66 192.0.2.20 20000
wait "$flood"
seconds=$((SECONDS - t0 + 1))
sleep 0.5
wire_stop
n_answers=$(answers)
expect_eq "a flood of 20,000 SYNs and 20,000 ARP requests: one wake-up" "1" "$(wakeups)"
# (The machine wakes three seconds after the first SYN and ends it.)
if ((n_answers >= 5 && n_answers <= 5 + seconds)); then
  ok "a flood: $n_answers ARP answers in at most $seconds s (5 at once, then one a second)"
else
  bad "a flood: ARP answers bounded by the limit (5 at once, then one a second)" "$n_answers in $seconds s"
fi
expect_eq "a flood: the log says one wake-up and the answers, no more" "1 $n_answers" \
  "$(lines $((from + 1)) | grep -c '^woken') $(lines $((from + 1)) | grep -c '^answered')"
expect_eq "a flood: memory fixed (peak resident set before and after, KiB)" "$before" "$(hwm)"
# The requests left unanswered leave a trace: counted, and told on a line
# (at once, or ten seconds after the last one told), then at most one in
# ten seconds.
unanswered_line() { tail -n +"$((from + 1))" "$scratch/log" | cut -d' ' -f2- | grep '^unanswered [0-9]* ARP requests past limit answer$'; }
wait_line ' unanswered [0-9]* ARP requests past limit answer$' 11 "$((from + 1))"
seconds=$((SECONDS - t0 + 1))
unanswered_lines=$(unanswered_line | wc -l)
if ((unanswered_lines >= 1 && unanswered_lines <= 1 + seconds / 10)); then
  ok "a flood: the unanswered requests told on $unanswered_lines line(s) in $seconds s"
else
  bad "a flood: the unanswered requests told, at most one line in ten seconds" "$unanswered_lines lines in $seconds s"
fi

# (The relay here was started in the restart row above.)
wait_line 'handed-back' 8 "$((from + 1))"
kill -USR1 "$relay_pid"
wait_line ' counters ' 3 "$((from + 1))"
expect_eq "counters: the stand-in's among the decisions" "yes" \
  "$(grep ' counters ' "$scratch/log" | tail -1 |
     grep -qE ' relayed 0 denied-source 0 .* replayed 0 woken 1 unlisted-port 0 probed [1-9][0-9]* asleep 1 answered [1-9][0-9]* handed-back 1 conflict 0 heard [1-9][0-9]* unanswered [1-9][0-9]* learnt 0 unreadable 0$' && echo yes)"
told=$(unanswered_line | sed -n 's/^unanswered \([0-9]*\) .*/\1/p' | awk '{ s += $1 } END { print s + 0 }')
counted=$(grep ' counters ' "$scratch/log" | tail -1 | sed 's/.* unanswered \([0-9]*\).*/\1/')
if ((told >= 1 && told <= counted && counted - unanswered_before + n_answers <= 20000)); then
  ok "a flood: the unanswered requests counted ($counted, $unanswered_before before it), the lines' counts within it ($told)"
else
  bad "a flood: the unanswered requests counted, the lines' counts within it" \
    "told $told, counted $counted ($unanswered_before before the flood), answered $n_answers"
fi

# --- The waker on the segment: the stand-in is not the machine ----------
# The relay answers the waker's ARP request for the sleeping machine
# with its own card: the waker sends wake-ups all the same, and the
# machine is up when its own card shows (its announcement or its ARP
# answer, whichever comes first), after its three seconds.
sleep_again
from=$(mark)
out=$(cl "$up" --timeout 15 "$target@192.0.2.20" 2>&1)
status=$?
expect_eq "tambrisk-wol-up through the stand-in: woken, up at the machine's own frame" \
  "up - $target 192.0.2.20 (its card)|0|yes|yes" \
  "$(sed -E 's/ after [0-9.]+ s//; s/, [0-9]+ wake-ups? sent//; s/\((link|arp)\)$/(its card)/' <<<"$out")|$status|$(grep -q '^answered .* to 192.0.2.30 ' <(lines $((from + 1))) && echo yes)|$(
    [[ $(sed -nE 's/.* after ([0-9]+)\..*/\1/p' <<<"$out") -ge 3 ]] && echo yes || echo "no: $out")"
stop_relay

# --- A reload that adds the first stand-in target -----------------------
# Started with a policy that stands in for nothing; the reload that adds
# the stand-in starts it, with no restart.
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
cl ip neigh flush dev cl0
# (With a listen address: a policy that stands in for no one needs one.)
sed 's/ stand-in 192.0.2.20 ports 22,445//; 1s/.*/listen 192.0.2.1:9/' "$scratch/relay.conf" >"$scratch/live.conf"
"$relay" -f "$scratch/live.conf" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
from=$(mark)
sed '1s/.*/listen 192.0.2.1:9/' "$scratch/relay.conf" >"$scratch/live.conf"
kill -HUP "$relay_pid"
asleep "$(($(grep -c ' asleep 192.0.2.20 ' "$scratch/log") + 1))"
r=$(connect 192.0.2.30 22 20)
wait_line 'handed-back' 3 "$((from + 1))"
stop_relay
expect_eq "a reload adds the first stand-in: standing in without a restart, the machine reached" "connected
reloaded: 1 target
asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own
answered 192.0.2.20 02:00:00:00:00:20 lan0 as $own to 192.0.2.30 02:00:00:00:00:30
woken 192.0.2.30 02:00:00:00:00:20 lan0 in lan0 port 22
handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 192.0.2.30" \
  "${r% *}
$(tail -n +"$((from + 1))" "$scratch/log" | cut -d' ' -f2- | grep -v '^counters' | no_port)"

# --- A wake-up relayed to it: the hand-back says for whom ---------------
# A wake-up this relay carries (here from its own host's loopback) wakes
# a machine it stands in for as a connection does: the hand-back names
# the requester, not "by itself".
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 1 22
{ echo 'listen 127.0.0.1:9'; echo 'allow 127.0.0.1/32'; tail -n +2 "$scratch/relay.conf"; } >"$scratch/live.conf"
from=$(mark)
"$relay" -f "$scratch/live.conf" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
asleep "$(($(grep -c ' asleep 192.0.2.20 ' "$scratch/log") + 1))"
python3 -c 'import socket, sys
m = bytes.fromhex(sys.argv[1].replace(":", ""))
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"\xff" * 6 + m * 16, ("127.0.0.1", 9))' "$target"
wait_line 'handed-back' 8 "$((from + 1))"
stop_relay
expect_eq "a wake-up relayed to it: handed back, woken by the requester" \
  "relayed 1|handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 127.0.0.1" \
  "relayed $(lines $((from + 1)) | grep -c '^relayed 127.0.0.1:[0-9]* 02:00:00:00:00:20 lan0')|$(lines $((from + 1)) | grep '^handed-back')"

# --- --json: every line an object; --status and --metrics ---------------
# The state and metrics files kept in a directory of the relay's (the
# unit's RuntimeDirectory=), read while the machine sleeps and after it
# wakes; readable by all under a umask of 077.
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
cl ip neigh flush dev cl0
mkdir -m 755 "$scratch/run" && chown nobody "$scratch/run"
state=$scratch/run/relay.state prom=$scratch/run/relay.prom
(umask 077; exec "$relay" -f "$scratch/relay.conf" --json --state "$state" --metrics "$prom" 2>"$scratch/json") &
relay_pid=$!
wait_confined
for _ in $(seq 200); do grep -q '"stand-in":"asleep"' "$scratch/json" && break; sleep 0.05; done
sleep 1.1  # (the metrics are written at most once a second)
times() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z/TIME/g; s/(192\.0\.2\.30):[0-9]+/\1:PORT/'; }
gauges() { grep -E '^tambrisk_wol_relay_(target_|decisions_total\{decision="woken"|standin_events_total\{event="asleep")' "$prom"; }
expect_eq "--status while it sleeps: text, JSON, the metrics, the files readable by all" \
  "192.0.2.20 02:00:00:00:00:20 lan0 asleep since TIME, 0 answers, not woken|0
{\"address\":\"192.0.2.20\",\"target\":\"$target\",\"interface\":\"lan0\",\"state\":\"asleep\",\"since\":\"TIME\",\"answers\":0,\"wake-ups\":0,\"last-wake\":null}
tambrisk_wol_relay_decisions_total{decision=\"woken\"} 0
tambrisk_wol_relay_standin_events_total{event=\"asleep\"} 1
tambrisk_wol_relay_target_asleep{target=\"$target\",address=\"192.0.2.20\",interface=\"lan0\"} 1
tambrisk_wol_relay_target_conflict{target=\"$target\",address=\"192.0.2.20\",interface=\"lan0\"} 0
tambrisk_wol_relay_target_answers_total{target=\"$target\",address=\"192.0.2.20\",interface=\"lan0\"} 0
tambrisk_wol_relay_target_wakeups_total{target=\"$target\",address=\"192.0.2.20\",interface=\"lan0\"} 0
644 644" \
  "$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$relay" --status --state "$state" | times)|$?
$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$relay" --status --json --state "$state" | times)
$(gauges)
$(stat -c %a "$state" "$prom" | paste -sd' ')"
r=$(connect 192.0.2.30 22 20)
for _ in $(seq 100); do grep -q '"handed-back"' "$scratch/json" && break; sleep 0.05; done
sleep 1.1
kill -USR1 "$relay_pid"
sleep 0.3
expect_eq "--status after it woke: awake, the answer and the wake-up with its client" \
  "192.0.2.20 02:00:00:00:00:20 lan0 awake since TIME, 1 answer, 1 wake-up, the last by 192.0.2.30:PORT port 22 at TIME
tambrisk_wol_relay_decisions_total{decision=\"woken\"} 1
tambrisk_wol_relay_standin_events_total{event=\"asleep\"} 1
tambrisk_wol_relay_target_asleep{target=\"$target\",address=\"192.0.2.20\",interface=\"lan0\"} 0
tambrisk_wol_relay_target_conflict{target=\"$target\",address=\"192.0.2.20\",interface=\"lan0\"} 0
tambrisk_wol_relay_target_answers_total{target=\"$target\",address=\"192.0.2.20\",interface=\"lan0\"} 1
tambrisk_wol_relay_target_wakeups_total{target=\"$target\",address=\"192.0.2.20\",interface=\"lan0\"} 1
SIGUSR1: {\"address\":\"192.0.2.20\",\"target\":\"$target\",\"interface\":\"lan0\",\"state\":\"awake\",\"since\":\"TIME\",\"answers\":1,\"wake-ups\":1,\"last-wake\":{\"from\":\"192.0.2.30:PORT\",\"port\":22,\"time\":\"TIME\"}}" \
  "$("$relay" --status --state "$state" | times)
$(gauges)
SIGUSR1: $(jq -c 'select(.status) | .status' "$scratch/json" | times)"
expect_eq "a second relay with the same state file: refused, the first keeps it" \
  "tambrisk-wol-relay: $state: another relay keeps its state there (it holds $state.lock); give this one another --state|2|yes" \
  "$(timeout 5 "$relay" -f "$scratch/relay.conf" --state "$state" 2>&1 >/dev/null)|$?|$(kill -0 "$relay_pid" && [[ -s $state ]] && echo yes)"
stop_relay
expect_eq "--status once the relay has ended: its files gone (state, metrics, lock), said so" \
  "tambrisk-wol-relay: $state: No such file or directory: no relay keeps its state there now (is it running? see --state)|1|" \
  "$("$relay" --status --state "$state" 2>&1)|$?|$(ls -A "$scratch/run")"
# A directory only root may write: the log names the user the relay
# writes as, and what to do.
mkdir -m 755 "$scratch/rootonly"
from=$(mark)
"$relay" -f "$scratch/relay.conf" --state "$scratch/rootonly/relay.state" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
wait_line 'cannot be written' 5 "$((from + 1))"
stop_relay
expect_eq "a state directory the relay's user cannot write: the user and the fix named" \
  "warning: the state file $scratch/rootonly/relay.state cannot be written (Permission denied: the relay writes as nobody: give its directory to nobody with chown, or ReadWritePaths= under the service): --status will not see this relay (see --state)" \
  "$(lines $((from + 1)) | grep 'cannot be written')"
# A relay killed without a word leaves its state behind: --status tells
# it from a live one's, and the next relay clears it.
"$relay" -f "$scratch/relay.conf" --state "$state" 2>>"$scratch/log" &
relay_pid=$!
wait_confined
for _ in $(seq 100); do [[ -s $state ]] && break; sleep 0.05; done
kill -KILL "$relay_pid"
wait "$relay_pid" 2>/dev/null
relay_pid=
expect_eq "--status after the relay was killed: no relay keeps it, status 1" \
  "tambrisk-wol-relay: $state: no relay keeps this state since TIME: it ended without a word|1" \
  "$({ "$relay" --status --state "$state" 2>&1; echo "|$?"; } | times | tr -d '\n')"
# What another user put where the files' new copies go (in a directory
# all may write, as textfile directories often are): a FIFO, which would
# hang the relay in open, and a link, which it would write through.
# Neither is opened: each said once, and another name taken.
chmod 1777 "$scratch/run"
from=$(mark)
bash -c 'mkfifo "$1.new.$$.0"; ln -s "$3" "$2.new.$$.0"; exec "$4" -f "$5" --state "$2" --metrics "$1" 2>>"$6"' \
  _ "$prom" "$state" "$scratch/victim" "$relay" "$scratch/relay.conf" "$scratch/log" &
relay_pid=$!
wait_confined
for _ in $(seq 100); do [[ -s $prom && -s $state ]] && break; sleep 0.05; done
written=$([[ -s $prom && -s $state ]] && "$relay" --status --state "$state" >/dev/null && echo yes)
fifo_status="$(timeout 5 "$relay" --status --state "$prom.new.$relay_pid.0" 2>&1)|$?"
fifo_pid=$relay_pid
t0=$SECONDS
stop_relay
expect_eq "a FIFO and a link where the new copies go: not opened, said, both files written, ended at once" \
  "warning: a symbolic link stood where the state file $state's new copy goes ($state.new.*); not opened: the relay writes only files it creates, and took another name
warning: a FIFO stood where the metrics file $prom's new copy goes ($prom.new.*); not opened: the relay writes only files it creates, and took another name
yes|no victim|yes|$(basename "$prom").new.PID.0 $(basename "$state").new.PID.0" \
  "$(tail -n +"$((from + 1))" "$scratch/log" | cut -d' ' -f2- | grep '^warning' | sort -r)
$written|$([[ -e $scratch/victim ]] && echo victim written || echo no victim)|$( ((SECONDS - t0 <= 2)) && echo yes)|$(ls -A "$scratch/run" | sed 's/\.new\.[0-9]*\./.new.PID./' | paste -sd' ')"
expect_eq "--status on a FIFO: at once, not a file" \
  "tambrisk-wol-relay: $prom.new.PID.0: not a file: not a state this relay writes|1" "${fifo_status//.new.$fifo_pid.0/.new.PID.0}"
# And never opened: a FIFO's open waits, a device node's acts on the
# device (watched for opens by inotify while --status runs).
mkfifo "$scratch/fifo.state"
mknod "$scratch/device.state" c 1 3
expect_eq "--status on a FIFO and on a device node: neither opened, each not a file" \
  "not opened|tambrisk-wol-relay: $scratch/fifo.state: not a file: not a state this relay writes|1
not opened|tambrisk-wol-relay: $scratch/device.state: not a file: not a state this relay writes|1" \
  "$(for f in "$scratch/fifo.state" "$scratch/device.state"; do
    python3 -c 'import ctypes, os, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK)
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), 0x20) < 0:  # IN_OPEN
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
r = subprocess.run([sys.argv[2], "--status", "--state", sys.argv[1]], capture_output=True, text=True, timeout=5)
try:
    opened = bool(os.read(fd, 4096))
except BlockingIOError:
    opened = False
print("opened" if opened else "not opened", r.stderr.strip(), r.returncode, sep="|")' "$f" "$relay"
  done)"
rm -f "$scratch/fifo.state" "$scratch/device.state"
printf '%s\n' 'tambrisk-wol-relay state 2' '02:00:00:00:00:20 192.0.2.20 lan0 asleep 1 0 0 0.0.0.0 0 0 0' \
  "02:00:00:00:00:20 192.0.2.20 lan0 asleep 1 0 0 0.0.0.0 0 0 0 \$(reboot)" >"$scratch/forged.state"
expect_eq "--status: a file that is not all the relay's state, refused at its line" \
  "tambrisk-wol-relay: $scratch/forged.state:3: not a state this relay writes|1" \
  "$("$relay" --status --state "$scratch/forged.state" 2>&1)|$?"
# (And the files a cut or a stranger leaves: each refused at its line.)
while IFS='|' read -r name content line; do
  printf "$content" >"$scratch/odd.state"
  expect_eq "--status: $name, refused at line $line" \
    "tambrisk-wol-relay: $scratch/odd.state:$line: not a state this relay writes|1" \
    "$("$relay" --status --state "$scratch/odd.state" 2>&1)|$?"
done <<'EOF2'
an empty file||1
a last line without its newline|tambrisk-wol-relay state 2\n02:00:00:00:00:20 192.0.2.20 lan0 asleep 1 0 0 0.0.0.0 0 0 0|2
an older version's first line|tambrisk-wol-relay state 1\n02:00:00:00:00:20 192.0.2.20 lan0 asleep 1 0 0 0.0.0.0 0 0 0\n|1
EOF2
# (Sorted: the client may have the stand-in's card from its announcement,
# its ARP request still in flight, and wake the machine before the
# answer to that request is logged.)
expect_eq "--json: the stand-in's lines and decisions as objects" "connected
{\"decision\":\"woken\",\"from\":\"192.0.2.30\",\"target\":\"$target\",\"interface\":\"lan0\",\"in\":\"lan0\",\"port\":22}
{\"stand-in\":\"answered\",\"address\":\"192.0.2.20\",\"target\":\"$target\",\"interface\":\"lan0\",\"as\":\"$own\",\"to-mac\":\"02:00:00:00:00:30\",\"to\":\"192.0.2.30\"}
{\"stand-in\":\"asleep\",\"address\":\"192.0.2.20\",\"target\":\"$target\",\"interface\":\"lan0\",\"as\":\"$own\"}
{\"stand-in\":\"handed-back\",\"address\":\"192.0.2.20\",\"target\":\"$target\",\"interface\":\"lan0\",\"woken-by\":\"192.0.2.30\"}
[1,1,1,1]" "${r% *}
$(jq -c 'select(.note == null and .counters == null and .status == null) | del(.time) | if .from then .from |= sub(":[0-9]+$"; "") else . end' "$scratch/json" 2>&1 | LC_ALL=C sort)
$(jq -c 'select(.counters) | .counters | [.woken, .asleep, .answered, .["handed-back"]]' "$scratch/json" 2>&1 | tail -1)"

# --- Interfaces that change: a swap of two names -------------------------
# The machine sleeps on lan0's segment.  Another interface, lan9 (a
# segment where a machine with the same card and address is awake), and
# lan0 swap names: the relay learns the target again on the segment lan0
# now names, by probes, and answers nothing there (the machine there
# answers its probe).  A host on that segment asks for the address
# from the swap on.
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
netns_hold swap_pid
sw() { nsenter --net=/proc/$swap_pid/ns/net "$@"; }
ip link add lan9 address 02:00:00:00:00:09 type veth peer name sw0 netns /proc/$swap_pid/ns/net
sw ip link set sw0 address "$target" up
sw ip addr add 192.0.2.20/24 dev sw0
ip link set lan9 up
start_relay
asleep "$(($(grep -c ' asleep 192.0.2.20 ' "$scratch/log") + 1))"
from=$(mark)
rm -f "$scratch/swap.pcap"
nsenter --net=/proc/$swap_pid/ns/net tcpdump -i sw0 -n -U --immediate-mode -Z root -w "$scratch/swap.pcap" ether src 02:00:00:00:00:09 or ether src 5a:77:00:00:00:09 2>/dev/null &
wire_pid=$!
for _ in $(seq 100); do [[ -s $scratch/swap.pcap ]] && break; sleep 0.02; done
ip link set lan0 down && ip link set lan9 down
ip link set lan0 name lanx && ip link set lan9 name lan0 && ip link set lanx name lan9
ip link set lan0 up && ip link set lan9 up
for _ in $(seq 15); do
  sw python3 "$here/lib/standin_frames.py" arp sw0 02:00:00:00:00:77 192.0.2.77 192.0.2.20 1
  sleep 0.2
done
sleep 0.3
kill -INT "$wire_pid"; wait "$wire_pid" 2>/dev/null; wire_pid=
stop_relay
swapped=$(tcpdump -r "$scratch/swap.pcap" -nn -e 2>/dev/null | cut -d' ' -f2-)
expect_eq "an interface swap: probed on the segment its name now stands for, never answered for there" \
  "yes|0|" \
  "$(grep -q '^02:00:00:00:00:09 > ff:ff:ff:ff:ff:ff, .*Request who-has 192.0.2.20 tell 0.0.0.0' <<<"$swapped" && echo yes)|$(
    grep -c 'is-at 5a:77' <<<"$swapped")|$(lines $((from + 1)) | grep '^answered\|^asleep')"

echo "$passed passed, $failed failed"
((failed == 0))
