#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the sender's completions as each shell would, inside a network
# namespace of its own whose interfaces and neighbour table it sets, with
# an ethers file made of a fixture with hostile lines and the shapes real
# files have (CRLF line ends, a byte that is not UTF-8, no final newline):
#   - one table of cases, run through bash's completion function (with the
#     words, line and cursor bash itself would give it) and through fish's
#     `complete -C`;
#   - the rows where several candidates fit, typed with Tab into
#     interactive bash, zsh and fish in a pseudo-terminal (tmux): the line
#     keeps what was typed and the candidates are listed;
#   - a Turkish collation (built with localedef into a scratch directory),
#     `ip` missing from PATH, and an ethers file that is a FIFO or a
#     directory, in all three shells.
# Usage: tests/e2e/completion_test.sh [BASH_FILE ZSH_FILE FISH_FILE]
#   (by default the files in completions/; the install test passes the
#   installed ones)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=("$@")
if ((${#files[@]} != 3)); then
    files=("$here/../../completions/tambrisk-wol" "$here/../../completions/_tambrisk-wol"
           "$here/../../completions/tambrisk-wol.fish")
fi
for f in "${!files[@]}"; do files[f]=$(cd "$(dirname "${files[f]}")" && pwd)/$(basename "${files[f]}"); done
# shellcheck source=lib/peer.sh
source "$here/lib/peer.sh"
own_netns "$0" "${files[@]}"
# shellcheck source=lib/rows.sh
source "$here/lib/rows.sh"

strict=${TAMBRISK_STRICT:-OFF}
for tool in bash zsh fish tmux awk localedef; do
    command -v "$tool" >/dev/null && continue
    [[ $strict == ON ]] && { echo "FAIL: $tool is needed in a strict build"; exit 1; }
    echo "skip: $tool is missing"
    exit 77
done

set -e
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 || true
ip link set lo up
# Interfaces whose names share a start, one with two addresses, and two
# named like the words of ip's output.
ip link add name wa type veth peer name wib
ip link add name brd type veth peer name lladdr
ip addr add 192.0.2.1/24 brd + dev wa
ip addr add 203.0.113.1/25 brd + dev wa
ip addr add 198.51.100.1/24 brd + dev wib
ip addr add 203.0.113.129/25 brd + dev brd
for link in wa wib brd lladdr; do ip link set dev "$link" up; done
ip neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev wa nud permanent
ip neigh add 192.0.2.3 lladdr 02:00:00:00:00:03 dev wa nud permanent
ip neigh add 203.0.113.130 lladdr 02:00:00:00:00:04 dev brd nud permanent
ip neigh add 203.0.113.131 lladdr 02:00:00:00:00:05 dev lladdr nud permanent
set +e

work=$(mktemp -d)
# tmux's socket directory and fish's runtime directory in ours: nothing
# left in /tmp.
export TMUX_TMPDIR=$work
mkdir -m 700 "$work/run" && export XDG_RUNTIME_DIR=$work/run
socket=tambrisk-wol-completion-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
ethers=$work/ethers
{
    cat "$here/data/ethers"
    printf '02:00:00:00:00:0a desk-a\r\n02:00:00:00:00:0b desk-b\r\n'
    printf 'dc:00:00:00:00:01 server\n02:00:00:00:00:0c backup\n'
    printf '02:00:00:00:00:0e caf\xe9\n02:00:00:00:00:0f after-latin1\n'
    printf '02:00:00:00:00:10 ilkbahar  # a comment\n02:00:00:00:00:12 Izmir\n'
    printf '02:00:00:00:00:15 last'
} >"$ethers"
mkfifo "$work/fifo"
mkdir "$work/directory"
# A PATH with awk (and sort, for the test) and without ip.
mkdir "$work/noip"
ln -s "$(command -v awk)" "$(command -v sort)" "$work/noip/"
# The Turkish collation, where [A-Za-z] leaves out i and I.
mkdir "$work/locale"
localedef -i tr_TR -f UTF-8 "$work/locale/tr_TR.UTF-8" >/dev/null 2>&1 ||
    { echo "FAIL: localedef could not build tr_TR.UTF-8"; exit 1; }
turkish=(LOCPATH="$work/locale" LC_ALL=tr_TR.UTF-8)
# Proof that the collation is in force: the row under it means something.
if env "${turkish[@]}" bash -c '[[ i =~ ^[A-Za-z]$ ]]'; then
    echo "FAIL: the Turkish collation is not in force"
    exit 1
fi


mac=02:00:00:00:00:02
# The ethers file's addresses, then the neighbours' own.
all_addresses='08:00:2b:4c:59:23 00-1A-2B-3C-4D-5E 02:00:00:00:00:02 08:00:20:01:02:03'
all_addresses+=' 02:00:00:00:00:0a 02:00:00:00:00:0b dc:00:00:00:00:01 02:00:00:00:00:0c'
all_addresses+=' 02:00:00:00:00:0f 02:00:00:00:00:10 02:00:00:00:00:12 02:00:00:00:00:15'
all_addresses+=' 02:00:00:00:00:03 02:00:00:00:00:04 02:00:00:00:00:05'
# Typed line | what the candidates are (one, several or keep) | the
# words offered (in the order of the file; the kernel orders the rest).
cases=(
    "tambrisk-wol |several|$all_addresses"
    "tambrisk-wol 00-1|one|00-1A-2B-3C-4D-5E"
    "tambrisk-wol desk|one|00-1A-2B-3C-4D-5E"
    "tambrisk-wol des|several|desk desk-a desk-b"
    "tambrisk-wol desk-|several|desk-a desk-b"
    "tambrisk-wol desk-b|one|02:00:00:00:00:0b"
    "tambrisk-wol d|several|desk desk-a desk-b dc:00:00:00:00:01"
    "tambrisk-wol dc|one|dc:00:00:00:00:01"
    "tambrisk-wol ack|none|"
    "tambrisk-wol ba|one|02:00:00:00:00:0c"
    "tambrisk-wol caf|none|"
    "tambrisk-wol aft|one|02:00:00:00:00:0f"
    "tambrisk-wol ilk|one|02:00:00:00:00:10"
    "tambrisk-wol Iz|one|02:00:00:00:00:12"
    "tambrisk-wol last|one|02:00:00:00:00:15"
    "tambrisk-wol old|one|08:00:20:01:02:03"
    "tambrisk-wol 02:00:00:00:00:0|several|02:00:00:00:00:02 02:00:00:00:00:0a 02:00:00:00:00:0b 02:00:00:00:00:0c 02:00:00:00:00:0f 02:00:00:00:00:03 02:00:00:00:00:04 02:00:00:00:00:05"
    "tambrisk-wol 08:00:2|several|08:00:2b:4c:59:23 08:00:20:01:02:03"
    "tambrisk-wol *|none|"
    "tambrisk-wol evil|none|"
    "tambrisk-wol glob|none|"
    "tambrisk-wol lladdr|none|"
    "tambrisk-wol $mac |several|192.0.2.255 203.0.113.127 198.51.100.255 203.0.113.255 255.255.255.255"
    "tambrisk-wol $mac w|several|wa wib"
    "tambrisk-wol $mac wa|keep|192.0.2.255 203.0.113.127"
    "tambrisk-wol $mac wi|one|198.51.100.255"
    "tambrisk-wol $mac b|one|203.0.113.255"
    "tambrisk-wol $mac l|none|"
    "tambrisk-wol $mac 1|several|192.0.2.255 198.51.100.255"
    "tambrisk-wol $mac 2|several|203.0.113.127 203.0.113.255 255.255.255.255"
    "tambrisk-wol $mac 255.255.255.255 |several|9 7"
    "tambrisk-wol $mac 255.255.255.255 7|one|7"
    "tambrisk-wol $mac 255.255.255.255 9 |none|"
)

### One program decides in all three shells
program_of() { awk "/program[= ]'\$/ { inside = 1; next } inside && /^'\$/ { exit } inside" "$1"; }
program=$(program_of "${files[0]}")
[[ $(wc -l <<<"$program") -gt 50 ]] || bad "no program found in ${files[0]}"
# Each shell carries it in single quotes; fish would read backslashes.
[[ $program != *[\\\']* ]] || bad "the program holds a backslash or a single quote"
for f in "${files[@]:1}"; do
    [[ $(program_of "$f") == "$program" ]] || bad "$f: its program differs from ${files[0]}'s"
done

### bash, through its completion function
# The words bash gives a completion function: split at blanks, and each
# word-break character other than a blank (':' among them) a word of its
# own; prints COMPREPLY, one word a line.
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
# What bash should be given for a case: the words less what precedes the
# last colon typed (bash replaces only what follows it), and for "keep"
# what was typed first, so that bash adds nothing to the line.
bash_want() {
    local line=$1 kind=$2 cur=${1##* } word
    local -a words
    read -ra words <<<"$3"
    [[ $kind == keep ]] && words=("$cur" "${words[@]}")
    for word in "${words[@]}"; do
        [[ $cur == *:* ]] && word=${word#"${cur%"${cur##*:}"}"}
        printf '%s\n' "$word"
    done
}
bash_table() {
    local row line kind words
    for row in "${cases[@]}"; do
        IFS='|' read -r line kind words <<<"$row"
        expect_lines "bash: '$line'" "$(bash_want "$line" "$kind" "$words")" "$(bash_complete "$line" 2>&1)"
    done
}
# bash_rows ENVIRONMENT... -- LINE WANT...: single rows in another
# environment; WANT is what bash should be given, one word a line.
bash_rows() {
    local -a environment=()
    while [[ $1 != -- ]]; do environment+=("$1"); shift; done
    shift
    # A completion that blocks fails the row instead of the run.
    timeout 20 env "${environment[@]}" "$(command -v bash)" -c '
        source "$1"; shift
        source "$1"; shift
        while (($#)); do
            got=$(bash_complete "$1" 2>&1 | sort)
            [[ $got == "$(sort <<<"$2")" ]] || printf "FAIL: bash: %s\n  want: %s\n  got:  %s\n" \
                "$1 ($environment)" "${2//$'"'\n'"'/ | }" "${got//$'"'\n'"'/ | }"
            shift 2
        done' _ "$work/bash_complete" "${files[0]}" "$@" || echo "FAIL: bash: status $? ($*)"
}
declare -f bash_complete >"$work/bash_complete"
(
    _tambrisk_wol_ethers=$ethers
    # shellcheck source=../../completions/tambrisk-wol
    source "${files[0]}"
    bash_table
    # (Its counts are this subshell's: handed back.)
    echo "$passed $failed" >"$work/bash_table"
) || bad "bash: the table" "its shell ended with status $?"
read -r table_passed table_failed <"$work/bash_table"
passed=$((passed + table_passed)) failed=$((failed + table_failed))

rows=$(
    bash_rows _tambrisk_wol_ethers="$ethers" environment=Turkish "${turkish[@]}" -- \
        "tambrisk-wol ilk" 02:00:00:00:00:10 "tambrisk-wol Iz" 02:00:00:00:00:12 \
        "tambrisk-wol pri" 08:00:2b:4c:59:23 "tambrisk-wol $mac wi" 198.51.100.255
    bash_rows _tambrisk_wol_ethers="$ethers" environment=no-ip PATH="$work/noip" -- \
        "tambrisk-wol " "${all_addresses// /$'\n'}" "tambrisk-wol $mac " 255.255.255.255
    for path in "$work/fifo" "$work/directory" "$work/none"; do
        bash_rows _tambrisk_wol_ethers="$path" environment="$path" -- \
            "tambrisk-wol 02:00:00:00:00:0" $'02\n03\n04\n05' "tambrisk-wol des" ""
    done
)
expect_eq "bash: the Turkish collation, no ip, ethers files that cannot be read" "" "$rows"

### fish, through complete -C
fish=$(command -v fish)
# fish_complete LINE [ENVIRONMENT...]: the candidates fish gives, and
# anything printed besides.
fish_complete() {
    local line=$1
    shift
    env _tambrisk_wol_ethers="$ethers" "$@" "$fish" --no-config -c \
        'set -g _tambrisk_wol_ethers $_tambrisk_wol_ethers; source $argv[1]; complete -C $argv[2]' \
        "${files[2]}" "$line" 2>&1
}
for row in "${cases[@]}"; do
    IFS='|' read -r line kind words <<<"$row"
    expect_lines "fish: '$line'" "${words// /$'\n'}" "$(fish_complete "$line" | cut -f1)"
done
# What fish shows beside the words.
expect_lines "fish: labels, all addresses" $'08:00:2b:4c:59:23\tprinter
00-1A-2B-3C-4D-5E\tdesk
02:00:00:00:00:02\talso-a-neighbour
08:00:20:01:02:03\toldbox
02:00:00:00:00:0a\tdesk-a' "$(fish_complete "tambrisk-wol " | head -5)"
expect_lines "fish: labels, neighbours" $'02:00:00:00:00:03\t192.0.2.3 on wa
02:00:00:00:00:04\t203.0.113.130 on brd
02:00:00:00:00:05\t203.0.113.131 on lladdr' "$(fish_complete "tambrisk-wol " | tail -3)"
expect_lines "fish: labels, names" $'desk-a\t02:00:00:00:00:0a\ndesk-b\t02:00:00:00:00:0b' \
    "$(fish_complete "tambrisk-wol desk-")"
expect_lines "fish: labels, one name with two addresses" $'wa\t192.0.2.255, 203.0.113.127\nwib\t198.51.100.255' \
    "$(fish_complete "tambrisk-wol $mac w")"
expect_lines "fish: Turkish collation" $'02:00:00:00:00:10\tilkbahar' \
    "$(fish_complete "tambrisk-wol ilk" "${turkish[@]}")"
expect_lines "fish: Turkish collation, interfaces" $'198.51.100.255\twib' \
    "$(fish_complete "tambrisk-wol $mac wi" "${turkish[@]}")"
# The neighbours come from the kernel without ip; only interfaces need it.
expect_lines "fish: no ip" "${all_addresses// /$'\n'}" \
    "$(fish_complete "tambrisk-wol " PATH="$work/noip" | cut -f1)"
expect_lines "fish: no ip, second argument" $'255.255.255.255\tlocal segment' \
    "$(fish_complete "tambrisk-wol $mac " PATH="$work/noip")"
for path in "$work/fifo" "$work/directory"; do
    expect_lines "fish: ethers file $path" $'02:00:00:00:00:02\n02:00:00:00:00:03\n02:00:00:00:00:04\n02:00:00:00:00:05' \
        "$(timeout 10 env _tambrisk_wol_ethers="$path" "$fish" --no-config -c \
            'set -g _tambrisk_wol_ethers $_tambrisk_wol_ethers; source $argv[1]; complete -C $argv[2]' \
            "${files[2]}" "tambrisk-wol 02:00:00:00:00:0" 2>&1 | cut -f1)"
done

### Typed with Tab into interactive shells
term() { tmux -L "$socket" "$@"; }
# The text of the cursor's line up to the cursor.
before_cursor() {
    local x y line
    read -r x y < <(term display -p -t "$1" '#{cursor_x} #{cursor_y}')
    line=$(term capture-pane -p -t "$1" | sed -n "$((y + 1))p")
    # The screen keeps no blanks at the end of a line; the cursor does.
    line=$(printf '%-*s' "$x" "$line")
    printf '%s' "${line:0:x}"
}
# until SECONDS COMMAND...: true once the command is.
until_true() {
    local i
    for ((i = 0; i < $1 * 20; i++)); do
        "${@:2}" && return 0
        sleep 0.05
    done
    return 1
}
cursor_at() { [[ $(before_cursor "$1") == "$2" ]]; }
screen_has() { term capture-pane -p -t "$1" | grep -qF -- "$2"; }
# start SESSION PROMPT COMMAND: a shell in a terminal, waiting for its prompt.
start() {
    term new-session -d -s "$1" -x 200 -y 50 "$3"
    until_true 10 cursor_at "$1" "$2" || bad "$1: no prompt" "$(term capture-pane -p -t "$1")"
}
# run SESSION PROMPT COMMAND: runs a command line in the shell.
run() {
    term send-keys -t "$1" C-u
    term send-keys -t "$1" -l "$3"
    term send-keys -t "$1" Enter
    term send-keys -t "$1" C-l
    until_true 3 cursor_at "$1" "$2" || bad "$1: '$3' did not finish" "$(term capture-pane -p -t "$1")"
}
# tab SESSION PROMPT TABS TEXT: types TEXT after an empty prompt, then Tab
# TABS times.
tab() {
    term send-keys -t "$1" C-u C-l
    until_true 3 cursor_at "$1" "$2" || bad "$1: prompt not back"
    term send-keys -t "$1" -l "$4"
    until_true 3 cursor_at "$1" "$2$4" || bad "$1: '$4' did not show" "$(before_cursor "$1")"
    local i
    for ((i = 0; i < $3; i++)); do
        term send-keys -t "$1" Tab
        sleep 0.15
    done
}
# completes SESSION PROMPT TABS TEXT RESULT: the line becomes RESULT.
completes() {
    tab "$@"
    until_true 3 cursor_at "$1" "$2$5" ||
        bad "$1: '$4' + Tab" "want: '$2$5'" "got:  '$(before_cursor "$1")'"
}
# lists SESSION PROMPT TABS TEXT WORD...: each WORD is listed, and the
# line is still TEXT.
lists() {
    local session=$1 prompt=$2 text=$4 word
    tab "$@"
    for word in "${@:5}"; do
        until_true 3 screen_has "$session" "$word" ||
            bad "$session: '$text' + Tab does not list '$word'" "$(term capture-pane -p -t "$session")"
    done
    cursor_at "$session" "$prompt$text" ||
        bad "$session: '$text' + Tab changed the line" "got: '$(before_cursor "$session")'"
}
# several SESSION PROMPT TABS: the rows where several candidates fit.
several() {
    lists "$@" "tambrisk-wol d" desk-a desk-b dc:00:00:00:00:01
    lists "$@" "tambrisk-wol desk-" desk-a desk-b
    lists "$@" "tambrisk-wol 08:00:2" 2b:4c:59:23 20:01:02:03
    lists "$@" "tambrisk-wol $mac w" wa wib
    lists "$@" "tambrisk-wol $mac wa" 192.0.2.255 203.0.113.127
    lists "$@" "tambrisk-wol $mac 19" 192.0.2.255 198.51.100.255
    completes "$@" "tambrisk-wol desk-b" "tambrisk-wol 02:00:00:00:00:0b "
    completes "$@" "tambrisk-wol $mac wi" "tambrisk-wol $mac 198.51.100.255 "
}
# Hostile lines and names run nothing and print nothing.
harmless() {
    tab "$1" "$2" "$3" "tambrisk-wol evil"
    sleep 0.3
    cursor_at "$1" "$2tambrisk-wol evil" || bad "$1: hostile name completed" "$(before_cursor "$1")"
    [[ $(term capture-pane -p -t "$1" | grep -c .) == 1 ]] || bad "$1: something shown" "$(term capture-pane -p -t "$1")"
}

cat >"$work/bashrc" <<BASHRC
PS1='B> '
bind 'set bell-style none'
_tambrisk_wol_ethers='$ethers'
source '${files[0]}'
BASHRC
mkdir "$work/zsh"
cat >"$work/zsh/.zshrc" <<ZSHRC
PS1='Z> '
fpath=('$(dirname "${files[1]}")' \$fpath)
_tambrisk_wol_ethers='$ethers'
autoload -Uz compinit && compinit -u -D
ZSHRC
# The completion file must carry its command's name for compinit.
[[ $(basename "${files[1]}") == _tambrisk-wol ]] || bad "zsh completion not named _tambrisk-wol"
fish_init="function fish_prompt; echo -n 'F> '; end; set -g _tambrisk_wol_ethers '$ethers'; source '${files[2]}'"
clean=(env -i "HOME=$work" "TERM=xterm" "PATH=$PATH" "XDG_RUNTIME_DIR=$work/run")

start bash 'B> ' "${clean[*]} bash --noprofile --rcfile $work/bashrc -i"
start zsh 'Z> ' "${clean[*]} ZDOTDIR=$work/zsh zsh -i"
start fish 'F> ' "${clean[*]} XDG_CONFIG_HOME=$work/fish fish --no-config -C \"$fish_init\""
# bash lists on the second Tab; zsh and fish on the first, where a second
# would start going through the candidates.
several bash 'B> ' 2
several zsh 'Z> ' 1
several fish 'F> ' 1
for shell in bash:B zsh:Z fish:F; do
    session=${shell%:*} prompt="${shell#*:}> "
    harmless "$session" "$prompt" 1
    completes "$session" "$prompt" 1 "tambrisk-wol $mac 255.255.255.255 7" \
        "tambrisk-wol $mac 255.255.255.255 7 "
done

# The Turkish collation, ip missing, and ethers files that are no files.
start zsh-tr 'Z> ' "${clean[*]} ZDOTDIR=$work/zsh ${turkish[*]} zsh -i"
completes zsh-tr 'Z> ' 1 "tambrisk-wol ilk" "tambrisk-wol 02:00:00:00:00:10 "
completes zsh-tr 'Z> ' 1 "tambrisk-wol Iz" "tambrisk-wol 02:00:00:00:00:12 "
completes zsh-tr 'Z> ' 1 "tambrisk-wol $mac wi" "tambrisk-wol $mac 198.51.100.255 "
run zsh 'Z> ' "PATH=$work/noip; rehash"
completes zsh 'Z> ' 1 "tambrisk-wol $mac " "tambrisk-wol $mac 255.255.255.255 "
lists zsh 'Z> ' 1 "tambrisk-wol 02:00:00:00:00:1" 02:00:00:00:00:10 02:00:00:00:00:12 02:00:00:00:00:15
for path in "$work/fifo" "$work/directory"; do
    run zsh 'Z> ' "_tambrisk_wol_ethers=$path"
    tab zsh 'Z> ' 1 "tambrisk-wol dc"
    # Answering the next Tab shows that this one did not block.
    completes zsh 'Z> ' 1 "tambrisk-wol 1 2 7" "tambrisk-wol 1 2 7 "
    [[ $(term capture-pane -p -t zsh | grep -c .) == 1 ]] || bad "zsh: something shown for $path" "$(term capture-pane -p -t zsh)"
done

if [[ -e completion-ran-this ]]; then
    bad "text from the ethers file was run"
fi
echo "$passed passed, $failed failed"
((failed == 0)) && echo "completion: bash, zsh and fish offer as expected"
((failed == 0))
