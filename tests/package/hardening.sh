#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that a release binary carries the hardening its toolchain can
# give: position-independent, full RELRO, a non-executable stack, stack
# protection and fortified calls.  What a toolchain cannot give is named
# with the reason, not counted as missing.
# Usage: tests/package/hardening.sh BINARY COMPILER_ID glibc|musl|other static|dynamic
set -uo pipefail
binary=$1 compiler=$2 libc=$3 link=$4
# shellcheck source=../e2e/lib/rows.sh
source "$(dirname "$0")/../e2e/lib/rows.sh"
holds() {  # description, then a command that succeeds when it holds
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then ok "$what"; else bad "$what" "missing"; fi
}
header=$(readelf -hW "$binary")
segments=$(readelf -lW "$binary")
dynamic=$(readelf -dW "$binary")
# A static binary has no dynamic symbols: its calls are in the full table.
symbols=$(readelf --dyn-syms --syms -W "$binary")

holds "position-independent executable" grep -q 'Type: *DYN' <<<"$header"
if [[ $link == static ]]; then
  holds "statically linked: no interpreter" bash -c '! grep -q INTERP <<<"$1"' _ "$segments"
  holds "no shared library needed" bash -c '! grep -q NEEDED <<<"$1"' _ "$dynamic"
fi
holds "RELRO segment" grep -q 'GNU_RELRO' <<<"$segments"
holds "immediate binding (full RELRO)" grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
holds "non-executable stack" grep -qE 'GNU_STACK.* RW +0x' <<<"$segments"
holds "stack protector" grep -q '__stack_chk_fail' <<<"$symbols"
if [[ $libc != glibc ]]; then
  echo "not checked: fortified calls ($libc has no fortified variants of its functions)"
elif [[ $compiler == Clang ]]; then
  echo "not checked: fortified calls (clang does not fortify glibc's printf family, and the tool calls nothing else glibc fortifies)"
else
  holds "fortified output calls" grep -qE '__((f|s|sn)?printf|fwrite)_chk' <<<"$symbols"
fi
echo "$passed passed, $failed failed"
((failed == 0))
