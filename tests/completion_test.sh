#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the bash completion with a fixture ethers file, inside a network
# namespace of its own whose addresses and neighbour table it sets.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1-} != --inside ]]; then
    if ((EUID == 0)) && unshare --net true 2>/dev/null; then
        exec unshare --net "$0" --inside
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        exec unshare --user --map-root-user --net "$0" --inside
    elif [[ ${CI-} == true ]]; then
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
trap 'rm -rf "$work"' EXIT
cd "$work"
_tambrisk_wol_ethers=$here/data/ethers
# shellcheck source=../completions/tambrisk-wol
source "$here/../completions/tambrisk-wol"

failed=0
# expect LINE [COMPLETION...]: what the cursor at the end of LINE offers.
expect() {
    local line=$1
    shift
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _tambrisk_wol
    local want got
    want=$( (($#)) && printf '%s\n' "$@" | sort)
    got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort)
    if [[ $got != "$want" ]]; then
        printf 'FAIL: %q\n  want: %s\n  got:  %s\n' "$line" "${want//$'\n'/ }" "${got//$'\n'/ }"
        failed=1
    fi
}

expect "tambrisk-wol " 08:00:2b:4c:59:23 00-1A-2B-3C-4D-5E 02:00:00:00:00:02 02:00:00:00:00:03
expect "tambrisk-wol 00-1" 00-1A-2B-3C-4D-5E
expect "tambrisk-wol 0" 08:00:2b:4c:59:23 00-1A-2B-3C-4D-5E 02:00:00:00:00:02 02:00:00:00:00:03
# Past a colon, bash replaces only what follows the last one.
expect "tambrisk-wol 02:00:00:00:00:0" 02 03
expect "tambrisk-wol 08:00:2" 2b:4c:59:23
expect "tambrisk-wol *"
expect "tambrisk-wol 02:00:00:00:00:02 " 192.0.2.255 198.51.100.255 255.255.255.255
expect "tambrisk-wol 02:00:00:00:00:02 1" 192.0.2.255 198.51.100.255
expect "tambrisk-wol 02:00:00:00:00:02 192." 192.0.2.255
expect "tambrisk-wol aa:bb:cc:dd:ee:ff 255.255.255.255 " 9 7
expect "tambrisk-wol aa:bb:cc:dd:ee:ff 255.255.255.255 7" 7
expect "tambrisk-wol aa:bb:cc:dd:ee:ff 255.255.255.255 9 "

if [[ -e completion-ran-this ]]; then
    echo "FAIL: text from the ethers file was run"
    failed=1
fi
((failed == 0)) && echo "completion: all offers as expected"
exit $failed
