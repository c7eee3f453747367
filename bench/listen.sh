#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The listener's benchmarks, in one run:
#
# Files: one capture of FRAMES frames (ordinary UDP traffic of mixed
# sizes, a wake-up every thousandth frame: UDP to port 9 and to port 7,
# each also under a VLAN tag, in turn; default a million) as pcap
# and, converted by editcap, as pcapng, read by the listener, by
# `tshark -r FILE -Y wol` and by `tcpdump -r FILE -w /dev/null`
# (libpcap's own read loop), and by bench/read_floor.c (the file read
# through a page-aligned buffer of the listener's size, or mapped whole,
# every sixth octet touched, nothing else: the floor for any reader that
# looks for a wake-up, built every way the project could build it, the
# fastest of all taken; and the read floor held within 1.1x of the
# mapped one, which a buffer off a page boundary would miss);
# median wall times
# (hyperfine; tshark once) as ratios, the wake-ups each finds, and the
# listener's peak resident memory for the file and one a tenth its size.
# The listener must find every wake-up the generator says it wrote, and
# tshark (whose dissector takes UDP to port 9 alone, tagged or not)
# those to port 9: the listener's finds beyond tshark's must be the
# generator's count of those to port 7.
#
# Live: a veth pair in network namespaces that this script makes, fed by
# bench/traffic.c with sendmmsg as fast as it goes; the listener and
# then `tcpdump -i IF -w /dev/null` take the same feed: frames taken,
# frames the kernel dropped, CPU time per frame, peak resident memory,
# wake-ups reported.
#
# Needs the build's prerequisites, tcpdump, tshark (editcap), hyperfine,
# time (GNU time) and root or a user namespace.  Its figures go to
# build/bench/figures/listen.tsv for bench/table.sh.
#
# Usage: bench/listen.sh [FRAMES]     (default 1000000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
frames=${1:-1000000}
out=$root/build/bench-listen

source "$root/tests/e2e/lib/peer.sh"
source "$here/lib/figures.sh"
if [[ -z ${TAMBRISK_OUTER_NETNS-} ]]; then  # built once, outside
  figures_begin listen "$@"
  (cd "$root" && cmake --preset release >/dev/null &&
     cmake --build --preset release --target tambrisk-wol-listen bench_traffic read_floor >/dev/null)
  mkdir -p "$out"
fi
# Everything below, files included, in a network namespace of its own.
TAMBRISK_STRICT=ON own_netns "$0" "$@"
# Another build's listener may be measured the same way (before and after
# a change): TAMBRISK_BENCH_LISTENER=path.
listener=${TAMBRISK_BENCH_LISTENER:-$root/build/release/tambrisk-wol-listen}
traffic=$root/build/release/bench_traffic
# The floor is the fastest the same work goes: bench/read_floor.c as
# the release preset builds it, and as the C compiler builds it at -O2
# and -O3, with and without the hardening flags, each reading the file
# and mapping it; the fastest of them.
floors=("$root/build/release/read_floor") floor_names=("the release preset's")
hardening="-fPIE -pie -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -Wl,-z,relro,-z,now"
for flags in "-O2" "-O3" "-O2 $hardening" "-O3 $hardening"; do
  floors+=("$out/read_floor.${#floors[@]}")
  floor_names+=("${flags%% *}${flags#-O?}")
  # (Word splitting wanted: the flags are words.)
  # shellcheck disable=SC2086
  ${CC:-cc} $flags -o "${floors[-1]}" "$root/bench/read_floor.c"
done
wakes=$((frames / 1000))
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

# --- Files -------------------------------------------------------------
# (The generator's own count of each kind of wake-up it wrote.)
read -r _ made_udp9 _ made_udp7 _ made_vlan9 _ made_vlan7 < <("$traffic" pcap "$out/big.pcap" "$frames")
"$traffic" pcap "$out/small.pcap" $((frames / 10)) >/dev/null
editcap -F pcapng "$out/big.pcap" "$out/big.pcapng"
made_port9=$((made_udp9 + made_vlan9)) made_port7=$((made_udp7 + made_vlan7))
median() {  # command...: hyperfine's median wall time in seconds (its rounds' times left in $out/h.times)
  hyperfine -N --warmup 1 --runs 5 --export-json "$out/h.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; r = json.load(open(sys.argv[1]))["results"][0]
print(*r["times"], file=open(sys.argv[2], "w")); print(r["median"])' "$out/h.json" "$out/h.times"
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
{
  echo "Files: $frames frames, $(du -m "$out/big.pcap" | cut -f1) MiB as pcap, $wakes wake-ups"
  echo
  echo "| format | reader | wall time | vs the floor | vs tcpdump's | tshark's time over this | wake-ups found |"
  echo "|---|---|---:|---:|---:|---:|---:|"
} >"$out/files.md"
for format in pcap pcapng; do
  file=$out/big.$format
  t_read= t_map=
  for k in "${!floors[@]}"; do
    t=$(median "${floors[k]} $file")
    if [[ -z $t_read ]] || awk -v a="$t" -v b="$t_read" 'BEGIN { exit !(a < b) }'; then
      t_read=$t read_how=${floor_names[k]}
    fi
    t=$(median "${floors[k]} --mmap $file")
    if [[ -z $t_map ]] || awk -v a="$t" -v b="$t_map" 'BEGIN { exit !(a < b) }'; then
      t_map=$t map_how=${floor_names[k]}
    fi
  done
  t_floor=$(awk -v a="$t_read" -v b="$t_map" 'BEGIN { print (a < b) ? a : b }')
  t_listen=$(median "$listener -r $file")
  read -ra listen_times <"$out/h.times"
  t_dump=$(median "tcpdump -r $file -w /dev/null")
  start=$(date +%s.%N)
  n_shark=$(tshark -r "$file" -Y wol 2>/dev/null | wc -l)
  t_shark=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
  n_listen=$("$listener" -r "$file" | wc -l)
  for row in "tambrisk-wol-listen|$t_listen|$n_listen" "bench/read_floor.c|$t_read|-" \
             "bench/read_floor.c --mmap|$t_map|-" \
             "tcpdump -r -w /dev/null|$t_dump|-" "tshark -Y wol|$t_shark|$n_shark"; do
    IFS='|' read -r name t n <<<"$row"
    [[ $name == bench/read_floor.c ]] && name="bench/read_floor.c, read (${read_how/-fPIE*/hardened}, the fastest build)"
    [[ $name == "bench/read_floor.c --mmap" ]] &&
      name="bench/read_floor.c, mapped (${map_how/-fPIE*/hardened}, the fastest build)"
    printf '| %s | %s | %.3f s | %s | %s | %s | %s |\n' "$format" "$name" "$t" "$(ratio "$t" "$t_floor")" \
      "$(ratio "$t" "$t_dump")" "$(ratio "$t_shark" "$t")" "$n" >>"$out/files.md"
  done
  awk -v a="$t_listen" -v b="$t_floor" 'BEGIN { exit !(a / b > 1.2) }' &&
    echo "goal missed: reading $format takes more than 1.2x the floor's time" >&2
  # (A floor that reads into a buffer off a page boundary takes several
  # times a mapped walk's time on some machines: then it is no floor.)
  awk -v a="$t_read" -v b="$t_map" 'BEGIN { exit !(a / b > 1.1) }' &&
    echo "goal missed: the read floor takes more than 1.1x the mapped walk's time on $format" >&2
  floor_how=$(awk -v a="$t_read" -v b="$t_map" -v r="read, $read_how" -v m="mapped, $map_how" \
    'BEGIN { print (a < b) ? r : m }')
  figure "reading a $format file of $frames frames: wall time" "≤ 1.2x the fastest floor" \
    "$(printf '%.3f s' "$t_floor") (${floor_how/-fPIE*/hardened})" "$(printf '%.3f s' "$t_listen")" \
    "$(figure_ratio "$t_listen" "$t_floor")" "$(figure_spread '%.3f s' "${listen_times[@]}")" \
    "$(figure_held "$t_listen / $t_floor <= 1.2")"
  figure "the read floor against a mapped walk, $format" "≤ 1.1x" "$(printf '%.3f s' "$t_map") (mapped)" \
    "$(printf '%.3f s' "$t_read")" "$(figure_ratio "$t_read" "$t_map")" - "$(figure_held "$t_read / $t_map <= 1.1")"
  figure "wake-ups found in the $format file" "every one written ($wakes)" "tshark: $n_shark" "$n_listen" - - \
    "$( ((n_listen == wakes)) && echo yes || echo no)"
  figure "the listener's finds beyond tshark's, $format" "those to port 7 written ($made_port7)" - \
    "$((n_listen - n_shark))" - - "$( ((n_listen - n_shark == made_port7)) && echo yes || echo no)"
  # The listener finds every wake-up written; tshark, those to port 9.
  ((n_listen == wakes && n_shark == made_port9 && n_listen - n_shark == made_port7)) ||
    { echo "wake-ups found: listener $n_listen (made $wakes), tshark $n_shark (made $made_port9 to port 9);" \
        "the listener's $((n_listen - n_shark)) beyond tshark's against $made_port7 to port 7 made" >&2; exit 1; }
done
kib_small=$(peak_kib "$listener" -r "$out/small.pcap")
kib_big=$(peak_kib "$listener" -r "$out/big.pcap")
{
  echo
  echo "Wake-ups written: $made_udp9 UDP to port 9, $made_udp7 to port 7, $made_vlan9 and $made_vlan7 of each under a VLAN tag."
  echo
  echo "Peak resident memory of the listener: $kib_small KiB for $((frames / 10)) frames, $kib_big KiB for $frames."
} >>"$out/files.md"
figure "the listener's peak memory reading a file of $frames frames" "flat: as for a tenth of it" \
  "$kib_small KiB ($((frames / 10)) frames)" "$kib_big KiB" "$(figure_ratio "$kib_big" "$kib_small")" - \
  "$( ((kib_big <= kib_small + 512)) && echo yes || echo no)"
rm -f "$out/big.pcap" "$out/big.pcapng" "$out/small.pcap" "$out"/read_floor.*

# --- Live ----------------------------------------------------------------
trap peer_stop EXIT
peer_start bench1 bench0
sleep 0.3
live_frames=$((frames * 2))

# Runs a capture (under GNU time) on bench1 while the generator sends;
# prints "frames_sent send_seconds" and leaves the capture's stderr in
# $out/capture.err and time's in $out/time.
feed=
run_live() {
  /usr/bin/time -o "$out/time" -f "%U %S %M" "$@" >/dev/null 2>"$out/capture.err" &
  local time_pid=$!
  sleep 1
  # shellcheck disable=SC2086
  peer "$traffic" send bench0 "$live_frames" $feed >"$out/sent"
  sleep 1
  pkill -INT -P $time_pid
  wait $time_pid || true
}
{
  echo "Live: $live_frames frames into a veth pair by sendmmsg, $((live_frames / 1000)) wake-ups"
  echo
  echo "Feeds: mixed sizes (60 to 1514 octets), and small (64 octets, as"
  echo "acknowledgements are, but the wake-ups). \"Frames taken\" are those"
  echo "that reached the capture; the listener's kernel filter keeps out"
  echo "frames too short for a wake-up. CPU per frame is per frame sent."
  echo
  echo "| capture | feed | frames sent | send rate | frames taken | dropped by the kernel | CPU per frame | peak memory | wake-ups reported |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
} >"$out/live.md"
row() {  # name taken dropped reported; leaves the CPU per frame (ns) in $row_ns
  read -r sent seconds <"$out/sent"
  read -r user system kib <"$out/time"
  row_ns=$(awk -v u="$user" -v s="$system" -v n="$sent" 'BEGIN { printf "%.0f", (u + s) / n * 1e9 }')
  printf '| %s | %s | %d | %.0f kframes/s | %d | %d | %.0f ns | %d KiB | %s |\n' "$1" "${feed:-mixed}" "$sent" \
    "$(awk -v n="$sent" -v s="$seconds" 'BEGIN { print n / s / 1000 }')" "$2" "$3" \
    "$(awk -v u="$user" -v s="$system" -v n="$sent" 'BEGIN { print (u + s) / n * 1e9 }')" "$kib" "$4" >>"$out/live.md"
}
lost=0
for feed in "" small; do
  run_live "$listener" -i bench1 -q
  summary=$(grep -E 'frames seen' "$out/capture.err")
  read -r seen reported dropped < <(sed -E 's/.*: ([0-9]+) frames seen, ([0-9]+) wake-ups reported, ([0-9]+) dropped.*/\1 \2 \3/' <<<"$summary")
  row tambrisk-wol-listen "$seen" "$dropped" "$reported"
  listen_ns=$row_ns
  # With nothing dropped by the kernel, every wake-up must be reported:
  # the filter may keep out no wake-up.
  if ((dropped == 0 && reported != live_frames / 1000)); then
    echo "FAIL: ${feed:-mixed} feed: $reported wake-ups reported of $((live_frames / 1000))"
    lost=1
  fi
  run_live tcpdump -Z root -i bench1 -w /dev/null
  taken=$(sed -nE 's/^([0-9]+) packets captured/\1/p' "$out/capture.err")
  dropped=$(sed -nE 's/^([0-9]+) packets dropped by kernel/\1/p' "$out/capture.err")
  row "tcpdump -w /dev/null" "$taken" "$dropped" "-"
  figure "live capture, ${feed:-mixed} feed of $live_frames frames: CPU per frame sent" \
    "every wake-up reported ($((live_frames / 1000)))" "tcpdump: $row_ns ns" "$listen_ns ns (reported $reported)" \
    "$(figure_ratio "$listen_ns" "$row_ns")" - "$( ((reported == live_frames / 1000)) && echo yes || echo no)"
done

cat "$out/files.md"
echo
cat "$out/live.md"
((lost == 0))
