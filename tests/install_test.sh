#!/usr/bin/env bash
# Installs the build into a scratch root, by `cmake --install` with DESTDIR
# or by unpacking the Debian package that CPack makes, checks that the
# binary, manual page and completion land in their places, and runs the
# end-to-end table against the installed binary.
# Usage: tests/install_test.sh install|package BUILD_DIR E2E_TEST_BINARY
set -euo pipefail
how=$1 build=$2 e2e=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

case $how in
install)
    DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
    ;;
package)
    (cd "$root" && cpack --config "$build/CPackConfig.cmake" -B "$root/out" >/dev/null)
    deb=$(echo "$root"/out/tambrisk-wol_*.deb)
    echo "package: $(basename "$deb")"
    dpkg-deb -f "$deb" Package Version Maintainer Section Depends Description | sed 's/^/  /'
    dpkg-deb -f "$deb" Depends | grep -q 'libc6' || { echo "FAIL: no libc dependency"; exit 1; }
    [[ $(dpkg-deb -f "$deb" Section) == net ]] || { echo "FAIL: section"; exit 1; }
    dpkg-deb -x "$deb" "$root"
    ;;
*)
    echo "usage: $0 install|package BUILD_DIR E2E_TEST_BINARY" >&2
    exit 2
    ;;
esac

# Exactly the binary, the manual page and the completion.
found=$(cd "$root" && find . -type f -not -path './out/*' | sort | tr '\n' ' ')
[[ $found == "./usr/bin/tambrisk-wol ./usr/share/bash-completion/completions/tambrisk-wol ./usr/share/man/man1/tambrisk-wol.1.gz " ]] ||
    { echo "FAIL: installed files: $found"; exit 1; }
zcat "$root/usr/share/man/man1/tambrisk-wol.1.gz" | cmp -s - "$(dirname "$0")/../man/tambrisk-wol.1" ||
    { echo "FAIL: installed manual page differs"; exit 1; }

TAMBRISK_WOL=$root/usr/bin/tambrisk-wol "$e2e" --gtest_brief=1 \
    --gtest_filter='Cases/Wake.PrintsSendsAndCloses/*:Loopback.*'
