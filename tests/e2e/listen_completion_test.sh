#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The listener's completions: bash through its function with the words
# bash would give it, fish through `complete -C`, zsh parsed.  A fixture
# ethers file holds good lines, a CRLF line and hostile ones.
#   tests/e2e/listen_completion_test.sh [BASH_FILE ZSH_FILE FISH_FILE]
# It only asks the completion functions for words: the listener is never
# run, nothing is captured or sent.  It runs in a network namespace of
# its own all the same (tests/e2e/lib/peer.sh), where the interfaces offered
# after -i are that namespace's: the loopback alone, whatever the
# machine has.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib/peer.sh
source "$here/tests/e2e/lib/peer.sh"
own_netns "$0" "$@"
bash_file=${1:-$here/completions/tambrisk-wol-listen}
zsh_file=${2:-$here/completions/_tambrisk-wol-listen}
fish_file=${3:-$here/completions/tambrisk-wol-listen.fish}
ethers=$(mktemp)
trap 'rm -f "$ethers"' EXIT
printf '%s\n' '00:1a:2b:3c:4d:5e desk' $'0a:1b:2c:3d:4e:5f nas\r' '$(touch /tmp/pwned) evil' \
  $'aa:bb:cc:dd:ee:ff\e[1m bold' '# 11:22:33:44:55:66 comment' >"$ethers"
# A last line without a newline, as scripts write them.
printf '0b:1b:2c:3d:4e:5f last' >>"$ethers"
strict=${TAMBRISK_STRICT:-OFF}
# shellcheck source=lib/rows.sh
source "$here/tests/e2e/lib/rows.sh"
in_bash() {  # words...; the last is the one being completed
  _tambrisk_wol_ethers=$ethers bash -c '
    source "$1"; shift
    COMP_WORDS=(tambrisk-wol-listen "$@"); COMP_CWORD=$#
    _tambrisk_wol_listen; printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "$@" | sort
}
expect_eq "bash: options" $'--json' "$(in_bash --j)"
expect_eq "bash: files after --ethers" "$(cd "$(dirname "$ethers")" && compgen -f -- "$(basename "$ethers")")" \
  "$(cd "$(dirname "$ethers")" && in_bash --ethers "$(basename "$ethers")")"
expect_eq "bash: interfaces after -i" "lo" "$(in_bash -i l)"
expect_eq "bash: addresses, CRLF and last line taken, hostile lines left out" \
  $'00:1a:2b:3c:4d:5e\n0a:1b:2c:3d:4e:5f\n0b:1b:2c:3d:4e:5f' "$(in_bash '')"
expect_eq "bash: addresses by their start" '0b:1b:2c:3d:4e:5f' "$(in_bash '0b')"
expect_eq "bash: nothing after -c" "" "$(in_bash -c '')"
if command -v fish >/dev/null; then
  in_fish() {
    _tambrisk_wol_ethers=$ethers fish --no-config -c "source '$fish_file'; complete -C '$1'" | cut -f1 | sort
  }
  expect_eq "fish: options" $'--json' "$(in_fish 'tambrisk-wol-listen --js')"
  expect_eq "fish: interfaces after -i" "lo" "$(in_fish 'tambrisk-wol-listen -i l')"
  expect_eq "fish: addresses" $'00:1a:2b:3c:4d:5e\n0a:1b:2c:3d:4e:5f\n0b:1b:2c:3d:4e:5f' "$(in_fish 'tambrisk-wol-listen ')"
else
  skip "fish" "fish is missing"
fi
if command -v zsh >/dev/null; then
  zsh -n "$zsh_file"; expect_eq "zsh: parses" 0 $?
fi
[[ ! -e /tmp/pwned ]]; expect_eq "nothing from the file ran" 0 $?
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
