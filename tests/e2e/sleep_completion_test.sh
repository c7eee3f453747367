#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tambrisk-wol-sleep's completions, driven directly: bash's function,
# fish's `complete -C`, zsh's file parsed.
#   tests/e2e/sleep_completion_test.sh [BASH-FILE ZSH-FILE FISH-FILE]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
bash_file=${1:-$here/completions/tambrisk-wol-sleep}
zsh_file=${2:-$here/completions/_tambrisk-wol-sleep}
fish_file=${3:-$here/completions/tambrisk-wol-sleep.fish}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/register.key" "$scratch/relay.conf" "$scratch/status.txt"
mkdir "$scratch/state" "$scratch/stash"
cd "$scratch" || exit 1
failed=0 passed=0
check() {
  if [[ $2 == "$3" ]]; then passed=$((passed + 1)); echo "ok: $1"
  else failed=$((failed + 1)); echo "FAIL: $1"; echo "  expected: ${2//$'\n'/ | }"; echo "  actual:   ${3//$'\n'/ | }"; fi
}
in_bash() {  # words...; the last is the one being completed
  bash -c '
    source "$1"; shift
    COMP_WORDS=(tambrisk-wol-sleep "$@"); COMP_CWORD=$#
    _tambrisk_wol_sleep; printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "$@" | sort
}
in_fish() {
  fish --no-config -c "source '$fish_file'; complete -C '$1'" | cut -f1 | sort
}
every=$'--dry-run\n--force\n--help\n--json\n--key\n--lease\n--state-dir\n--to\n--version\n-h\n-n'
while IFS='|' read -r name words want; do
  # shellcheck disable=SC2086 # the words are split on purpose
  check "bash: $name" "$(printf -- "$want")" "$(in_bash $words)"
done <<'EOF2'
long options by their start|--st|--state-dir
files after --key|--key re|register.key\nrelay.conf
directories alone after --state-dir|--state-dir st|stash\nstate
interfaces as the words|l|lo
nothing after a value's option|--lease 7|
options again after a value|--to 192.0.2.1 --dr|--dry-run
EOF2
check "bash: a dash gives every option" "$every" "$(in_bash -)"
if command -v fish >/dev/null; then
  check "fish: long options" $'--state-dir' "$(in_fish 'tambrisk-wol-sleep --st')"
  check "fish: files after --key" $'register.key\nrelay.conf' "$(in_fish 'tambrisk-wol-sleep --key re')"
elif [[ ${TAMBRISK_STRICT:-OFF} == ON ]]; then
  check "fish present" yes no
fi
if command -v zsh >/dev/null; then
  zsh -n "$zsh_file"; check "zsh: parses" 0 $?
elif [[ ${TAMBRISK_STRICT:-OFF} == ON ]]; then
  check "zsh present" yes no
fi
echo "$passed passed, $failed failed"
((failed == 0))
