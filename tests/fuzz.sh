#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the parse_mac fuzzer with clang and runs it, seeded from the
# unit tests' address table.  Usage: tests/fuzz.sh [seconds]  (default 60)
# Any finding stops it with a non-zero status and a crash-* file.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus" "$out/seeds"

flags=(-std=c++20 -g -O1 -Wall -Wextra -Isrc -Itests)
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  tests/parse_mac_fuzz.cpp src/wake_payload.cpp src/udp_send.cpp -o "$out/parse_mac_fuzz"
clang++ "${flags[@]}" tests/fuzz_seeds.cpp -o "$out/fuzz_seeds"
"$out/fuzz_seeds" "$out/seeds"

"$out/parse_mac_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" "$out/seeds"
