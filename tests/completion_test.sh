#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the completions as each shell would, inside a network namespace
# of its own whose interfaces and neighbour table it sets, with a fixture
# ethers file that also holds hostile lines:
#   - bash: the completion function, called with the words, line and
#     cursor bash itself would give it;
#   - zsh: an interactive zsh in a pseudo-terminal (tmux), typed into;
#   - fish: `complete -C`.
# Usage: tests/completion_test.sh [BASH_FILE ZSH_FILE FISH_FILE]
#   (by default the files in completions/; the install test passes the
#   installed ones)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=("${@:-}")
if ((${#files[@]} != 3)); then
    files=("$here/../completions/tambrisk-wol" "$here/../completions/_tambrisk-wol"
           "$here/../completions/tambrisk-wol.fish")
fi
for f in "${!files[@]}"; do files[f]=$(cd "$(dirname "${files[f]}")" && pwd)/$(basename "${files[f]}"); done

if [[ ${_tambrisk_wol_inside-} != 1 ]]; then
    export _tambrisk_wol_inside=1
    if ((EUID == 0)) && unshare --net true 2>/dev/null; then
        exec unshare --net "$0" "${files[@]}"
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        exec unshare --user --map-root-user --net "$0" "${files[@]}"
    elif [[ ${TAMBRISK_STRICT-} == 1 ]]; then
        echo "cannot make a network namespace" >&2
        exit 1
    fi
    echo "skipped: cannot make a network namespace (neither root nor user namespaces)"
    exit 77
fi

set -e
ip link set lo up
ip link add wa type veth peer name wb
ip addr add 192.0.2.1/24 brd 192.0.2.255 dev wa
ip addr add 198.51.100.1/24 brd + dev wb
ip link set wa up
ip link set wb up
ip neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev wa nud permanent
ip neigh add 192.0.2.3 lladdr 02:00:00:00:00:03 dev wa nud permanent
set +e

work=$(mktemp -d)
socket=tambrisk-wol-completion-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
ethers=$here/data/ethers
failed=0
fail() {
    printf 'FAIL: %s\n' "$@"
    failed=1
}
# same WANT GOT: the two lists of lines, order aside.
same() {
    [[ $(sort <<<"$2") == "$(sort <<<"$3")" ]] ||
        fail "$1" "  want: ${2//$'\n'/ | }" "  got:  ${3//$'\n'/ | }"
}

all_addresses='08:00:2b:4c:59:23
00-1A-2B-3C-4D-5E
02:00:00:00:00:02
08:00:20:01:02:03
02:00:00:00:00:03'
broadcasts='192.0.2.255
198.51.100.255
255.255.255.255'

### bash
# The words bash gives a completion function: split at blanks, and each
# word-break character other than a blank (':' among them) a word of its own.
bash_complete() {
    local line=$1 word="" c i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == [[:space:]] ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $COMP_WORDBREAKS == *"$c"* ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            COMP_WORDS+=("$c")
            word=""
        else
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _tambrisk_wol tambrisk-wol "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
}
(
    _tambrisk_wol_ethers=$ethers
    # shellcheck source=../completions/tambrisk-wol
    source "${files[0]}"
    expect() { same "bash: '$1'" "$2" "$(bash_complete "$1")"; }
    expect "tambrisk-wol " "$all_addresses"
    expect "tambrisk-wol 00-1" "00-1A-2B-3C-4D-5E"
    expect "tambrisk-wol des" "00-1A-2B-3C-4D-5E"
    expect "tambrisk-wol old" "08:00:20:01:02:03"
    expect "tambrisk-wol also" "02:00:00:00:00:02"
    # Past a colon, bash replaces only what follows the last one.
    expect "tambrisk-wol 02:00:00:00:00:0" $'02\n03'
    expect "tambrisk-wol 08:00:2" $'2b:4c:59:23\n20:01:02:03'
    expect "tambrisk-wol *" ""
    expect "tambrisk-wol evil" ""
    expect "tambrisk-wol 02:00:00:00:00:02 " "$broadcasts"
    expect "tambrisk-wol 02:00:00:00:00:02 1" $'192.0.2.255\n198.51.100.255'
    expect "tambrisk-wol 02:00:00:00:00:02 wa" "192.0.2.255"
    expect "tambrisk-wol 02:00:00:00:00:02 w" $'192.0.2.255\n198.51.100.255'
    expect "tambrisk-wol aa:bb:cc:dd:ee:ff 255.255.255.255 " $'9\n7'
    expect "tambrisk-wol aa:bb:cc:dd:ee:ff 255.255.255.255 7" "7"
    expect "tambrisk-wol aa:bb:cc:dd:ee:ff 255.255.255.255 9 " ""
    exit $failed
) || failed=1

### fish
fish_expect() {
    local got
    got=$(fish --no-config -c 'set -g _tambrisk_wol_ethers $argv[1]; source $argv[2]; complete -C $argv[3]' \
        "$ethers" "${files[2]}" "$1")
    same "fish: '$1'" "$2" "$got"
}
fish_expect "tambrisk-wol " $'08:00:2b:4c:59:23\tprinter
00-1A-2B-3C-4D-5E\tdesk
02:00:00:00:00:02\talso-a-neighbour
08:00:20:01:02:03\toldbox
02:00:00:00:00:03\t192.0.2.3 on wa'
fish_expect "tambrisk-wol des" $'00-1A-2B-3C-4D-5E\tdesk'
fish_expect "tambrisk-wol old" $'08:00:20:01:02:03\toldbox'
fish_expect "tambrisk-wol evil" ""
fish_expect "tambrisk-wol 02:00:00:00:00:02 " $'192.0.2.255\twa\n198.51.100.255\twb\n255.255.255.255\tlocal segment'
fish_expect "tambrisk-wol 02:00:00:00:00:02 wa" $'192.0.2.255\twa'
fish_expect "tambrisk-wol 02:00:00:00:00:02 192.0.2.255 " $'9\tdiscard port\n7\techo port'
fish_expect "tambrisk-wol 02:00:00:00:00:02 192.0.2.255 9 " ""

### zsh, typed into a terminal
zsh_screen() { tmux -L "$socket" capture-pane -p -t zsh; }
# Waits (three seconds at most) until the screen shows the text (less
# any blanks at its end, which a screen line does not keep).
zsh_wait() {
    local i text=${1%"${1##*[! ]}"}
    for ((i = 0; i < 60; i++)); do
        zsh_screen | grep -qF -- "$text" && return 0
        sleep 0.05
    done
    return 1
}
# zsh_type TEXT: clears the line and screen, types TEXT and a Tab.
zsh_type() {
    tmux -L "$socket" send-keys -t zsh C-u C-l
    tmux -L "$socket" send-keys -t zsh -l "$1"
    zsh_wait "ZSH> $1" || fail "zsh: '$1' did not show"
    tmux -L "$socket" send-keys -t zsh Tab
}
# zsh_line TEXT WANT: Tab after TEXT leaves WANT on the line.
zsh_line() {
    zsh_type "$1"
    zsh_wait "ZSH> $2" || fail "zsh: '$1' + Tab" "  want: '$2'" "  screen: $(zsh_screen | grep 'ZSH>')"
}
# zsh_list TEXT SHOWN...: Tab after TEXT lists each SHOWN (tabs twice:
# the first may insert what all candidates share).
zsh_list() {
    local text=$1 shown
    shift
    zsh_type "$text"
    sleep 0.2
    tmux -L "$socket" send-keys -t zsh Tab
    for shown in "$@"; do
        zsh_wait "$shown" || fail "zsh: '$text' + Tab does not list '$shown'" "$(zsh_screen)"
    done
}

cat >"$work/.zshrc" <<ZSHRC
PS1='ZSH> '
fpath=("$(dirname "${files[1]}")" \$fpath)
_tambrisk_wol_ethers='$ethers'
autoload -Uz compinit && compinit -u -D
ZSHRC
# The completion file must carry its command's name for compinit.
[[ $(basename "${files[1]}") == _tambrisk-wol ]] || fail "zsh completion not named _tambrisk-wol"
tmux -L "$socket" new-session -d -s zsh -x 160 -y 50 \
    "env -i HOME=$work ZDOTDIR=$work TERM=xterm PATH=$PATH zsh -i"
if ! zsh_wait "ZSH> "; then
    fail "zsh did not start" "$(zsh_screen)"
else
    zsh_line "tambrisk-wol des" "tambrisk-wol 00-1A-2B-3C-4D-5E "
    zsh_line "tambrisk-wol ol" "tambrisk-wol 08:00:20:01:02:03 "
    zsh_line "tambrisk-wol 02:00:00:00:00:02 wa" "tambrisk-wol 02:00:00:00:00:02 192.0.2.255 "
    zsh_line "tambrisk-wol 02:00:00:00:00:02 192" "tambrisk-wol 02:00:00:00:00:02 192.0.2.255 "
    zsh_list "tambrisk-wol " "00-1A-2B-3C-4D-5E  -- desk" "08:00:20:01:02:03  -- oldbox" \
        "02:00:00:00:00:02  -- also-a-neighbour" "02:00:00:00:00:03  -- 192.0.2.3 on wa"
    zsh_list "tambrisk-wol 02:00:00:00:00:02 " "192.0.2.255  -- wa" "198.51.100.255  -- wb" \
        "255.255.255.255  -- local segment"
    zsh_list "tambrisk-wol 02:00:00:00:00:02 255.255.255.255 " "9  -- discard port" "7  -- echo port"
    zsh_type "tambrisk-wol 02:00:00:00:00:02 255.255.255.255 9 "
    sleep 0.3
    [[ $(zsh_screen | grep -c .) -le 1 ]] || fail "zsh: something offered after the third argument" "$(zsh_screen)"
    zsh_type "tambrisk-wol evil"
    sleep 0.3
    zsh_screen | grep -qF "ZSH> tambrisk-wol evil" || fail "zsh: hostile name completed" "$(zsh_screen)"
fi

if [[ -e completion-ran-this ]]; then
    fail "text from the ethers file was run"
fi
((failed == 0)) && echo "completion: bash, zsh and fish offer as expected"
exit $failed
