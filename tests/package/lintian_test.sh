#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package and holds it to lintian's pedantic checks:
# any error, warning, info, pedantic or experimental tag fails.
# Usage: tests/package/lintian_test.sh BUILD_DIR COMPILER_ID
set -euo pipefail
build=$1 compiler=$2
for tool in lintian dpkg-deb dpkg-shlibdeps; do
    if ! command -v $tool >/dev/null; then
        [[ ${TAMBRISK_STRICT:-OFF} == ON ]] && { echo "FAIL: $tool is needed in a strict build"; exit 1; }
        echo "skip: no $tool (the Debian package tools are not on this machine)"
        exit 77
    fi
done
suppress=()
if [[ $compiler == Clang ]]; then
    # The tool calls nothing from glibc but the printf family and fwrite,
    # and clang does not fortify the printf family: nothing to fortify.
    suppress=(--suppress-tags hardening-no-fortify-functions)
    echo "suppressed for a clang build: hardening-no-fortify-functions"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null)
deb=$(echo "$out"/tambrisk-wol_*.deb)
echo "lintian --pedantic -I -E $(basename "$deb"):"
# (Its working files in the test's own directory: lintian leaves some
# of them behind in TMPDIR.)
mkdir "$out/tmp"
report=$(TMPDIR=$out/tmp lintian --pedantic -I -E --tag-display-limit 0 "${suppress[@]}" "$deb" 2>&1) || true
printf '%s\n' "${report:-(nothing to report)}"
! grep -qE '^[EWIPX]: ' <<<"$report"
