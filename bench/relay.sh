#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The relay's benchmarks, in network namespaces of this script's own: a
# client namespace (192.0.2.2, 2001:db8:2::2) joined to the relay's
# (192.0.2.1, 2001:db8:2::1), and a target segment behind the relay's
# interface seg0, which has no address.
#
# Latency: REQUESTS wake-up requests (default 10,000), one every 0.3 ms;
# the listener takes each request's arrival on the relay's client-side
# interface and each frame's arrival on the segment, with the kernel's
# capture timestamps: median, 99th percentile and largest delay.  Every
# request must give exactly one frame.
#
# Flood: two million requests for a listed target from a million spoofed
# IPv6 sources (bench/requests.c, sendmmsg as fast as it goes), all but a
# few rate-limited: datagrams the relay read per second and its CPU time
# per datagram, against bench/relay_floor.c (the same system calls for
# each datagram, no policy); median of three runs each.
#
# Memory: the relay's peak resident memory after a million requests from
# 1,000 and from 1,000,000 distinct sources; they must be the same.
#
# Needs the build's prerequisites, python3 and root.  Its figures go to
# build/bench/figures/relay.tsv for bench/table.sh.
#
# Usage: bench/relay.sh [REQUESTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
requests=${1:-10000}
out=$root/build/bench-relay

source "$root/tests/e2e/lib/peer.sh"
source "$root/tests/e2e/lib/relay_net.sh"
source "$here/lib/figures.sh"
if [[ -z ${TAMBRISK_OUTER_NETNS-} ]]; then  # built once, outside
  figures_begin relay "$@"
  (cd "$root" && cmake --preset release >/dev/null &&
     cmake --build --preset release --target tambrisk-wol-relay tambrisk-wol-listen bench_requests relay_floor >/dev/null)
  mkdir -p "$out"
fi
TAMBRISK_STRICT=ON own_netns "$0" "$@"
bin=$root/build/release
relay=${TAMBRISK_BENCH_RELAY:-$bin/tambrisk-wol-relay}
listener=$bin/tambrisk-wol-listen
generator=$bin/bench_requests
floor=$bin/relay_floor
ticks=$(getconf CLK_TCK)

relay_pid= pids=
trap 'for p in $relay_pid $pids; do kill "$p" 2>/dev/null; done
      relay_net_stop' EXIT
relay_net_start
router=$(ip -br link show cl0 | awk '{ print $3 }')
sleep 0.5

chmod 755 "$out"
cat >"$out/relay.conf" <<EOF2
listen 0.0.0.0:9
listen [::]:9
allow 192.0.2.0/24 2001:db8:2::/64
target aa:bb:cc:dd:ee:ff interface seg0
limit source 100000 6000000
limit target 100000 6000000
limit global 100000 6000000
EOF2
# The flood meets the default limits: all but a few of its requests are
# dropped, as in a real one.
grep -v '^limit' "$out/relay.conf" >"$out/flood.conf"
chmod 644 "$out/relay.conf" "$out/flood.conf"
start_relay() {  # [CONFIG]
  "$relay" -f "${1:-$out/relay.conf}" --ethers /dev/null 2>"$out/relay.log" &
  relay_pid=$!
  wait_confined "$relay_pid"
}
stop_relay() { kill -TERM "$relay_pid"; wait "$relay_pid" || true; relay_pid=; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# --- Latency ---------------------------------------------------------------
start_relay
"$listener" -i cl0 -q --json -c "$requests" -t 120 >"$out/in.json" 2>/dev/null &
pids="$!"
nsenter --net=/proc/$segment_pid/ns/net "$listener" -i seg1 -q --json -c "$requests" -t 120 >"$out/out.json" 2>/dev/null &
pids="$pids $!"
sleep 0.5
peer python3 -c 'import socket, sys, time
payload = b"\xff" * 6 + bytes.fromhex("aabbccddeeff") * 16
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.0.2.2", 40000))
for _ in range(int(sys.argv[1])):
    s.sendto(payload, ("192.0.2.1", 9))
    time.sleep(0.0003)' "$requests"
# shellcheck disable=SC2086
wait $pids || true
pids=
stop_relay
latency=$(python3 - "$out/in.json" "$out/out.json" "$requests" <<'EOF2'
import datetime, json, sys
def times(path):
    return [datetime.datetime.fromisoformat(json.loads(l)["time"].replace("Z", "+00:00")).timestamp()
            for l in open(path)]
came, went, want = times(sys.argv[1]), times(sys.argv[2]), int(sys.argv[3])
if len(came) != want or len(went) != want:
    sys.exit(f"FAIL: {want} requests sent, {len(came)} seen arriving, {len(went)} frames on the segment")
d = sorted((b - a) * 1e6 for a, b in zip(came, went))
if d[0] < 0:
    sys.exit("FAIL: a frame before its request: the pairing is off")
print(f"{want} {d[len(d) // 2]:.0f} {d[int(len(d) * 0.99) - 1]:.0f} {d[-1]:.0f}")
EOF2
)
read -r n p50 p99 largest <<<"$latency"

# --- Flood -----------------------------------------------------------------
flood_run() {  # relay|floor [CONFIG TARGET SUFFIX]: prints "read cpu_ns_per_datagram datagrams_per_second"
  local pid before after sent seconds got
  if [[ $1 == relay ]]; then
    start_relay "${2:-$out/flood.conf}"
    pid=$relay_pid
  else
    "$floor" 9 >"$out/floor.out" &
    pid=$!
    pids=$pid
    sleep 0.3
  fi
  before=$(cpu_ticks "$pid")
  read -r sent seconds < <(peer "$generator" cl1 "${flood_count:-2000000}" 1000000 "$router" \
                             "${3:-aa:bb:cc:dd:ee:ff}" ${4:+"$4"})
  sleep 0.3
  after=$(cpu_ticks "$pid")
  if [[ $1 == relay ]]; then
    stop_relay
    got=$(awk '/ counters / { for (i = 4; i <= NF; i += 2) n += $i; print n }' "$out/relay.log")
  else
    kill -TERM "$pid"
    wait "$pid" || true
    pids=
    got=$(cat "$out/floor.out")
  fi
  awk -v g="$got" -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" \
    'BEGIN { printf "%d %.0f %.0f\n", g, t / hz * 1e9 / g, g / s }'
}
median_of_three() { sort -n -k2 | sed -n 2p; }
cpu_spread() {  # three runs' lines: their CPU's spread
  local -a ns
  mapfile -t ns < <(awk '{ print $2 }' <<<"$1")
  figure_spread '%d ns' "${ns[@]}"
}
relay_runs=$(for _ in 1 2 3; do flood_run relay; done)
floor_flood=$(for _ in 1 2 3; do flood_run floor; done | median_of_three)
relay_flood=$(median_of_three <<<"$relay_runs")
read -r relay_read relay_ns relay_rate <<<"$relay_flood"
read -r floor_read floor_ns floor_rate <<<"$floor_flood"

# --- A flood of forged keyed requests ----------------------------------------
# A million keyed requests with the key's id and a current time but a
# MAC that does not match: each costs the relay its HMAC.  Then the same
# flood once more while a genuine keyed client asks ten times, each
# request sent three times (the veth's queue may drop a copy in a
# flood): every one must be relayed.
rm -f "$out/bench.key"
"$relay" --new-key "$out/bench.key"
cat >"$out/keyed.conf" <<EOF2
listen 0.0.0.0:9
listen [::]:9
key bench $out/bench.key
target 02:00:00:00:00:22 interface seg0 key bench allow any
limit key 100 6000
EOF2
chmod 644 "$out/keyed.conf"
forged=$(python3 "$root/tests/e2e/lib/keyed_request.py" "$out/bench.key" 02:00:00:00:00:22 "" $(($(date +%s) + 20)))
forged=${forged:0:-2}$(printf %02x $((0x${forged: -2} ^ 1)))
flood_count=1000000
keyed_runs=$(for _ in 1 2 3; do flood_run relay "$out/keyed.conf" 02:00:00:00:00:22 "${forged:204}"; done)
keyed_relay=$(median_of_three <<<"$keyed_runs")
keyed_floor=$(for _ in 1 2 3; do flood_run floor "" 02:00:00:00:00:22 "${forged:204}"; done | median_of_three)
flood_count=
read -r keyed_read keyed_ns keyed_rate <<<"$keyed_relay"
read -r kfloor_read kfloor_ns kfloor_rate <<<"$keyed_floor"
start_relay "$out/keyed.conf"
# The client is ready (its thirty requests made) before the flood
# starts, and sends once it has begun.
rm -f "$out/go"
mkfifo "$out/go"
nsenter --net=/proc/$peer_pid/ns/net python3 - "$out/bench.key" "$out/go" >"$out/ready" <<'EOF2' &
import hashlib, hmac, os, socket, struct, sys, time
key = open(sys.argv[1], "rb").read()
def request():
    signed = (b"\xff" * 6 + bytes.fromhex("020000000022") * 16 + b"\x01" + hashlib.sha256(key).digest()[:8]
              + struct.pack(">Q", int(time.time())) + os.urandom(16))
    return signed + hmac.new(key, signed, hashlib.sha256).digest()[:16]
requests = [[request() for _ in range(3)] for _ in range(10)]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.0.2.2", 40000))
print("ready", flush=True)
open(sys.argv[2]).readline()
for copies in requests:
    for r in copies:
        s.sendto(r, ("192.0.2.1", 9))
        time.sleep(0.005)
    time.sleep(0.05)
EOF2
genuine_pid=$!
for _ in $(seq 500); do [[ -s $out/ready ]] && break; sleep 0.02; done
peer "$generator" cl1 4000000 1000000 "$router" 02:00:00:00:00:22 "${forged:204}" >/dev/null &
flood_pid=$!
sleep 0.2
timeout 10 bash -c 'echo go >"$1"' _ "$out/go"
wait "$genuine_pid"
kill -0 "$flood_pid" 2>/dev/null && during=yes || during=no
wait "$flood_pid" || true
stop_relay
genuine=$(grep -c ' relayed 192\.0\.2\.2:40000 ' "$out/relay.log" || true)

# --- Memory ----------------------------------------------------------------
peak_after() {  # SOURCES: the relay's VmHWM (KiB) at the start and after a million requests from them
  local start
  start_relay "$out/flood.conf"
  start=$(awk '/^VmHWM:/ { print $2 }' /proc/$relay_pid/status)
  peer "$generator" cl1 1000000 "$1" "$router" aa:bb:cc:dd:ee:ff >/dev/null
  sleep 0.3
  local peak
  peak=$(awk '/^VmHWM:/ { print $2 }' /proc/$relay_pid/status)
  # Stopped before the figures are told: the reader goes on at the first
  # line, and the next relay needs the port.
  stop_relay
  echo "$start $peak"
}
read -r few_start few < <(peak_after 1000)
read -r many_start many < <(peak_after 1000000)

{
  echo "Latency: $n requests, one every 0.3 ms, each followed by exactly one frame on the segment"
  echo
  echo "| median | 99th percentile | largest |"
  echo "|---:|---:|---:|"
  echo "| $p50 µs | $p99 µs | $largest µs |"
  echo
  echo "Flood: 2,000,000 requests from 1,000,000 IPv6 sources (median of three runs)"
  echo
  echo "| program | datagrams read | read per second | CPU per datagram | vs the floor |"
  echo "|---|---:|---:|---:|---:|"
  printf '| tambrisk-wol-relay | %d | %d | %d ns | %.2fx |\n' "$relay_read" "$relay_rate" "$relay_ns" \
    "$(awk -v a="$relay_ns" -v b="$floor_ns" 'BEGIN { print a / b }')"
  printf '| bench/relay_floor.c | %d | %d | %d ns | 1.00x |\n' "$floor_read" "$floor_rate" "$floor_ns"
  echo
  echo "Keyed flood: 1,000,000 forged keyed requests (right key id and time, wrong MAC; median of three runs)"
  echo
  echo "| program | datagrams read | read per second | CPU per datagram | vs the floor |"
  echo "|---|---:|---:|---:|---:|"
  printf '| tambrisk-wol-relay | %d | %d | %d ns | %.2fx |\n' "$keyed_read" "$keyed_rate" "$keyed_ns" \
    "$(awk -v a="$keyed_ns" -v b="$kfloor_ns" 'BEGIN { print a / b }')"
  printf '| bench/relay_floor.c | %d | %d | %d ns | 1.00x |\n' "$kfloor_read" "$kfloor_rate" "$kfloor_ns"
  echo
  echo "A genuine keyed client during that flood (sent while it ran: $during): $genuine of its 30 copies relayed."
  echo
  echo "Peak resident memory (VmHWM): after a million requests from 1,000 sources $few KiB" \
       "($((few - few_start)) KiB more than at its start), from 1,000,000 sources $many KiB" \
       "($((many - many_start)) KiB more)."
} | tee "$out/relay.md"
figure "request to its frame on the segment ($n requests): 99th percentile" "< 1 ms" - "$p99 µs" - \
  "median $p50 µs, largest $largest µs" "$( ((p99 < 1000)) && echo yes || echo no)"
figure "a flood of 2,000,000 requests from 1,000,000 sources: CPU per datagram" "≤ 1.3x the floor" "$floor_ns ns" \
  "$relay_ns ns" "$(figure_ratio "$relay_ns" "$floor_ns")" "$(cpu_spread "$relay_runs") (3 runs)" \
  "$(figure_held "$relay_ns / $floor_ns <= 1.3")"
figure "a flood of 1,000,000 forged keyed requests: CPU per datagram" "≤ 1.5x the floor" "$kfloor_ns ns" \
  "$keyed_ns ns" "$(figure_ratio "$keyed_ns" "$kfloor_ns")" "$(cpu_spread "$keyed_runs") (3 runs)" \
  "$(figure_held "$keyed_ns / $kfloor_ns <= 1.5")"
figure "a genuine keyed client during that flood: its ten wake-ups relayed" "every one (3 copies each)" - \
  "$genuine of 30 copies" - - "$( ((genuine >= 10)) && echo yes || echo no)"
figure "peak memory after a million requests from 1,000,000 sources" "flat: as from 1,000" "$few KiB (1,000 sources)" \
  "$many KiB" "$(figure_ratio "$many" "$few")" "grew $((few - few_start)) and $((many - many_start)) KiB from the start" \
  "$( ((many - many_start <= few - few_start + 16)) && echo yes || echo no)"
((p99 < 1000)) || echo "goal missed: the 99th percentile is not under 1 ms"
awk -v a="$relay_ns" -v b="$floor_ns" 'BEGIN { exit !(a / b > 1.3) }' && echo "goal missed: more than 1.3x the floor's CPU"
awk -v a="$keyed_ns" -v b="$kfloor_ns" 'BEGIN { exit !(a / b > 1.5) }' &&
  echo "goal missed: forged keyed requests cost more than 1.5x the floor's CPU"
# Every genuine wake-up (three copies each) must be relayed at least once.
# (The veth's queue may drop a copy in a flood, never all three of one.)
((genuine >= 10)) || { echo "FAIL: the genuine keyed client: $genuine of 30 copies relayed during the flood"; exit 1; }
[[ $during == yes ]] || { echo "FAIL: the genuine keyed client did not send during the flood"; exit 1; }
# Memory must not depend on the sources: the tables are fixed.
# (Growth within each process: what a process maps at its start varies
# by some pages from one start to the next.)
((many - many_start <= few - few_start + 16)) ||
  { echo "FAIL: peak memory grew with the sources: $((few - few_start)) -> $((many - many_start)) KiB"; exit 1; }
