#!/usr/bin/env bash
# Builds and runs every test: the hardened release build with its
# end-to-end, memcheck, hardening and static-analysis tests; the same
# suite built with ASan and UBSan; and a minute of fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset test
cmake --workflow --preset sanitize
tests/fuzz.sh "${FUZZ_SECONDS:-60}"
