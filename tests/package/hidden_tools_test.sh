#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the package-format tests as on a machine without Debian's and
# RPM's package tools (Fedora without dpkg, Alpine, Arch): with dpkg-deb,
# dpkg-shlibdeps, lintian, rpmbuild and rpmlint hidden from PATH, each
# must skip (status 77) with its reason in a build that is not strict,
# and fail in a strict one.
# Usage: tests/package/hidden_tools_test.sh BUILD_DIR COMPILER_ID SOURCE_DIR E2E_TEST_BINARY
set -uo pipefail
build=$1 compiler=$2 source=$3 e2e=$4
here=$(cd "$(dirname "$0")" && pwd)
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
# A PATH of its own: every command of the usual directories but those.
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
    for command in "$dir"/*; do
        name=${command##*/}
        case $name in
        dpkg-deb | dpkg-shlibdeps | lintian | rpmbuild | rpmlint) continue ;;
        esac
        [[ -e $bin/$name ]] || ln -s "$command" "$bin/$name"
    done
done
failed=0
while IFS='|' read -r name command; do
    for strict in OFF ON; do
        # shellcheck disable=SC2086
        out=$(PATH=$bin TAMBRISK_STRICT=$strict $command 2>&1)
        status=$?
        want=77
        [[ $strict == ON ]] && want=1
        if [[ $status == "$want" ]]; then
            echo "ok: $name, strict $strict: status $status: $(tail -1 <<<"$out")"
        else
            echo "FAIL: $name, strict $strict: status $status, want $want"
            printf '  %s\n' "$out" | tail -5
            failed=1
        fi
    done
done <<EOF2
lintian|$here/lintian_test.sh $build $compiler
package|$here/install_test.sh package $build $e2e
rpm|$here/rpm_test.sh $build
EOF2
exit $failed
