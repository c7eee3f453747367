#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tambrisk-wol-up's completions, driven directly: bash's function, fish's
# `complete -C`, zsh's file parsed.
#   tests/e2e/up_completion_test.sh [BASH-FILE ZSH-FILE FISH-FILE]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
bash_file=${1:-$here/completions/tambrisk-wol-up}
zsh_file=${2:-$here/completions/_tambrisk-wol-up}
fish_file=${3:-$here/completions/tambrisk-wol-up.fish}
strict=${TAMBRISK_STRICT:-OFF}
# shellcheck source=lib/rows.sh
source "$here/tests/e2e/lib/rows.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/lab.txt" "$scratch/lab.old" "$scratch/office.key"
cd "$scratch" || exit 1
in_bash() {  # words...; the last is the one being completed
  bash -c '
    source "$1"; shift
    COMP_WORDS=(tambrisk-wol-up "$@"); COMP_CWORD=$#
    _tambrisk_wol_up; printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "$@" | sort
}
in_fish() {
  fish --no-config -c "source '$fish_file'; complete -C '$1'" | cut -f1 | sort
}
every=$'--ethers\n--file\n--force\n--help\n--interface\n--interval\n--json\n--key\n--password\n--port\n--stagger\n--timeout\n--to\n--version\n-f\n-h\n-i\n-p\n-t'
while IFS='|' read -r name words want; do
  # shellcheck disable=SC2086 # the words are split on purpose
  expect_eq "bash: $name" "$(printf -- "$want")" "$(in_bash $words)"
done <<'EOF2'
long options by their start|--st|--stagger
files after -f|-f lab.|lab.old\nlab.txt
files after --key|--key off|office.key
interfaces after -i|-i l|lo
nothing after a number's option|--port 2|
options again after a value|-f lab.txt --js|--json
EOF2
expect_eq "bash: a dash gives every option" "$every" "$(in_bash -)"
if command -v fish >/dev/null; then
  expect_eq "fish: long options" $'--stagger' "$(in_fish 'tambrisk-wol-up --st')"
  expect_eq "fish: files after -f" $'lab.old\nlab.txt' "$(in_fish 'tambrisk-wol-up -f lab.')"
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
