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
strict=${TAMBRISK_STRICT:-OFF}
# shellcheck source=lib/rows.sh
source "$here/tests/e2e/lib/rows.sh"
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
  expect_eq "bash: $name" "$(printf -- "$want")" "$(in_bash $words)"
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
expect_eq "bash: nothing typed gives every option" "$every" "$(in_bash '')"
if command -v fish >/dev/null; then
  expect_eq "fish: long options" $'--check\n--config' "$(in_fish 'tambrisk-wol-relay --c')"
  expect_eq "fish: files after -f" $'relay.conf\nrelay.old' "$(in_fish 'tambrisk-wol-relay -f relay.')"
  expect_eq "fish: users after -u" "root" "$(in_fish 'tambrisk-wol-relay -u roo')"
  expect_eq "fish: no files where no argument is taken" "" "$(in_fish 'tambrisk-wol-relay rel')"
else
  skip "fish" "fish is missing"
fi
if command -v zsh >/dev/null; then
  zsh -n "$zsh_file"; expect_eq "zsh: parses" 0 $?
else
  skip "zsh" "zsh is missing"
fi
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
