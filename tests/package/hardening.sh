#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that a release binary carries the hardening its toolchain can
# give: position-independent, full RELRO, a non-executable stack, stack
# protection and fortified calls.  What a toolchain cannot give is named
# with the reason, not counted as missing.
# Usage: tests/package/hardening.sh BINARY COMPILER_ID glibc|musl|other static|dynamic
set -uo pipefail
binary=$1 compiler=$2 libc=$3 link=$4
failed=0
check() {  # description, then a command that succeeds when it holds
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "ok: $what"
  else
    echo "MISSING: $what"
    failed=1
  fi
}
header=$(readelf -hW "$binary")
segments=$(readelf -lW "$binary")
dynamic=$(readelf -dW "$binary")
# A static binary has no dynamic symbols: its calls are in the full table.
symbols=$(readelf --dyn-syms --syms -W "$binary")

check "position-independent executable" grep -q 'Type: *DYN' <<<"$header"
if [[ $link == static ]]; then
  check "statically linked: no interpreter" bash -c '! grep -q INTERP <<<"$1"' _ "$segments"
  check "no shared library needed" bash -c '! grep -q NEEDED <<<"$1"' _ "$dynamic"
fi
check "RELRO segment" grep -q 'GNU_RELRO' <<<"$segments"
check "immediate binding (full RELRO)" grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
check "non-executable stack" grep -qE 'GNU_STACK.* RW +0x' <<<"$segments"
check "stack protector" grep -q '__stack_chk_fail' <<<"$symbols"
if [[ $libc != glibc ]]; then
  echo "not checked: fortified calls ($libc has no fortified variants of its functions)"
elif [[ $compiler == Clang ]]; then
  echo "not checked: fortified calls (clang does not fortify glibc's printf family, and the tool calls nothing else glibc fortifies)"
else
  check "fortified output calls" grep -qE '__((f|s|sn)?printf|fwrite)_chk' <<<"$symbols"
fi
exit $failed
