#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tambrisk-wol-up's benchmarks, in network namespaces of this script's
# own: this one (192.0.2.1 on veth1) and a peer where tests/e2e/lib/farm.py plays
# many sleeping machines on the link, each awake WAKE seconds after its
# first wake-up reaches it.
#
# Detection lag: from a machine's first sign of life (its announcement,
# or for a machine that wakes silently its first possible answer) to the
# waker's `up` line, median and 99th percentile over 200 machines woken
# in one run (staggered 50 ms apart), for each probe: link (root on the
# segment: the announcement), arp (root, silent machines: the ARP
# request each second), icmp (an ordinary user with a ping socket).
#
# Beside the loop users write by hand (`tambrisk-wol MAC; ping -c1 -W1
# ADDR` until the ping answers), same farm, same run, six machines each
# woken 3.5 s after the first wake-up: the time from waking to the loop's
# end, and the wake-ups each sent.  Ours must see it sooner and send no
# more.
#
# CPU and memory while waiting: one machine that never wakes, and
# a thousand (every one reported down), 15 s each: CPU per wall second,
# peak RSS; and one under a broadcast flood of 50,000 frames a second.
#
# Needs the build's prerequisites, python3, jq, ping (iputils-ping), GNU
# time and root.  Fails when a figure misses its goal or a machine is
# not reported.  Its figures go to build/bench/figures/up.tsv for
# bench/table.sh.
#
# Usage: bench/up.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

source "$root/tests/e2e/lib/peer.sh"
source "$here/lib/figures.sh"
if [[ -z ${TAMBRISK_OUTER_NETNS-} ]]; then  # built once, outside
  figures_begin up "$@"
  (cd "$root" && cmake --preset release >/dev/null &&
     cmake --build --preset release --target tambrisk-wol tambrisk-wol-up >/dev/null)
fi
TAMBRISK_STRICT=ON own_netns "$0" "$@"
bin=$root/build/release
scratch=$(mktemp -d)
chmod 755 "$scratch"
farm_pid=
trap '[[ -n $farm_pid ]] && kill "$farm_pid" 2>/dev/null; peer_stop; rm -rf "$scratch"' EXIT
peer_start veth1 veth0
ip addr add 192.0.2.1/24 dev veth1
ip route add default dev veth1
install -m 755 "$bin/tambrisk-wol-up" "$scratch/tambrisk-wol-up"
sysctl -qw net.ipv4.ping_group_range="0 2147483647"
failed=0
goal() {  # WHAT OK
  if [[ $2 != yes ]]; then
    echo "bench/up.sh: $1 misses its goal" >&2
    failed=1
  fi
}

farm_start() {  # COUNT BASE WAKE [--silent]
  nsenter --net=/proc/$peer_pid/ns/net python3 "$root/tests/e2e/lib/farm.py" veth0 "$1" "$2" "$3" "$scratch/farm" \
    --seconds 120 "${@:4}" &
  farm_pid=$!
  sleep 0.5
}
farm_stop() { kill "$farm_pid" 2>/dev/null; wait "$farm_pid" 2>/dev/null || true; farm_pid=; }
# Each line of standard input stamped with the wall-clock time it was read.
stamp() { python3 -u -c 'import sys, time, json
for line in sys.stdin:
    print(json.dumps({"read": time.time(), "line": line.rstrip("\n")}))'; }
targets() {  # COUNT FIRST-HOST
  for i in $(seq 0 $(($1 - 1))); do
    printf '02:00:00:01:%02x:%02x@192.0.2.%d\n' $((i / 256)) $((i % 256)) $(($2 + i % 200))
  done
}

echo "== detection lag: 200 machines, staggered 50 ms, each awake 1.5 s after its first wake-up"
printf '%-6s %10s %10s %10s\n' probe median p99 goal
while IFS='|' read -r probe silent who goal_ms; do
  farm_start 200 192.0.2.20 1.5 ${silent:+--silent}
  targets 200 20 >"$scratch/two-hundred"
  run=("$bin/tambrisk-wol-up")
  [[ $who == user ]] && run=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$scratch/tambrisk-wol-up")
  "${run[@]}" --json --timeout 20 --stagger 0.05 -f "$scratch/two-hundred" | stamp >"$scratch/up" || true
  farm_stop
  # A machine's first sign: its announcement; a silent one's, the moment
  # it would answer.  The lag: the `up` line's arrival after it.
  read -r median p99 ups < <(jq -rs --slurpfile farm "$scratch/farm" '
    ($farm | map(select(.event == "awake")) | map({key: (.machine | tostring), value: .time}) | from_entries) as $awake
    | [ .[] | (.line | fromjson) as $e | select($e.event == "up")
        | (.read - $awake[($e.address | split(".")[3] | tonumber - 20 | tostring)]) * 1000 ]
    | sort as $l | "\($l[(length / 2 | floor)]) \($l[((length * 99 / 100) | floor)]) \(length)"' "$scratch/up")
  printf '%-6s %7.1f ms %7.1f ms %7s ms  (%s of 200 up)\n' "$probe" "$median" "$p99" "$goal_ms" "$ups"
  held=$(awk -v p="$p99" -v g="$goal_ms" -v n="$ups" 'BEGIN { print (n == 200 && p <= g) ? "yes" : "no" }')
  goal "$probe: 200 up, p99 lag <= $goal_ms ms" "$held"
  figure "detection lag, $probe probe, 200 machines: 99th percentile" "≤ $goal_ms ms, all 200 up" - \
    "$(printf '%.1f ms' "$p99") ($ups up)" - "median $(printf '%.1f ms' "$median")" "$held"
done <<'EOF2'
link||root|10
arp|1|root|1010
icmp||user|1010
EOF2

echo "== beside the loop by hand: six machines each, awake 3.5 s after the first wake-up"
# The loop users write: a wake-up, then one ping with a second's wait,
# until it answers.
farm_start 20 192.0.2.20 3.5
for i in $(seq 0 5); do
  mac=$(printf '02:00:00:01:00:%02x' "$i") host=192.0.2.$((20 + i))
  { "$bin/tambrisk-wol-up" --timeout 30 "$mac@$host" | stamp | jq -c --arg m "$i" '{by: "up", machine: ($m | tonumber), read, line}'; } >>"$scratch/both"
  mac=$(printf '02:00:00:01:00:%02x' $((10 + i))) host=192.0.2.$((30 + i))
  until "$bin/tambrisk-wol" "$mac" >/dev/null; ping -c1 -W1 -q "$host" >/dev/null 2>&1; do :; done
  jq -nc --arg m $((10 + i)) '{by: "loop", machine: ($m | tonumber), read: now}' >>"$scratch/both"
done
farm_stop
# Each one's lag after its waking, and its wake-ups (the sender sends
# each to two ports: one wake-up is two datagrams; ours too).
jq -rs --slurpfile farm "$scratch/farm" '
  ($farm | map(select(.event == "awake")) | map({key: (.machine | tostring), value: .time}) | from_entries) as $awake
  | ($farm | map(select(.event == "wakeup")) | group_by(.machine)
     | map({key: (.[0].machine | tostring), value: (length / 2)}) | from_entries) as $sent
  | group_by(.by) | .[]
  | (map((.read - $awake[.machine | tostring]) * 1000) | sort) as $l
  | (map($sent[.machine | tostring]) | sort) as $s
  | "\(.[0].by) \($l | length) \($l[length / 2 | floor]) \($l[-1]) \($s[length / 2 | floor]) \($s[-1])"' \
  "$scratch/both" >"$scratch/table"
printf '%-10s %8s %12s %12s %14s\n' how machines "lag median" "lag largest" "wake-ups (med/max)"
while read -r how n median largest sent_median sent_max; do
  printf '%-10s %8s %9.1f ms %9.1f ms %10s/%s\n' "$how" "$n" "$median" "$largest" "$sent_median" "$sent_max"
done <"$scratch/table"
held=$(awk '{ lag[$1] = $3; sent[$1] = $6 }
  END { print (lag["up"] < lag["loop"] && sent["up"] <= sent["loop"]) ? "yes" : "no" }' "$scratch/table")
goal "ours sees it sooner than the loop and sends no more wake-ups" "$held"
read -r loop_lag loop_sent up_lag up_sent up_hi < <(awk '{ lag[$1] = $3; sent[$1] = $6; hi[$1] = $4 }
  END { printf "%.1f %s %.1f %s %.1f\n", lag["loop"], sent["loop"], lag["up"], sent["up"], hi["up"] }' "$scratch/table")
figure "six machines awake 3.5 s after a wake-up: lag after waking, median" \
  "sooner than the loop by hand, no more wake-ups" "loop: $loop_lag ms, $loop_sent wake-ups at most" \
  "$up_lag ms, $up_sent wake-ups at most" "$(figure_ratio "$up_lag" "$loop_lag")" "largest $up_hi ms" "$held"

echo "== CPU and memory while waiting"
printf '%-32s %14s %12s %10s\n' run "CPU per second" "peak RSS" reported
for n in 1 1000; do
  targets "$n" 20 >"$scratch/idle"
  /usr/bin/time -f '%U %S %e %M' -o "$scratch/time" "$bin/tambrisk-wol-up" --timeout 15 -f "$scratch/idle" >"$scratch/out" || true
  # (GNU time says first when the status was not 0.)
  read -r user sys wall rss < <(tail -1 "$scratch/time")
  down=$(grep -c '^down ' "$scratch/out" || true)
  cpu=$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.2f%%", 100 * (u + s) / w }')
  printf '%-32s %14s %9.1f MB %10s\n' "$n never waking, 15 s" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$down of $n"
  if ((n == 1)); then
    held=$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { print (100 * (u + s) / w <= 1) ? "yes" : "no" }')
    goal "one idle machine: <= 1% of a core" "$held"
    figure "waiting 15 s for one machine that never wakes: CPU" "≤ 1% of a core" - "$cpu" - \
      "one run; $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') MB resident" "$held"
  else
    held=$( ((down == 1000 && rss <= 16384)) && echo yes || echo no)
    goal "a thousand: every one reported, peak RSS <= 16 MB" "$held"
    figure "waiting 15 s for a thousand that never wake: peak resident memory" "≤ 16 MB, every one reported" - \
      "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') MB ($down of 1000 reported)" - "one run; CPU $cpu" "$held"
  fi
done

# The link probe under a broadcast storm: one machine that never wakes,
# then a thousand, as root on their segment, while another card on the
# link sends 50,000 broadcast frames a second (bounded: 24 s).  The
# kernel's filters pass ARP and the targets' cards only (a thousand
# cards take 32 sockets, each filter within the socket's memory);
# before them every frame woke the loop (43% of a core, 1.6.0; 30% for
# 800 machines in 1.9.0, whose one filter the kernel refused).
echo "== the link probe under a broadcast flood of 50,000 frames/s"
printf '%-32s %14s\n' run "CPU per second"
peer python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("veth0", 0))
frame = (b"\xff" * 6 + bytes.fromhex("020000000077") + b"\x08\x00" + bytes(46))
end = time.monotonic() + 24
tick = time.monotonic()
while time.monotonic() < end:
    for _ in range(500):
        s.send(frame)
    tick += 0.01
    time.sleep(max(0, tick - time.monotonic()))' &
flood=$!
sleep 1
for n in 1 1000; do
  targets "$n" 20 >"$scratch/idle"
  /usr/bin/time -f '%U %S %e %M' -o "$scratch/time" "$bin/tambrisk-wol-up" --timeout 10 -f "$scratch/idle" \
    >"$scratch/out" 2>"$scratch/err" || true
  read -r user sys wall rss < <(tail -1 "$scratch/time")
  if ((n == 1)); then what="one machine, root, 10 s"; else what="a thousand machines, root, 10 s"; fi
  printf '%-32s %14s\n' "$what" "$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.2f%%", 100 * (u + s) / w }')"
  grep 'warning: the kernel took no filter' "$scratch/err" | sort -u || true
  held=$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { print (100 * (u + s) / w <= 5) ? "yes" : "no" }')
  goal "the link probe under a broadcast flood, $what: <= 5% of a core" "$held"
  figure "the link probe under 50,000 broadcast frames a second, $what: CPU" "≤ 5% of a core" - \
    "$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.2f%%", 100 * (u + s) / w }')" - "one run" "$held"
done
wait "$flood"
exit "$failed"
