#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package and holds it to lintian's pedantic checks:
# any error, warning, info, pedantic or experimental tag fails.
# Usage: tests/lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null)
deb=$(echo "$out"/tambrisk-wol_*.deb)
echo "lintian --pedantic -I -E $(basename "$deb"):"
report=$(lintian --pedantic -I -E --tag-display-limit 0 "$deb" 2>&1) || true
printf '%s\n' "${report:-(nothing to report)}"
! grep -qE '^[EWIPX]: ' <<<"$report"
