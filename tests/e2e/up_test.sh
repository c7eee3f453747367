#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tambrisk-wol-up end to end, in network namespaces of its own: this
# one (192.0.2.1 on veth1) and a peer playing sleeping machines
# (tests/e2e/lib/sleeper.sh: asleep, they answer nothing; a wake-up for their
# address wakes them a moment later).  Exact lines, statuses, the
# wake-ups that reach the machine, and the closed loop's timing.
#   tests/e2e/up_test.sh UP LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
up=$(realpath "$1") listener=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
source "$here/lib/sleeper.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
awake_pid=
trap 'sleeper_stop; peer_stop; [[ -z $awake_pid ]] || kill "$awake_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"
# The lines with their seconds and counts as shapes: "after N.NN s", "N wake-ups".
shape() { sed -E 's/after [0-9]+\.[0-9]+ s/after T s/; s/in [0-9]+ s/in T s/; s/[0-9]+ wake-ups? sent/N wake-ups sent/'; }

peer_start veth1 veth0
ip addr add 192.0.2.1/24 dev veth1
# The limited broadcast goes by the default route, as on any machine.
ip route add default dev veth1
sleep 0.3

# An ordinary user's copy (one nobody can reach), and the command that
# runs it as nobody without a capability.
install -m 755 "$up" "$scratch/tambrisk-wol-up"
as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$scratch/tambrisk-wol-up")

# --- Asleep, woken, up: the closed loop ---------------------------------
# The machine wakes 2 s after the first wake-up reaches it.  Root on the
# machine's segment sees its announcement (link; a machine that answers
# no ARP, so that nothing else can answer first), or where it makes
# none its answer to the ARP probe (arp; a machine that answers ARP
# alone); an ordinary user where ping
# sockets are open, its echo (icmp); --port, its service (tcp).  Each
# within its probe's lag of waking: the frame at once, ARP and echo
# within the probe's second (the echo also waits for the kernel's own
# ARP), TCP within the second a connection is given.
sysctl -qw net.ipv4.ping_group_range="0 2147483647"
while IFS='|' read -r name mute silent who options want_probe lag; do
  SLEEPER_MUTE=$mute SLEEPER_SILENT=$silent sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 2 2222
  run=("$up")
  [[ $who == user ]] && run=("${as_user[@]}")
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  out=$("${run[@]}" --timeout 30 $options 02:00:00:00:00:09@192.0.2.9 2>&1)
  status=$?
  took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  after=$(sed -nE 's/.* after ([0-9.]+) s.*/\1/p' <<<"$out")
  woke=$(awk -v s="$start" -v w="$(sleeper_up_at)" 'BEGIN { printf "%.1f", w - s }')
  sleeper_stop
  expect_eq "$name: the line, status 0" "up - 02:00:00:00:00:09 192.0.2.9 after T s ($want_probe), N wake-ups sent|0" \
    "$(shape <<<"$out")|$status$( ((status == 0)) || cat "$scratch/sleeper.log" 2>/dev/null | sed 's/^/ /')"
  # Woken at about 1 s (the first answer's window) + 2 s.
  expect_eq "$name: up within $lag s of waking" yes \
    "$(awk -v a="$after" -v w="$woke" -v t="$took" -v l="$lag" 'BEGIN { print (a >= 2.5 && a <= w + l && t <= w + l + 0.4) ? "yes" : "no: up after " a " s, woke at " w " s, took " t " s" }')"
done <<'EOF2'
root on its segment: its announcement|1||root||link|0.8
root, a machine that wakes silently: the ARP probe||1|root||arp|1.3
an ordinary user, ping sockets open: ICMP|||user||icmp|2.2
TCP on port 2222||||--port 2222|tcp|2.2
EOF2
sysctl -qw net.ipv4.ping_group_range="1 0"

# Deaf to the whole opening volley (three wake-ups lost on the way): the
# ones after it wake the machine.
SLEEPER_DEAF=3 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 1
out=$("$up" --timeout 30 --interval 1 02:00:00:00:00:09@192.0.2.9 2>&1)
status=$?
sleeper_stop
expect_eq "deaf to the first three wake-ups: up all the same, on the fourth or later" "up|0|yes" \
  "$(cut -d' ' -f1 <<<"$out")$( ((status == 0)) || cat "$scratch/sleeper.log" 2>/dev/null | sed 's/^/ /')|$status|$( (($(sed -nE 's/.* ([0-9]+) wake-ups sent/\1/p' <<<"$out") >= 4)) && echo yes || echo "no: $out")"
# Ping answered two seconds before the service listens: --port waits for
# the service.
SLEEPER_PORT_DELAY=2 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 1 2222
start=$(date +%s.%N)
out=$("$up" --timeout 30 --port 2222 02:00:00:00:00:09@192.0.2.9 2>&1)
status=$?
took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
sleeper_stop
expect_eq "--port: waits for the service, not the ping" "up (tcp)|0|yes" \
  "$(cut -d' ' -f1 <<<"$out") $(grep -o '(tcp)' <<<"$out")|$status|$(awk -v t="$took" 'BEGIN { print (t >= 4) ? "yes" : "no: " t " s" }')$([[ $status == 0 ]] || echo " ($out)")"

# --- Already up: no wake-up at all --------------------------------------
sleeper_awake veth0 192.0.2.9
"$listener" -i veth1 -q -t 4 >/dev/null 2>&1 &
nsenter --net=/proc/$peer_pid/ns/net "$listener" -i veth0 -q --json -t 4 >"$scratch/seen" 2>/dev/null &
witness=$!
sleep 0.5
out=$("$up" 02:00:00:00:00:09@192.0.2.9 2>&1)
status=$?
wait "$witness"
expect_eq "already up: the line (its answer to the ARP probe), status 0, no wake-up on the link" \
  "already up - 02:00:00:00:00:09 192.0.2.9 (arp)|0|0" "$out|$status|$(grep -c . "$scratch/seen")"
sleeper_stop
# --force wakes it all the same.
sleeper_awake veth0 192.0.2.9
out=$("$up" --force 02:00:00:00:00:09@192.0.2.9 2>&1)
expect_eq "already up, --force: woken, then up" "up - 02:00:00:00:00:09 192.0.2.9 after T s (arp), N wake-ups sent|0" \
  "$(shape <<<"$out")|$?"
sleeper_stop

# --- Never wakes: down, the wake-ups counted and on the link -------------
sleeper_asleep veth0 192.0.2.9
nsenter --net=/proc/$peer_pid/ns/net "$listener" -i veth0 -q --json -t 6 02:00:00:00:00:09 >"$scratch/seen" 2>/dev/null &
witness=$!
sleep 0.5
out=$("$up" --timeout 4 --interval 1 02:00:00:00:00:09@192.0.2.9 2>&1)
status=$?
wait "$witness"
sent=$(sed -nE 's/.* ([0-9]+) wake-ups sent/\1/p' <<<"$out")
expect_eq "never wakes: down after its timeout, status 1" \
  "down - 02:00:00:00:00:09 192.0.2.9: no answer after 4 s, N wake-ups sent|1" "$(shape <<<"$out")|$status"
# A volley of three a quarter second apart from 1 s, then one a second
# to 4 s: 3 + 2 = 5; each to ports 9 and 7.
expect_eq "never wakes: the count said is what reached the machine (two ports each)" "5 10" \
  "$sent $(jq -r .to "$scratch/seen" | grep -c .)"
expect_eq "never wakes: every wake-up the sender's 102 octets to its segment's broadcast" "192.0.2.255:7 192.0.2.255:9" \
  "$(jq -r '[.carrier, .to] | join(" ")' "$scratch/seen" | sed 's/^udp4 //' | sort -u | xargs)"

# The first look: four ARP requests within its second, then the first
# wake-up, as the link shows them.
sleeper_asleep veth0 192.0.2.9
# (nsenter itself, not a function's subshell: $! is then tcpdump.)
nsenter --net=/proc/$peer_pid/ns/net tcpdump -i veth0 -n -U --immediate-mode -Z root -w "$scratch/look.pcap" \
  'arp or udp port 9' 2>/dev/null &
dump=$!
for _ in $(seq 100); do [[ -s $scratch/look.pcap ]] && break; sleep 0.02; done
sleep 0.2
"$up" --timeout 1.6 02:00:00:00:00:09@192.0.2.9 >/dev/null 2>&1
sleep 0.2
kill -INT "$dump"
wait "$dump"
expect_eq "the first look: four ARP requests before the first wake-up" "4" \
  "$(tcpdump -r "$scratch/look.pcap" -n 2>/dev/null | awk '/UDP/ { exit } /Request who-has 192.0.2.9 / { n++ } END { print n + 0 }')"
# A fractional timeout ends where it says, not at the next probe.
for t in 2.3 2.6; do
  out=$("$up" --json --timeout "$t" 02:00:00:00:00:09@192.0.2.9 2>/dev/null)
  expect_eq "--timeout $t: down within 0.1 s of it" yes \
    "$(jq -r 'select(.event == "down") | .elapsed' <<<"$out" | awk -v t="$t" '{ print ($1 >= t && $1 <= t + 0.1) ? "yes" : "no: " $1 " s" }')"
done

# --- Another card answers for it: not the machine ----------------------
# A host that answers ARP for the sleeping machine's address from its
# own card (a relay standing in for it, a forger): the waker wakes it
# all the same, and it is up only when the machine itself shows.
SLEEPER_MUTE=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 2
peer python3 "$here/lib/standin_frames.py" answer veth0 02:00:00:00:00:66 192.0.2.9 8 &
forger=$!
sleep 0.3
out=$("$up" --timeout 10 02:00:00:00:00:09@192.0.2.9 2>&1)
status=$?
wait "$forger"
sleeper_stop
expect_eq "another card answers ARP for it: woken, and up at the machine's own frame" \
  "up - 02:00:00:00:00:09 192.0.2.9 after T s (link), N wake-ups sent|0|yes" \
  "$(shape <<<"$out")|$status|$([[ $(sed -nE 's/.* after ([0-9]+)\..*/\1/p' <<<"$out") -ge 2 ]] && echo yes)"

# --- The road: the machine's own segment, whatever the default route ----
# A second interface (both ends here) for a default route that leaves
# elsewhere, as a lab server's uplink does.
ip link add up2 type veth peer name up3
ip link set up2 up
ip link set up3 up
ip addr add 198.51.100.1/24 dev up2
while IFS='|' read -r name route; do
  ip route del default 2>/dev/null
  [[ -n $route ]] && eval "ip route add default $route"
  SLEEPER_MUTE=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 1
  out=$("$up" --timeout 10 02:00:00:00:00:09@192.0.2.9 2>&1)
  status=$?
  sleeper_stop
  expect_eq "the default route $name: woken on its own segment, up" \
    "up - 02:00:00:00:00:09 192.0.2.9 after T s (link), N wake-ups sent|0" "$(shape <<<"$out")|$status"
done <<'EOF2'
by another interface|via 198.51.100.2 dev up2
none|
EOF2
# A machine on no segment of this host's: 255.255.255.255 as before, and
# the line says where that goes; with no route at all, it is tried until
# the timeout (said once), and the line gives the kernel's reason.
while IFS='|' read -r name route want most; do
  ip route del default 2>/dev/null
  [[ -n $route ]] && eval "ip route add default $route"
  start=$(date +%s.%N)
  out=$("$up" --timeout 2 02:00:00:00:00:0e@203.0.113.9 2>&1)
  status=$?
  took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  # (musl says "Network unreachable" where glibc says "is".)
  expect_eq "a machine beyond a router, default route $name: the line" "${want//\\n/$'\n'}|1|yes" \
    "$(shape <<<"$out" | sed 's/Network unreachable/Network is unreachable/')|$status|$(awk -v t="$took" -v m="$most" 'BEGIN { print (t <= m) ? "yes" : "no: " t " s" }')"
done <<'EOF2'
on its segment|dev veth1|down - 02:00:00:00:00:0e 203.0.113.9: no answer after 2 s, N wake-ups sent (to 255.255.255.255, which stays on this host's own segment: for a machine beyond a router, --to a relay or its network's broadcast)|2.6
none|ip route del default 2>/dev/null; true|tambrisk-wol-up: sending to 255.255.255.255:9: Network is unreachable (tried again at each wake-up until the timeout)\ndown - 02:00:00:00:00:0e 203.0.113.9: cannot send to 255.255.255.255:9: Network is unreachable (tried for 2 s), N wake-ups sent (to 255.255.255.255, which stays on this host's own segment: for a machine beyond a router, --to a relay or its network's broadcast)|2.6
EOF2
ip route del default 2>/dev/null
# The default route gone for two seconds: the wake-ups go once it is
# back, within the timeout (it used to give up at the first).
("$up" --timeout 5 02:00:00:00:00:0e@203.0.113.9 >"$scratch/back" 2>&1) &
waker=$!
sleep 2
ip route add default dev veth1
wait "$waker"
expect_eq "the default route back after two seconds: wake-ups sent once it is, down only at the timeout" "no answer after 5 s|yes" \
  "$(sed -nE 's/^down .*: (no answer after [0-9]+ s),.*/\1/p' "$scratch/back")|$( (($(sed -nE 's/.* ([0-9]+) wake-ups? sent.*/\1/p' "$scratch/back") >= 1)) && echo yes || cat "$scratch/back")"
ip link del up2

# --- Short and interrupted waits ------------------------------------------
sleeper_asleep veth0 192.0.2.9
out=$("$up" --timeout 1 02:00:00:00:00:09@192.0.2.9 2>&1)
status=$?
expect_eq "-t 1: the look takes half, and a wake-up goes" "down|1|yes" \
  "$(cut -d' ' -f1 <<<"$out")|$status|$( (($(sed -nE 's/.* ([0-9]+) wake-ups? sent/\1/p' <<<"$out") >= 1)) && echo yes || echo "no: $out")"
"$up" --timeout 30 02:00:00:00:00:09@192.0.2.9 >"$scratch/interrupted" 2>&1 &
pid=$!
sleep 2.3
kill -TERM "$pid"
wait "$pid"
status=$?
expect_eq "SIGTERM: down, interrupted, status 1" \
  "down - 02:00:00:00:00:09 192.0.2.9: interrupted after 2 s, N wake-ups sent|1" \
  "$(shape <"$scratch/interrupted")|$status"
sleeper_stop

# --- The sockets it opens ---------------------------------------------------
# As root on the machine's segment: a packet socket for the link probe;
# with --port only the service counts, and none is opened.
packet_sockets() {  # PID: how many of its descriptors are packet sockets
  local inodes
  inodes=$(awk 'NR > 1 { print $9 }' /proc/net/packet)
  ls -l "/proc/$1/fd" 2>/dev/null | sed -nE 's/.*socket:\[([0-9]+)\]$/\1/p' | grep -cxF -f <(echo "$inodes") || true
}
while IFS='|' read -r name options want; do
  # shellcheck disable=SC2086
  "$up" --timeout 2 $options 02:00:00:00:00:09@192.0.2.9 >/dev/null 2>&1 &
  pid=$!
  sleep 0.5
  expect_eq "sockets: $name" "$want" "$(packet_sockets "$pid")"
  wait "$pid"
done <<'EOF2'
probed by its answers: one packet socket||1
--port: none|--port 2222|0
EOF2

# --- Several at once: lines as each is decided, a summary -----------------
printf '%s\n' "# the lab" "02:00:00:00:00:09@192.0.2.9" "02:00:00:00:00:0a@192.0.2.10   # never wakes" >"$scratch/lab"
SLEEPER_MUTE=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 1
out=$("$up" --timeout 5 --json -f "$scratch/lab" 2>&1)
status=$?
sleeper_stop
expect_eq "a file of two, --json: every line parses, status 1" "0|1" "$(jq -c . <<<"$out" >/dev/null 2>&1; echo $?)|$status"
expect_eq "a file of two, --json: the events" \
"sent 02:00:00:00:00:09
sent 02:00:00:00:00:0a
answered 02:00:00:00:00:09 link
up 02:00:00:00:00:09 link
down 02:00:00:00:00:0a
summary" "$(jq -r '[.event, .target, .probe] | map(select(. != null)) | join(" ")' <<<"$out" | awk '!seen[$0]++')"
expect_eq "a file of two, --json: the summary" '{"up":1,"down":1}' "$(jq -c 'select(.event == "summary") | {up, down}' <<<"$out")"

# On a terminal: a live line per target while it is waited for, which
# the final lines replace.  The screen is rendered from what was written
# (carriage returns, new lines, cursor up, erase below).
render() {
  python3 -c 'import re, sys
screen, row, col = [""], 0, 0
for token in re.findall(r"\x1b\[(\d*)([AJK])|(\r)|(\n)|([^\x1b\r\n]+)", sys.stdin.read()):
    count, command, cr, nl, text = token
    if cr:
        col = 0
    elif nl:
        row += 1
        col = 0
        if row == len(screen):
            screen.append("")
    elif command == "A":
        row -= int(count or 1)
    elif command:
        screen[row] = screen[row][:col]
        if command == "J":
            del screen[row + 1:]
    else:
        screen[row] = screen[row][:col] + text + screen[row][col + len(text):]
        col += len(text)
print("\n".join(line for line in screen if line))'
}
SLEEPER_MUTE=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 1
script -qec "$up --timeout 4 02:00:00:00:00:09@192.0.2.9 02:00:00:00:00:0a@192.0.2.10" /dev/null >"$scratch/tty"
status=$?
sleeper_stop
expect_eq "on a terminal: a live line for each target while it is waited for, its limit and probe" "yes yes" \
  "$(for t in 09 0a; do grep -qE "02:00:00:00:00:$t waking: [0-9.]+ of 4 s, link, [0-9]+ wake-ups? sent" "$scratch/tty" && echo yes || echo no; done | xargs)"
expect_eq "on a terminal: the final lines replace them" \
"up - 02:00:00:00:00:09 192.0.2.9 after T s (link), N wake-ups sent
down - 02:00:00:00:00:0a 192.0.2.10: no answer after 4 s, N wake-ups sent
1 up, 1 down in T s: 02:00:00:00:00:0a|1" "$(render <"$scratch/tty" | shape)|$status"

# --- A lab's account: repeated targets, standard input, the summary -----
printf '%s\n' 02:00:00:00:00:0b@192.0.2.11 02:00:00:00:00:0c@192.0.2.12 02:00:00:00:00:0b@192.0.2.11 >"$scratch/repeat"
out=$("$up" --timeout 1 -f - <"$scratch/repeat" 2>"$scratch/err")
status=$?
expect_eq "a target given twice is one, with a warning; -f - reads standard input; the summary names those down" \
  "tambrisk-wol-up: warning: 02:00:00:00:00:0b@192.0.2.11 given more than once: woken and counted once|2|0 up, 2 down in T s: 02:00:00:00:00:0b, 02:00:00:00:00:0c|1" \
  "$(cat "$scratch/err")|$(grep -c '^down ' <<<"$out")|$(tail -1 <<<"$out" | shape)|$status"
out=$("$up" --timeout 1 --json -f "$scratch/repeat" 2>/dev/null)
expect_eq "--json: the summary's arrays beside its counts, and every event's time" \
  '{"up":0,"down":2,"u":[],"d":["02:00:00:00:00:0b","02:00:00:00:00:0c"]}|0 without|yes' \
  "$(jq -c 'select(.event == "summary") | {up, down, u: .["up-targets"], d: .["down-targets"]}' <<<"$out")|$(
    jq -r '.time' <<<"$out" | grep -cvE '^20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{6}Z$') without|$( (($(grep -c . <<<"$out") >= 5)) && echo yes)"

# The same card at two addresses is two targets (a machine with two
# addresses, or two boots' worth of them): two results, no warning.
printf '%s\n' 02:00:00:00:00:0b@192.0.2.11 02:00:00:00:00:0b@192.0.2.12 >"$scratch/two"
out=$("$up" --timeout 1 -f "$scratch/two" 2>"$scratch/err")
expect_eq "one card at two addresses: two targets, two results, no warning" \
  "|down - 02:00:00:00:00:0b 192.0.2.11
down - 02:00:00:00:00:0b 192.0.2.12" \
  "$(cat "$scratch/err")|$(grep '^down ' <<<"$out" | sed 's/: no answer.*//' | LC_ALL=C sort)"

# One already up (a machine on another segment of this host's, awake:
# it answers the ARP probe) and one woken: both up in the summary.
netns_hold awake_pid
ip link add veth3 type veth peer name veth2 netns /proc/$awake_pid/ns/net
ip addr add 198.51.100.1/24 dev veth3
ip link set veth3 up
nsenter --net=/proc/$awake_pid/ns/net ip link set veth2 address 02:00:00:00:00:0d up
nsenter --net=/proc/$awake_pid/ns/net ip addr add 198.51.100.13/24 dev veth2
sleep 0.3
SLEEPER_MUTE=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 1
printf '%s\n' 02:00:00:00:00:0d@198.51.100.13 02:00:00:00:00:09@192.0.2.9 >"$scratch/mixed"
out=$("$up" --timeout 10 -f "$scratch/mixed" 2>&1)
status=$?
sleeper_stop
ip link del veth3
kill "$awake_pid"
awake_pid=
expect_eq "one already up and one woken: 2 up, 0 down, status 0" \
  "already up - 02:00:00:00:00:0d|up - 02:00:00:00:00:09|2 up, 0 down in T s|0" \
  "$(grep '^already up' <<<"$out" | cut -d' ' -f1-4)|$(grep '^up ' <<<"$out" | cut -d' ' -f1-3)|$(tail -1 <<<"$out" | shape)|$status"

# A name with several addresses: the one on this host's segment is
# probed, wherever the resolver lists it (a hosts file of the test's own,
# in a mount namespace of its own).
printf '%s\n' "198.51.100.9 twofold" "192.0.2.9 twofold" >"$scratch/hosts"
chmod 644 "$scratch/hosts"
out=$(unshare -m sh -c 'mount --bind "$1" /etc/hosts && exec "$2" --timeout 1 02:00:00:00:00:09@twofold' sh \
  "$scratch/hosts" "$up" 2>&1)
expect_eq "a name with an address off the segment and one on it: the one on it" "192.0.2.9" \
  "$(sed -nE 's/^down [^ ]+ [^ ]+ ([0-9.]+).*/\1/p' <<<"$out")$(grep -q '^down' <<<"$out" || echo " ($out)")"

# Standard output into a file, standard error on the terminal: the live
# lines go there (as curl's progress does), the final ones to the file.
SLEEPER_MUTE=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 1
script -qec "$up --timeout 4 02:00:00:00:00:09@192.0.2.9 >$scratch/piped" /dev/null >"$scratch/tty"
sleeper_stop
expect_eq "standard output not a terminal, standard error one: live lines there, the final line in the file" "yes|up (link)" \
  "$(grep -qE '02:00:00:00:00:09 waking: [0-9.]+ of 4 s, link' "$scratch/tty" && echo yes)|$(cut -d' ' -f1 "$scratch/piped") $(grep -o '(link)' "$scratch/piped")"

# --- A lab: a thousand targets in one process -----------------------------
# (Hardware addresses of their own: the sleeping machine of the rows
# above, awake now, may still send a frame from its own.)
for i in $(seq 0 999); do
  printf '02:00:00:02:%02x:%02x@192.0.2.%d\n' $((i / 256)) $((i % 256)) $((i % 200 + 20))
done >"$scratch/thousand"
start=$SECONDS
out=$("$up" --timeout 2 -f "$scratch/thousand" 2>&1)
status=$?
expect_eq "a thousand targets that never answer: each down, a summary, status 1, in time" "1000|1000 up, 1000 down|1|yes" \
  "$(grep -c '^down ' <<<"$out")|$(tail -1 <<<"$out" | sed -E 's/^0 up, ([0-9]+) down.*/1000 up, \1 down/')|$status|$( ((SECONDS - start <= 6)) && echo yes || echo "no: $((SECONDS - start)) s")"

# A reader that takes nothing (a full pipe): SIGTERM ends the run all
# the same, at once.  (A waker blocked in its write would end only when
# the reader does, seven seconds on: three seconds bound it, with room
# for a loaded machine, where one second failed under two CI runs.)
mkfifo "$scratch/pipe"
sleep 10 <"$scratch/pipe" &
reader=$!
"$up" --timeout 30 --json -f "$scratch/thousand" >"$scratch/pipe" 2>/dev/null &
pid=$!
sleep 3
start=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid"
status=$?
expect_eq "SIGTERM with a full output pipe: ends at once, status 1" "1|yes" \
  "$status|$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print (e - s <= 3) ? "yes" : "no: " e - s " s" }')"
kill "$reader" 2>/dev/null
wait "$reader" 2>/dev/null

# --- A lab of fifty on one segment (tests/e2e/lib/farm.py), staggered ---------------
# Each wakes a second after its first wake-up; the first wake-ups leave
# a fifth of a second apart, in order, as the link shows.
peer ip addr flush dev veth0
nsenter --net=/proc/$peer_pid/ns/net python3 "$here/lib/farm.py" veth0 50 192.0.2.100 1 "$scratch/farm" --seconds 40 &
farm=$!
sleep 0.5
for i in $(seq 0 49); do
  printf '02:00:00:01:00:%02x@192.0.2.%d\n' "$i" $((100 + i))
done >"$scratch/fifty"
out=$("$up" --timeout 20 --stagger 0.2 -f "$scratch/fifty" 2>&1)
status=$?
kill "$farm" 2>/dev/null
wait "$farm" 2>/dev/null
expect_eq "a lab of fifty, --stagger 0.2: each up, the summary, status 0" "50|50 up, 0 down in T s|0" \
  "$(grep -c '^up - 02:00:00:01:00:.* (link), ' <<<"$out")|$(tail -1 <<<"$out" | shape)|$status"
expect_eq "a lab of fifty, --stagger 0.2: first wake-ups in order on the wire, 0.2 s apart" "yes" \
  "$(jq -rs 'map(select(.event == "wakeup")) | group_by(.machine) | map(min_by(.time)) | sort_by(.time)
      | [.[].machine] as $order | [range(1; length) as $k | .[$k].time - .[$k - 1].time] as $gaps
      | if $order == [range(0; 50)] and ($gaps | min) >= 0.17 and ($gaps | max) <= 0.4 then "yes"
        else "no: order \($order), gaps \($gaps | min)..\($gaps | max)" end' "$scratch/farm")"

# --- Stagger: starts one after another -------------------------------------
printf '%s\n' 02:00:00:00:00:0b@192.0.2.11 02:00:00:00:00:0c@192.0.2.12 02:00:00:00:00:0d@192.0.2.13 >"$scratch/three"
out=$("$up" --timeout 1.5 --stagger 1 --json -f "$scratch/three" 2>&1)
expect_eq "--stagger 1: three ends, each about a second after the one before" "3 yes" \
  "$(jq -s '[.[] | select(.event == "down")] | length' <<<"$out") $(jq -r 'select(.event == "summary") | .elapsed' <<<"$out" | awk '{ print ($1 >= 3.4 && $1 <= 4.5) ? "yes" : "no: " $1 " s" }')"
start=$SECONDS
"$up" --timeout 1 --stagger 2 -f "$scratch/three" >/dev/null 2>&1
expect_eq "--stagger 2: three targets take at least 5 s" yes "$( ((SECONDS - start >= 5)) && echo yes || echo "no: $((SECONDS - start)) s")"

# --- Usage and set-up errors ------------------------------------------------
printf '02:00:00:00:00:07 desk\n' >"$scratch/ethers"
head -c 16 /dev/urandom >"$scratch/short.key"
chmod 600 "$scratch/short.key"
# (A whole key each: what is refused is the file's mode, or its owner.)
head -c 32 /dev/urandom >"$scratch/open.key"
chmod 644 "$scratch/open.key"
head -c 32 /dev/urandom >"$scratch/theirs.key"
chmod 600 "$scratch/theirs.key"
chown nobody "$scratch/theirs.key"
printf '02:00:00:00:00:07@192.0.2.7 22 extra\n' >"$scratch/three-words"
printf '# a port of 0\n02:00:00:00:00:07@192.0.2.7 0\n' >"$scratch/port0"
while IFS='|' read -r name args want; do
  # shellcheck disable=SC2086
  r=$("$up" $args 2>&1)
  status=$?
  # (What the resolver says depends on the machine's: with no network
  # here, a failure or a name not known.)
  expect_eq "error: $name" "$want|2" "$(sed -E 's/(cannot resolve [^:]*): .*/\1: (the resolver'"'"'s reason)/' <<<"$r")|$status"
done <<EOF2
no target||tambrisk-wol-up: no target (see --help)
an address without a host|02:00:00:00:00:09|tambrisk-wol-up: 02:00:00:00:00:09: no address to see it answer at: write 02:00:00:00:00:09@HOST
a name not in the ethers file|--ethers $scratch/ethers nas|tambrisk-wol-up: nas: not an address, nor a name in $scratch/ethers
a name that does not resolve|--ethers $scratch/ethers desk@no-such-host.invalid|tambrisk-wol-up: desk@no-such-host.invalid: cannot resolve no-such-host.invalid: (the resolver's reason)
a name in the ethers file alone|--ethers $scratch/ethers desk|tambrisk-wol-up: desk: cannot resolve desk (write desk@HOST, $scratch/ethers gives its card and not its address): (the resolver's reason)
a bad port|--port 0 02:00:00:00:00:09@192.0.2.9|tambrisk-wol-up: --port 0: a port from 1 to 65535
a bad --to|--to 192.0.2.300 02:00:00:00:00:09@192.0.2.9|tambrisk-wol-up: --to 192.0.2.300: an ADDRESS, or ADDRESS:PORT (IPv6: [ADDRESS]:PORT)
a bad password|--password 01:02:03 02:00:00:00:00:09@192.0.2.9|tambrisk-wol-up: --password 01:02:03: four or six octets, as aa:bb:cc:dd or aa:bb:cc:dd:ee:ff
a key others may read|--key $scratch/open.key 02:00:00:00:00:09@192.0.2.9|tambrisk-wol-up: --key $scratch/open.key: readable or writable by others (mode 0644): chmod 600 $scratch/open.key
a key another user owns|--key $scratch/theirs.key 02:00:00:00:00:09@192.0.2.9|tambrisk-wol-up: --key $scratch/theirs.key: owned by uid $(id -u nobody), neither root nor this user: chown $(id -u) $scratch/theirs.key
a key too short|--key $scratch/short.key 02:00:00:00:00:09@192.0.2.9|tambrisk-wol-up: --key $scratch/short.key: fewer than 32 octets: not a key (tambrisk-wol-relay --new-key FILE makes one)
a file line without a host|-f $scratch/ethers|tambrisk-wol-up: $scratch/ethers:1: 02:00:00:00:00:07: no address to see it answer at: write 02:00:00:00:00:07@HOST
a file line with too much|-f $scratch/three-words|tambrisk-wol-up: $scratch/three-words:1: TARGET [PORT], nothing more
a file line with port 0|-f $scratch/port0|tambrisk-wol-up: $scratch/port0:2: a port from 1 to 65535 after the target
an IPv6 address's brackets not closed|02:00:00:00:00:09@[2001:db8::9|tambrisk-wol-up: 02:00:00:00:00:09@[2001:db8::9: not a target: an IPv6 address in brackets, [2001:db8::9]
a name in brackets|02:00:00:00:00:09@[nas]|tambrisk-wol-up: 02:00:00:00:00:09@[nas]: not a target: an IPv6 address in brackets, [2001:db8::9]
a link-local address without its interface|02:00:00:00:00:09@fe80::9|tambrisk-wol-up: 02:00:00:00:00:09@fe80::9: a link-local address needs its interface: fe80::9%IF
IPv6 loopback|02:00:00:00:00:09@[::1]|tambrisk-wol-up: 02:00:00:00:00:09: ::1 is this host's own address, where only this host answers: give the machine's (MAC@ADDRESS)
an IPv6 --to's brackets not closed|--to [2001:db8::1:9 02:00:00:00:00:09@192.0.2.9|tambrisk-wol-up: --to [2001:db8::1:9: an ADDRESS, or ADDRESS:PORT (IPv6: [ADDRESS]:PORT)
an IPv6 --to on an interface that is not there|--to ff02::1%nosuch0 02:00:00:00:00:09@192.0.2.9|tambrisk-wol-up: --to ff02::1%nosuch0: an ADDRESS, or ADDRESS:PORT (IPv6: [ADDRESS]:PORT)
the address 0|02:00:00:00:00:09@0|tambrisk-wol-up: 02:00:00:00:00:09: 0.0.0.0 is this host's own address, where only this host answers: give the machine's (MAC@ADDRESS)
this host's own address|02:00:00:00:00:09@192.0.2.1|tambrisk-wol-up: 02:00:00:00:00:09: 192.0.2.1 is this host's own address, where only this host answers: give the machine's (MAC@ADDRESS)
loopback|02:00:00:00:00:09@127.0.0.2|tambrisk-wol-up: 02:00:00:00:00:09: 127.0.0.2 is this host's own address, where only this host answers: give the machine's (MAC@ADDRESS)
EOF2
# An ordinary user where ping sockets are closed (this namespace's
# net.ipv4.ping_group_range is "1 0"): told why and what to do; with
# --port it needs nothing.
r=$("${as_user[@]}" 02:00:00:00:00:09@192.0.2.9 2>&1)
expect_eq "an ordinary user, ping sockets closed: says why, status 2" \
  "tambrisk-wol-up: no way to see a machine answer: this user may not open a ping socket (net.ipv4.ping_group_range) and a raw one needs CAP_NET_RAW; probe a TCP port the machine listens on with --port N, or open ping sockets to this user's group (sysctl net.ipv4.ping_group_range)|2" "$r|$?"
sleeper_awake veth0 192.0.2.9 2222
r=$("${as_user[@]}" --port 2222 02:00:00:00:00:09@192.0.2.9 2>&1)
expect_eq "an ordinary user with --port: works" "already up - 02:00:00:00:00:09 192.0.2.9 (tcp)|0" "$r|$?"
# Where ping sockets are open to it: ICMP without privilege.
sysctl -qw net.ipv4.ping_group_range="0 2147483647"
r=$("${as_user[@]}" 02:00:00:00:00:09@192.0.2.9 2>&1)
expect_eq "an ordinary user, ping sockets open: ICMP" "already up - 02:00:00:00:00:09 192.0.2.9 (icmp)|0" "$r|$?"
sysctl -qw net.ipv4.ping_group_range="1 0"
sleeper_stop

# --- Over IPv6 --------------------------------------------------------------
# This host at 2001:db8::1/64 beside 192.0.2.1 on veth1, the machine at
# 2001:db8::9 (and its link-local address).  Root on its segment sees
# its first frame (link: IPv6 coming up sends one at once), or where
# waking sends nothing before it, its advertisement answering the
# solicitation (nd); an ordinary user its ICMPv6 echo; --port its
# service over IPv6.  The wake-ups go to the segment's IPv4 broadcast,
# as for an IPv4 machine.
sysctl -qw net.ipv6.conf.veth1.accept_dad=0 net.ipv6.conf.veth1.disable_ipv6=0
ip addr add 2001:db8::1/64 dev veth1 nodad
sysctl -qw net.ipv4.ping_group_range="0 2147483647"
while IFS='|' read -r name quiet who options target want_probe lag; do
  # (Quiet, it also announces nothing over IPv4; else its announcement
  # is among the frames that show it up.)
  # (A card without ARP does no neighbour discovery either: only the
  # row that sees its first frame has one.)
  if [[ $quiet == mute ]]; then
    SLEEPER_V6=2001:db8::9 SLEEPER_MUTE=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 2 2222
  else
    SLEEPER_V6=2001:db8::9 SLEEPER_V6_QUIET=$quiet SLEEPER_SILENT=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 2 2222
  fi
  run=("$up")
  [[ $who == user ]] && run=("${as_user[@]}")
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  out=$("${run[@]}" --json --timeout 30 $options "02:00:00:00:00:09@$target" 2>&1)
  status=$?
  woke=$(awk -v s="$start" -v w="$(sleeper_up_at)" 'BEGIN { printf "%.1f", w - s }')
  sleeper_stop
  expect_eq "IPv6, $name: up, its address, the probe, the wake-ups' road, status 0" \
    "up 02:00:00:00:00:09 ${target//[\[\]]/} $want_probe 192.0.2.255:9|0" \
    "$(jq -r 'select(.event == "up") | [.event, .mac, .address, .probe] | join(" ")' <<<"$out" 2>&1) $(jq -r 'select(.event == "sent") | .to' <<<"$out" 2>/dev/null | sort -u | xargs)|$status"
  expect_eq "IPv6, $name: up within $lag s of waking" yes \
    "$(jq -r 'select(.event == "up") | .elapsed' <<<"$out" 2>/dev/null | awk -v w="$woke" -v l="$lag" '{ print ($1 >= 2.5 && $1 <= w + l) ? "yes" : "no: up after " $1 " s, woke at " w " s" }')"
done <<'EOF2'
root on its segment: its first frame|mute|root||2001:db8::9|link|0.8
root, its answer to the solicitation its first frame|1|root||2001:db8::9|nd|1.3
an ordinary user, ping sockets open: ICMPv6||user||2001:db8::9|icmp|2.2
TCP over IPv6 on port 2222||root|--port 2222|[2001:db8::9]|tcp|2.2
a link-local address|mute|root||fe80::ff:fe00:9%veth1|link|0.8
EOF2
sysctl -qw net.ipv4.ping_group_range="1 0"

# Names over IPv6 (a hosts file of the test's own, as above): a name
# with IPv6 alone is probed there; one with both families at its IPv4
# address, as before, wherever the resolver lists it; one with two IPv6
# addresses at the one on this host's segment.  (A card that is not
# there: the machine of the rows above is awake.)
while IFS='|' read -r name lines want; do
  printf '%b\n' "$lines" >"$scratch/hosts6"
  chmod 644 "$scratch/hosts6"
  out=$(unshare -m sh -c 'mount --bind "$1" /etc/hosts && exec "$2" --timeout 1 02:00:00:00:00:0e@"$3"' sh \
    "$scratch/hosts6" "$up" "${lines##* }" 2>&1)
  expect_eq "IPv6, $name" "$want" \
    "$(sed -nE 's/^down [^ ]+ [^ ]+ ([0-9a-f.:]*[0-9a-f]):.*/\1/p' <<<"$out")$(grep -q '^down' <<<"$out" || echo " ($out)")"
done <<'EOF2'
a name with an IPv6 address alone: that address|2001:db8::9 sixonly|2001:db8::9
a name with both families, IPv6 first: its IPv4 address|2001:db8::9 both\n192.0.2.9 both|192.0.2.9
a name with two IPv6 addresses: the one on this host's segment|2001:db8:5::9 twosix\n2001:db8::9 twosix|2001:db8::9
EOF2

# The first look over IPv6: four solicitations from this host's
# link-local address to the machine's solicited-node group within its
# second, then the first wake-up, as the link shows them.
SLEEPER_V6=2001:db8::9 sleeper_asleep veth0 192.0.2.9
nsenter --net=/proc/$peer_pid/ns/net tcpdump -i veth0 -n -e -U --immediate-mode -Z root -w "$scratch/look6.pcap" \
  'icmp6 or udp port 9' 2>/dev/null &
dump=$!
for _ in $(seq 100); do [[ -s $scratch/look6.pcap ]] && break; sleep 0.02; done
sleep 0.2
"$up" --timeout 1.6 02:00:00:00:00:09@2001:db8::9 >/dev/null 2>&1
sleep 0.2
kill -INT "$dump"
wait "$dump"
own_mac=$(ip -br link show dev veth1 | awk '{ print $3 }')
expect_eq "IPv6, the first look: four solicitations from this card and its link-local address before the first wake-up" "4" \
  "$(tcpdump -r "$scratch/look6.pcap" -n -e 2>/dev/null | awk -v m="$own_mac" '/UDP/ { exit } index($0, m " > 33:33:ff:00:00:09") && / fe80::[0-9a-f:]+ > ff02::1:ff00:9: ICMP6, neighbor solicitation, who has 2001:db8::9,/ { n++ } END { print n + 0 }')"

# A segment with no IPv4: the wake-ups go to every node there, ff02::1
# on its interface, where the machine's listener hears them.
ip -4 addr flush dev veth1
SLEEPER_V6=2001:db8::9 SLEEPER_MUTE=1 sleeper_start veth0 192.0.2.9 02:00:00:00:00:09 1
out=$("$up" --json --timeout 20 02:00:00:00:00:09@2001:db8::9 2>&1)
status=$?
sleeper_stop
expect_eq "IPv6, a segment with no IPv4: woken through ff02::1 there, up" \
  "up 2001:db8::9 link [ff02::1%veth1]:9|0" \
  "$(jq -r 'select(.event == "up") | [.event, .address, .probe] | join(" ")' <<<"$out" 2>&1) $(jq -r 'select(.event == "sent") | .to' <<<"$out" 2>/dev/null | sort -u | xargs)|$status"
ip addr add 192.0.2.1/24 dev veth1
ip route replace default dev veth1
# (The machine's card quiet over IPv6 again for any row after.)
peer sysctl -qw net.ipv6.conf.veth0.disable_ipv6=1

echo "$passed passed, $failed failed"
((failed == 0))
