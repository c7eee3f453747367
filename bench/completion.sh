#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The sender's completions: milliseconds per Tab in bash, zsh and fish,
# for a small system (the test's fixture of a dozen ethers lines, four
# interfaces) and a big one (an ethers file of 10,000 lines, 200
# interfaces with an IPv4 address each, 200 neighbours), in a network
# namespace that this script makes.
#
# A Tab is the work each shell does for it: bash calls the completion
# function; zsh runs the completion file with compadd stubbed (the
# listing itself is left out); fish answers `complete -C`, its whole
# completion machinery included.  Each figure is the mean over RUNS Tabs
# in one shell process, first at the first argument (a host name's start,
# so the whole ethers file is read) and then at the second (an interface
# name's start).  Before timing, each shell's answer for one host and one
# interface is checked, so a fast wrong answer fails the run.
#
# Needs bash, zsh, fish, awk, iproute2 and root or a user namespace.
# Its figures (the big system's) go to build/bench/figures/completion.tsv
# for bench/table.sh.
#
# Usage: bench/completion.sh [RUNS [BASH_FILE ZSH_FILE FISH_FILE]]
#   (default 20 runs and the files in completions/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${1:-20}
files=("${@:2}")
if ((${#files[@]} != 3)); then
  files=("$root/completions/tambrisk-wol" "$root/completions/_tambrisk-wol"
         "$root/completions/tambrisk-wol.fish")
fi
for f in "${!files[@]}"; do files[f]=$(cd "$(dirname "${files[f]}")" && pwd)/$(basename "${files[f]}"); done
source "$root/tests/e2e/lib/peer.sh"
source "$here/lib/figures.sh"
[[ -n ${TAMBRISK_OUTER_NETNS-} ]] || figures_begin completion "$@"
TAMBRISK_STRICT=ON own_netns "$0" "$runs" "${files[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ip link set lo up

# Small: the test's fixture and four interfaces.
small=$work/small
cp "$root/tests/e2e/data/ethers" "$small"
printf '02:00:00:00:00:0a desk-a\n02:00:00:00:00:0b desk-b\n' >>"$small"
# Big: 10,000 hosts, 100 veth pairs (200 interfaces), 200 neighbours.
big=$work/big
awk 'BEGIN { for (i = 0; i < 10000; i++)
               printf "02:00:00:%02x:%02x:%02x host-%05d\n", int(i / 65536), int(i / 256) % 256, i % 256, i }' >"$big"
{
  for ((i = 0; i < 100; i++)); do
    echo "link add name if$i type veth peer name peer$i"
    echo "addr add 198.51.$((100 + i / 64)).$(((i % 64) * 4 + 1))/30 brd + dev if$i"
    echo "addr add 203.0.$((113 + i / 64)).$(((i % 64) * 4 + 1))/30 brd + dev peer$i"
    echo "link set dev if$i up"
    echo "link set dev peer$i up"
  done
  for ((i = 0; i < 200; i++)); do
    echo "neigh add 198.51.100.$((i % 250 + 2)) lladdr 02:01:00:00:$(printf %02x:%02x $((i / 256)) $((i % 256))) dev if$((i / 2)) nud permanent"
  done
} >"$work/ip.batch"

# tabs SHELL ETHERS RUNS LINE: the words offered after LINE, one a line,
# then the microseconds per Tab over RUNS Tabs.
tabs() {
  local shell=$1 ethers=$2 n=$3 line=$4 cur=${4##* } arg
  # The argument being completed: the words before it, less the command.
  arg=$(($(wc -w <<<"$line") + (${#cur} ? 0 : 1) - 1))
  case $shell in
    bash)
      _tambrisk_wol_ethers=$ethers bash -c '
        source "$1"; n=$2; line=$3
        start=$(date +%s%N)
        for ((i = 0; i < n; i++)); do
          COMP_LINE=$line COMP_POINT=${#line}; _tambrisk_wol
        done
        end=$(date +%s%N)
        printf "%s\n" "${COMPREPLY[@]}" $(((end - start) / n / 1000))' _ "${files[0]}" "$n" "$line" ;;
    zsh)
      _tambrisk_wol_ethers=$ethers zsh -fc '
        zmodload zsh/datetime
        typeset -A compstate; compadd() { answer=(${(P)${@[-1]}}) }
        CURRENT=$(($2 + 1)) PREFIX=$3 n=$4 answer=()
        start=$EPOCHREALTIME
        tab() { source $1 }
        repeat $n tab $1
        end=$EPOCHREALTIME
        print -l -- $answer
        printf "%d\n" $(( (end - start) * 1000000 / n ))' _ "${files[1]}" "$arg" "$cur" "$n" ;;
    fish)
      fish --no-config -c '
        set -g _tambrisk_wol_ethers $argv[1]; source $argv[2]
        set -l start (date +%s%N)
        for i in (seq $argv[3]); set answer (complete -C $argv[4]); end
        set -l end (date +%s%N)
        string replace -r "\t.*" "" -- $answer
        math --scale 0 "($end - $start) / $argv[3] / 1000"' "$ethers" "${files[2]}" "$n" "$line" ;;
  esac
}
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

report=$work/report.md
echo "| system | shell | 1st argument, \`host-0999\` or \`d\` | 2nd argument, \`if1\` or \`w\` |" >"$report"
echo "|---|---|---:|---:|" >>"$report"
status=0
for system in small big; do
  if [[ $system == small ]]; then
    ethers=$small first="tambrisk-wol d" second="tambrisk-wol 02:00:00:00:00:02 w"
    ip link add name wa type veth peer name wb
    ip addr add 192.0.2.1/24 brd + dev wa
    ip addr add 198.51.100.1/24 brd + dev wb
    ip link set dev wa up
    ip link set dev wb up
    probe="tambrisk-wol desk-b" want=02:00:00:00:00:0b
  else
    ip link del wa
    ip -batch "$work/ip.batch"
    ethers=$big first="tambrisk-wol host-0999" second="tambrisk-wol 02:00:00:00:00:02 if1"
    probe="tambrisk-wol host-09999" want=02:00:00:00:27:0f
  fi
  for shell in bash zsh fish; do
    got=$(tabs "$shell" "$ethers" 1 "$probe" | sed '$d')
    right=yes
    if [[ $got != "$want" ]]; then
      echo "FAIL: $shell: '$probe' gives '${got//$'\n'/ }', not $want"
      status=1 right=no
    fi
    one=$(ms "$(tabs "$shell" "$ethers" "$runs" "$first" | tail -1)")
    two=$(ms "$(tabs "$shell" "$ethers" "$runs" "$second" | tail -1)")
    echo "| $system | $shell | $one ms | $two ms |" >>"$report"
    if [[ $system == big ]]; then
      figure "a Tab in $shell, 10,000 ethers lines and 200 interfaces: 1st, 2nd argument" "the right answer" - \
        "$one ms, $two ms" - "the mean of $runs Tabs" "$right"
    fi
  done
done
cat "$report"
exit $status
