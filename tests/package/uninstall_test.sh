#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs into a prefix whose path holds a space, below a directory that
# was there before (with a file of its own), then runs the uninstall
# target: every installed file and every directory the install made must
# be gone, and what was there before must stay.
# Nothing is run, captured or sent; it runs in a network namespace of
# its own all the same (tests/e2e/lib/peer.sh), as every test of the toolkit's
# programs does.
# Usage: tests/package/uninstall_test.sh BUILD_DIR
set -euo pipefail
# shellcheck source=../e2e/lib/peer.sh
source "$(dirname "$0")/../e2e/lib/peer.sh"
own_netns "$0" "$@"
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix="$root/with space/usr"
mkdir -p "$prefix/share/man"
echo mine >"$prefix/share/man/keep"
cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -x $prefix/bin/tambrisk-wol-listen ]] || { echo "FAIL: not installed"; exit 1; }
cmake --build "$build" --target uninstall >/dev/null
left=$(cd "$root" && find . | LC_ALL=C sort)
want=$'.\n./with space\n./with space/usr\n./with space/usr/share\n./with space/usr/share/man\n./with space/usr/share/man/keep'
if [[ $left != "$want" ]]; then
  echo "FAIL: after uninstall:"; echo "$left"; exit 1
fi
echo "ok: every installed file and created directory removed, the rest kept"

# A staged install (DESTDIR, as a packager's): uninstalling takes back
# the staged files, never the ones at the same paths in the real prefix.
mkdir -p "$prefix/bin"
echo real >"$prefix/bin/tambrisk-wol"
DESTDIR="$root/stage" cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -x $root/stage$prefix/bin/tambrisk-wol ]] || { echo "FAIL: not staged"; exit 1; }
cmake --build "$build" --target uninstall >/dev/null
if [[ $(cat "$prefix/bin/tambrisk-wol") != real ]]; then
  echo "FAIL: uninstalling a staged install touched the real prefix"; exit 1
fi
left=$(find "$root/stage" -type f | wc -l)
if ((left != 0)); then
  echo "FAIL: $left staged files left after uninstall"; find "$root/stage" -type f; exit 1
fi
echo "ok: a staged install is taken back from its stage, the real prefix untouched"
