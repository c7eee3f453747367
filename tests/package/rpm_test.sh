#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the RPM and holds it to rpmlint, with the project's settings
# (tests/package/rpmlint.toml, each with its reason): any error or warning fails.
# Also reads the package's own tags: name, licence, URL, packager,
# summary, changelog, and that it owns no directory of the system's.
# Usage: tests/package/rpm_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in rpmbuild rpmlint; do
    if ! command -v $tool >/dev/null; then
        [[ ${TAMBRISK_STRICT:-OFF} == ON ]] && { echo "FAIL: $tool is needed in a strict build"; exit 1; }
        echo "skip: no $tool"
        exit 77
    fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack -G RPM --config "$build/CPackConfig.cmake" -B "$out" >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
rpm=$out/tambrisk-wol-$version-1.$(uname -m).rpm
[[ -f $rpm ]] || { echo "FAIL: no $(basename "$rpm"):"; ls "$out"; exit 1; }
echo "rpmlint $(basename "$rpm"):"
report=$(rpmlint -c "$here/rpmlint.toml" "$rpm" 2>&1) || { echo "$report"; exit 1; }
echo "$report" | grep -E '^[^ ]+: [EW]: |packages and' || true
# (Not `! grep`: set -e does not stop at a negated command.)
if grep -qE '^[^ ]+: [EW]: ' <<<"$report"; then
    echo "FAIL: rpmlint reports an error or a warning"
    exit 1
fi

fail() { echo "FAIL: $*"; exit 1; }
q() { rpm -qp --qf "$1" "$rpm" 2>/dev/null; }
[[ $(q '%{LICENSE}') == MIT ]] || fail "licence $(q '%{LICENSE}')"
[[ $(q '%{URL}') == https://* ]] || fail "URL $(q '%{URL}')"
[[ $(q '%{PACKAGER}') == *'<'*'@'*'>' ]] || fail "packager $(q '%{PACKAGER}')"
[[ $(q '%{SUMMARY}') == "Wake a sleeping computer over the network" ]] || fail "summary $(q '%{SUMMARY}')"
# sed reads to the end: head would leave rpm to die of SIGPIPE, which
# pipefail and set -e turn into a silent failure.
first=$(rpm -qp --changelog "$rpm" 2>/dev/null | sed -n 1p)
[[ $first == *" - $version-1" ]] || fail "changelog starts: $first"
dirs=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" 2>/dev/null | awk '$1 ~ /^d/ { print $2 }')
[[ $dirs == /usr/share/doc/tambrisk-wol ]] || fail "directories owned: $dirs"
echo "ok: tags, changelog, no system directory owned"
