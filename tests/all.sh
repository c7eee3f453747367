#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: the hardened release build with its
# end-to-end, memcheck, packaging, hardening and static-analysis tests;
# the same suite built with ASan and UBSan; and a minute of fuzzing.
#
#   tests/all.sh [--strict]
#
# --strict (what CI runs) makes warnings errors, requires every checker,
# and fails the namespace tests where they cannot run instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/.."
strict=OFF
[[ ${1-} == --strict ]] && strict=ON

for preset in test sanitize; do
    echo "== $preset"
    cmake --preset "$preset" -DTAMBRISK_STRICT=$strict
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
tests/fuzz.sh "${FUZZ_SECONDS:-60}"
