# SPDX-License-Identifier: MIT
# Sourced by the end-to-end scripts: a row passes or fails with a line
# each, counted; the script ends with its counts.
#   ok NAME                       a row that passed
#   bad NAME [DETAIL]...          a row that failed, with what it saw
#   skip NAME WHY                 a row that cannot run here (a failure
#                                 when $strict is ON)
#   expect_eq NAME EXPECTED ACTUAL
#   expect_lines NAME EXPECTED ACTUAL   the same lines, in any order

passed=0 failed=0 skipped=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAIL: $1"; shift; printf '  %s\n' "$@"; failed=$((failed + 1)); }
skip() {
  if [[ ${strict:-OFF} == ON ]]; then bad "$1" "must run in a strict build: $2"; return; fi
  echo "skip: $1: $2"; skipped=$((skipped + 1))
}
expect_eq() {  # name, expected, actual
  if [[ $2 == "$3" ]]; then ok "$1"; else bad "$1" "expected: ${2//$'\n'/ | }" "actual:   ${3//$'\n'/ | }"; fi
}
expect_lines() {  # name, expected, actual: their lines compared sorted
  expect_eq "$1" "$(LC_ALL=C sort <<<"$2")" "$(LC_ALL=C sort <<<"$3")"
}
