#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures one wake-up, instructions executed (callgrind, median of three
# runs) and median wall time over many runs (hyperfine), of:
#   - the distribution build (dynamic, glibc) and its floor: bench/floor.c,
#     the same system calls and line in plain C, same compiler and flags;
#   - the static build (static PIE, musl) and the same floor built the
#     same way;
#   - bench/raw.c: the same calls with no C library at all, the limit;
#   - bench/wake.py: the same two sends in Python.
#
# Everything runs inside a network namespace that this script makes, with
# a veth pair whose one end carries the default route, so the broadcasts
# never leave it.  Needs valgrind, hyperfine, python3, musl-dev and the
# build's own prerequisites.  Its figures (each build against its floor,
# the static build against the distribution build) go to
# build/bench/figures/run.tsv for bench/table.sh.
#
# Usage: bench/run.sh [runs]        (default 1000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/lib/figures.sh"

if [[ ${1-} != --inside ]]; then
    cd "$root"
    figures_begin run "${1:-1000}"
    cmake --workflow --preset release >/dev/null
    cmake --build --preset release --target wake_floor >/dev/null
    cmake --preset static -B build/bench-static -DTAMBRISK_TESTS=OFF >/dev/null
    # (The sender and the floors alone: nothing else of the static build is measured.)
    cmake --build build/bench-static --target tambrisk-wol wake_floor wake_raw >/dev/null
    python=$(python3 -c 'import sys; print(sys.executable)')
    if ((EUID == 0)); then
        exec unshare --net "$0" --inside "$python" "${1:-1000}"
    fi
    exec unshare --user --map-root-user --net "$0" --inside "$python" "${1:-1000}"
fi
python=$2 runs=$3

ip link set lo up
ip link add wa type veth peer name wb
ip addr add 192.0.2.1/24 dev wa
ip link set wa up
ip link set wb up
ip route add default dev wa

mac=aa:bb:cc:dd:ee:ff
names=(tambrisk-wol floor tambrisk-wol-static floor-static raw python)
commands=(
    "$root/build/release/tambrisk-wol $mac"
    "$root/build/release/wake_floor $mac"
    "$root/build/bench-static/tambrisk-wol $mac"
    "$root/build/bench-static/wake_floor $mac"
    "$root/build/bench-static/wake_raw $mac"
    "$python $here/wake.py $mac"
)

for i in "${!names[@]}"; do
    read -ra c <<<"${commands[i]}"
    out=$("${c[@]}")
    [[ $out == "sent $mac via 255.255.255.255:9" ]] || { echo "${names[i]} printed: $out" >&2; exit 1; }
done

# Instructions: callgrind's totals for three runs, "LOWEST,MEDIAN,HIGHEST".
instructions() {
    for _ in 1 2 3; do
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            sed -n 's/.*Collected : *//p'
    done | sort -n | paste -sd,
}
counts=()
hyperfine_args=()
for i in "${!names[@]}"; do
    read -ra c <<<"${commands[i]}"
    counts+=("$(instructions "${c[@]}")")
    hyperfine_args+=(-n "${names[i]}" "${commands[i]}")
done

json=$(mktemp) rows=$(mktemp)
trap 'rm -f "$json" "$rows"' EXIT
hyperfine -N --warmup 100 --runs "$runs" --export-json "$json" "${hyperfine_args[@]}" >/dev/null

"$python" - "$json" "$rows" "${names[@]}" -- "${counts[@]}" <<'PY'
import json, sys
args = sys.argv[3:]
cut = args.index("--")
names, three = args[:cut], [list(map(int, c.split(","))) for c in args[cut + 1:]]
instr = {n: c[1] for n, c in zip(names, three)}
instr_three = dict(zip(names, three))
results = json.load(open(sys.argv[1]))["results"]
wall = {r["command"]: r["median"] for r in results}
runs = len(results[0]["times"])
def middle_half(times):  # the 25th to the 75th percentile, in µs
    t = sorted(times)
    return f"{t[len(t) // 4] * 1e6:,.0f}–{t[(len(t) * 3) // 4] * 1e6:,.0f} µs (middle half of {len(t)})"
spread = {r["command"]: middle_half(r["times"]) for r in results}
floor_of = {"tambrisk-wol": "floor", "floor": "floor", "tambrisk-wol-static": "floor-static",
            "floor-static": "floor-static", "raw": "floor-static", "python": "floor"}
print("| program | instructions | vs its floor | median wall time | vs its floor | vs distribution build |")
print("|---|---:|---:|---:|---:|---:|")
for n in names:
    f = floor_of[n]
    print(f"| {n} | {instr[n]:,} | {instr[n] / instr[f]:.3f}x ({f}) | {wall[n] * 1e6:,.0f} µs "
          f"| {wall[n] / wall[f]:.3f}x | {wall[n] / wall['tambrisk-wol']:.3f}x |")
print(f"\n(callgrind: median of 3 runs; wall time: hyperfine, median of {runs} runs)")

# The figures, a tab-separated line each: figure goal floor measured ratio spread held.
def held(ok): return "yes" if ok else "no"
with open(sys.argv[2], "w") as out:
    def row(*fields): print("\t".join(fields), file=out)
    for n, what in (("tambrisk-wol", "distribution build"), ("tambrisk-wol-static", "static build")):
        f = floor_of[n]
        row(f"one wake-up, {what}: wall time", "≤ 1.10x its floor", f"{wall[f] * 1e6:,.0f} µs",
            f"{wall[n] * 1e6:,.0f} µs", f"{wall[n] / wall[f]:.2f}x", spread[n], held(wall[n] / wall[f] <= 1.10))
        row(f"one wake-up, {what}: instructions", "≤ 1.10x its floor", f"{instr[f]:,}", f"{instr[n]:,}",
            f"{instr[n] / instr[f]:.2f}x", f"{instr_three[n][0]:,}–{instr_three[n][2]:,} (3 runs)",
            held(instr[n] / instr[f] <= 1.10))
    n, d = "tambrisk-wol-static", "tambrisk-wol"
    row("one wake-up, static build against the distribution build: wall time", "≤ 0.50x (twice as fast)",
        f"{wall[d] * 1e6:,.0f} µs (distribution)", f"{wall[n] * 1e6:,.0f} µs", f"{wall[n] / wall[d]:.2f}x",
        spread[n], held(wall[n] / wall[d] <= 0.5))
    row("one wake-up, raw system calls (the limit): wall time", "-", f"{wall['floor-static'] * 1e6:,.0f} µs",
        f"{wall['raw'] * 1e6:,.0f} µs", f"{wall['raw'] / wall['floor-static']:.2f}x", spread["raw"])
PY
while IFS=$'\t' read -r -a f; do figure "${f[@]}"; done <"$rows"
