#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The relay's completions: bash through its function with the words bash
# would give it, fish through `complete -C`, zsh parsed.  It takes only
# options: files after -f and --ethers, users after -u, nothing else.
# Nothing is run, captured or sent; it runs in a network namespace of
# its own all the same (tests/e2e/lib/peer.sh), as every test of the toolkit's
# programs does.
#   tests/e2e/relay_completion_test.sh [BASH_FILE ZSH_FILE FISH_FILE]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib/peer.sh
source "$here/tests/e2e/lib/peer.sh"
own_netns "$0" "$@"
bash_file=${1:-$here/completions/tambrisk-wol-relay}
zsh_file=${2:-$here/completions/_tambrisk-wol-relay}
fish_file=${3:-$here/completions/tambrisk-wol-relay.fish}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/relay.conf" "$scratch/relay.old" "$scratch/other"
cd "$scratch" || exit 1
failed=0 passed=0
check() {
  if [[ $2 == "$3" ]]; then passed=$((passed + 1)); echo "ok: $1"
  else failed=$((failed + 1)); echo "FAIL: $1"; echo "  expected: ${2//$'\n'/ | }"; echo "  actual:   ${3//$'\n'/ | }"; fi
}
in_bash() {  # words...; the last is the one being completed
  bash -c '
    source "$1"; shift
    COMP_WORDS=(tambrisk-wol-relay "$@"); COMP_CWORD=$#
    _tambrisk_wol_relay; printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "$@" | sort
}
in_fish() {
  fish --no-config -c "source '$fish_file'; complete -C '$1'" | cut -f1 | sort
}
every=$'--check\n--config\n--ethers\n--help\n--json\n--metrics\n--new-key\n--state\n--status\n--user\n--version\n-f\n-h\n-u'
# name | words (bash, separated by spaces) | expected (\n between)
while IFS='|' read -r name words want; do
  # shellcheck disable=SC2086 # the words are split on purpose
  check "bash: $name" "$(printf -- "$want")" "$(in_bash $words)"
done <<'EOF2'
long options by their start|--c|--check\n--config
files after -f|-f relay.|relay.conf\nrelay.old
files after --ethers|--ethers ot|other
files after --new-key|--new-key ot|other
files after --state|--state ot|other
files after --metrics|--metrics ot|other
users after -u|-u roo|root
options again after a value|-f relay.conf --j|--json
EOF2
check "bash: nothing typed gives every option" "$every" "$(in_bash '')"
if command -v fish >/dev/null; then
  check "fish: long options" $'--check\n--config' "$(in_fish 'tambrisk-wol-relay --c')"
  check "fish: files after -f" $'relay.conf\nrelay.old' "$(in_fish 'tambrisk-wol-relay -f relay.')"
  check "fish: users after -u" "root" "$(in_fish 'tambrisk-wol-relay -u roo')"
  check "fish: no files where no argument is taken" "" "$(in_fish 'tambrisk-wol-relay rel')"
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
