#!/usr/bin/env bash
# Checks that a release binary carries its hardening: position-independent,
# full RELRO, a non-executable stack, stack protection and fortified calls.
# Usage: tests/hardening.sh BINARY
set -uo pipefail
binary=$1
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
symbols=$(readelf --dyn-syms -W "$binary")

check "position-independent executable" grep -q 'Type: *DYN' <<<"$header"
check "RELRO segment" grep -q 'GNU_RELRO' <<<"$segments"
check "immediate binding (full RELRO)" grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
check "non-executable stack" grep -qE 'GNU_STACK.* RW +0x' <<<"$segments"
check "stack protector" grep -q '__stack_chk_fail' <<<"$symbols"
check "fortified output calls" grep -qE '__(f?printf|fwrite)_chk' <<<"$symbols"
exit $failed
