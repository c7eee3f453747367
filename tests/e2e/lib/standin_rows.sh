# SPDX-License-Identifier: MIT
# What the wake on demand scripts (tests/e2e/relay_standin_test.sh and
# tests/e2e/relay_standin6_test.sh) share, sourced after tests/e2e/lib/rows.sh,
# tests/e2e/lib/sleeper.sh and tests/e2e/lib/standin_net.sh: the relay started from
# $scratch/relay.conf, its log's lines, the relay's frames on its port
# of the bridge, and a connection's time bounded by the sleeping
# machine's own stamps.  They use $relay, $scratch, $own and set
# $relay_pid and $wire_pid (for the caller's EXIT trap).
wire_n=0
# The IPv4 scripts' policy: the machine (02:00:00:00:00:20 at 192.0.2.20)
# stood in for alone, with no listen address (a normal set-up).
standin_policy() {
  cat >"$scratch/relay.conf" <<EOF2
# wake on demand#only
allow 192.0.2.0/25
allow 198.51.100.0/24
target 02:00:00:00:00:20 interface lan0 stand-in 192.0.2.20 ports 22,445
asleep-after 2
limit answer 5 60
EOF2
}
# The client's connection (standin_connect), and a log line's text with
# its clients' ports left out (an IPv6 script gives its own).
connect() { standin_connect "$@"; }
no_port() { sed -E 's/(192\.0\.2\.[0-9]+|198\.51\.100\.[0-9]+|203\.0\.113\.[0-9]+):[0-9]+ /\1 /'; }
start_relay() {
  "$relay" -f "$scratch/relay.conf" "$@" 2>>"$scratch/log" &
  relay_pid=$!
  wait_confined
}
wait_confined() {
  for _ in $(seq 250); do
    grep -q '^Seccomp:[[:space:]]*2' /proc/$relay_pid/status 2>/dev/null && return 0
    sleep 0.02
  done
}
stop_relay() { kill -TERM "$relay_pid"; wait "$relay_pid"; relay_pid=; }
# The log's lines without their times, from line $1 on.
# (A client's requests past the answers' rate are told apart, a line in
# ten seconds at most: the flood row counts them; so is the note of a
# relay started without a state file, which its own row reads.)
lines() {
  tail -n +"${1:-1}" "$scratch/log" | cut -d' ' -f2- |
    grep -v '^relaying for\|^counters\|^reloaded\|^unanswered\|^note: there is no /run/tambrisk-wol '
}
mark() { wc -l <"$scratch/log"; }
wait_line() {  # PATTERN SECONDS [FROM]: until the log has a line matching
  for _ in $(seq $((${2} * 20))); do
    tail -n +"${3:-1}" "$scratch/log" | grep -q -- "$1" && return 0
    sleep 0.05
  done
  return 1
}
# What the relay's port of the bridge saw ($scratch/wire, from
# wire_stop): its ARP answers for the machine, its probes, its wake-ups.
answers() { grep -c "^$own > .*Reply 192.0.2.20 is-at $own" "$scratch/wire"; }
# (Probes leave from the interface's own address: no other card can
# draw their answers by sending from the stand-in's.)
probes() { grep -c "^02:00:00:00:00:01 > ff:ff:ff:ff:ff:ff, .*Request who-has 192.0.2.20 tell 0.0.0.0" "$scratch/wire"; }
wakeups() { grep -c '^02:00:00:00:00:01 > ff:ff:ff:ff:ff:ff, .* 0.0.0.0.9 > 255.255.255.255.9: UDP, length 102' "$scratch/wire"; }
# Gratuitous ARPs for the machine's address, all from the stand-in's
# card, by the card they name: the machine's (a hand-back) or the
# stand-in's (standing in).
garps() {  # CARD
  tcpdump -r "$scratch/wire.pcap" -nn -x "arp and ether src $own and ether dst ff:ff:ff:ff:ff:ff" 2>/dev/null |
    awk '/^[^ \t]/ { if (p != "") print p; p = ""; next } { for (i = 2; i <= NF; i++) p = p $i } END { if (p != "") print p }' |
    grep -c "^0001080006040001${1//:/}c0000214000000000000c0000214"
}
handbacks() { garps "$target"; }
announcements() { garps "$own"; }
kAnnouncements=3  # a change announced (or handed back) this many times
# The relay's frames on its port of the bridge, as tcpdump shows them.
wire_start() {
  rm -f "$scratch/wire.pcap"
  # (nsenter itself, not a function's subshell: $! is then tcpdump.)
  # Only the relay's frames (from the host's address or the stand-in's),
  # so that a flood's frames cannot crowd them out of the capture.
  nsenter --net=/proc/$standin_seg_pid/ns/net tcpdump -i lan1 -n -U --immediate-mode -B 8192 -Z root \
    -w "$scratch/wire.pcap" ether src 02:00:00:00:00:01 or ether src "$own" 2>/dev/null &
  wire_pid=$!
  for _ in $(seq 100); do [[ -s $scratch/wire.pcap ]] && break; sleep 0.02; done
  sleep 0.2
}
wire_stop() {
  sleep 0.2
  kill -INT "$wire_pid"
  wait "$wire_pid" 2>/dev/null
  wire_pid=
  tcpdump -r "$scratch/wire.pcap" -nn -e 2>/dev/null | cut -d' ' -f2- >"$scratch/wire"
  [[ -n ${KEEP_WIRE-} ]] && cp "$scratch/wire" "$KEEP_WIRE.$((++wire_n))"
  [[ -n ${KEEP_WIRE-} ]] && cp "$scratch/wire.pcap" "$KEEP_WIRE.$wire_n.pcap"
}
asleep() {  # COUNT: wait for the COUNTth asleep line
  for _ in $(seq 400); do
    (($(grep -c ' asleep 192.0.2.20 ' "$scratch/log") >= $1)) && return 0
    sleep 0.05
  done
  return 1
}
sleep_again() {  # the machine goes to sleep; returns once the relay stands in
  local n
  n=$(grep -c ' asleep 192.0.2.20 ' "$scratch/log")
  sleeper_stop
  sleeper_start tg1 192.0.2.20 "$target" 3 22
  # (A new client, unless the row keeps the one that spoke with it.)
  [[ ${1-} == keep ]] || cl ip neigh flush dev cl0
  asleep $((n + 1))
}
within() { awk -v t="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(t >= lo && t <= hi) }'; }

first_try() {  # NAME RESULT T0: connected at first try, bounded by the machine's stamps
  # Past the wake delay, and no later than one retransmission (the one it
  # fell on, by this kernel's schedule) after the machine was up (its
  # service listening).  The machine's times bound it from both sides
  # whatever the load: it stamps when it begins to wake before it acts,
  # when it is up after.  (T0 is taken before the client starts, so the
  # end it gives is never late.)
  # Its wake-up goes at the client's first SYN: the machine begins to
  # wake its 3 s after the client began, with 2.5 s for the client to
  # start and the frames to cross on a loaded machine (a SYN lost to a
  # stale cache costs five seconds and more).
  local r=$2 early late gap began
  began=$(awk -v t0="$3" -v w="$(cat "$scratch/waking" 2>/dev/null || echo 0)" 'BEGIN { printf "%.2f", w - t0 }')
  early=$(awk -v t0="$3" -v e="${r#* }" -v w="$(cat "$scratch/waking" 2>/dev/null || echo 0)" \
    'BEGIN { printf "%.2f", t0 + e - w }')
  late=$(awk -v t0="$3" -v e="${r#* }" -v up="$(sleeper_up_at)" \
    'BEGIN { printf "%.2f", t0 + e - up }')
  gap=$(standin_syn_gap "${r#* }")
  if [[ ${r% *} == connected ]] && within "${r#* }" 3 20 && within "$began" 3 5.5 && within "$early" 0 100 &&
     within "$late" -100 "$(awk -v g="$gap" 'BEGIN { print g + 0.25 }')"; then
    ok "$1: connected at first try after ${r#* } s (wake delay 3 s), $late s after the machine was up"
  else
    bad "$1: connected at first try within the wake delay and the retransmission it falls on" \
      "$r, the machine began to wake $began s after the client began, connected $early s after that, $late s after it was up (retransmission interval $gap s)"
  fi
}
