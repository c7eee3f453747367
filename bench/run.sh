#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures one wake-up of the tool side by side with the floor (bench/floor.c:
# the same system calls in plain C, same compiler and flags) and with a
# Python script doing the same two sends: instructions executed, counted
# by callgrind, and wall time, median of many runs by hyperfine.
#
# Everything runs inside a network namespace that this script makes, with
# a veth pair whose one end carries the default route, so the broadcasts
# never leave it.  Needs valgrind, hyperfine and python3.
#
# Usage: bench/run.sh [runs]        (default 1000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

if [[ ${1-} != --inside ]]; then
    cmake --workflow --preset release >/dev/null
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
tool=("$root/build/release/tambrisk-wol" "$mac")
floor=("$root/build/release/wake_floor" "$mac")
py=("$python" "$here/wake.py" "$mac")

for cmd in tool floor py; do
    declare -n c=$cmd
    out=$("${c[@]}")
    [[ $out == "sent $mac via 255.255.255.255:9" ]] || { echo "$cmd printed: $out" >&2; exit 1; }
done

# Instructions: callgrind's total for one run (the median of three).
instructions() {
    local n
    for _ in 1 2 3; do
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            sed -n 's/.*Collected : *//p'
    done | sort -n | sed -n 2p
}
i_tool=$(instructions "${tool[@]}")
i_floor=$(instructions "${floor[@]}")
i_py=$(instructions "${py[@]}")

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 100 --runs "$runs" --export-json "$json" \
    -n tambrisk-wol "${tool[*]}" -n floor "${floor[*]}" -n python "${py[*]}" >/dev/null

"$python" - "$json" "$i_tool" "$i_floor" "$i_py" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
instr = dict(zip(["tambrisk-wol", "floor", "python"], map(int, sys.argv[2:5])))
runs = len(results["floor"]["times"])
print(f"| program | instructions | vs floor | median wall time | vs floor |")
print(f"|---|---:|---:|---:|---:|")
for name in ["tambrisk-wol", "floor", "python"]:
    med = results[name]["median"]
    print(f"| {name} | {instr[name]:,} | {instr[name] / instr['floor']:.3f}x "
          f"| {med * 1e6:,.0f} µs | {med / results['floor']['median']:.3f}x |")
print(f"\n(callgrind: median of 3 runs; wall time: hyperfine, median of {runs} runs)")
PY
