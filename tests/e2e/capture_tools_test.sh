#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The listener's file reader against captures made by programs nobody
# here wrote: live captures of the test frames by dumpcap (pcapng) and
# tcpdump (pcap; on "any", Linux cooked captures v1 and v2), conversions
# by editcap (pcap <-> pcapng, nanoseconds) and text2pcap (link types).
# Each file is read by the listener and by Wireshark's own dissector
# (tests/e2e/lib/tshark_check.py), and the listener must find every test frame's
# wake-ups in it.
#   tests/e2e/capture_tools_test.sh LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
listener=$(realpath "$1")
strict=${TAMBRISK_STRICT:-OFF}
for tool in dumpcap tcpdump editcap text2pcap tshark; do
  if ! command -v $tool >/dev/null; then
    [[ $strict == ON ]] && { echo "FAIL: $tool is needed"; exit 1; }
    echo "skip: no $tool"; exit 77
  fi
done
source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'peer_stop; rm -rf "$scratch"' EXIT
source "$here/lib/rows.sh"

peer_start veth1 veth0
sleep 0.3

# Captures the test frames with a capture command (the file is its last
# argument), started and stopped around the sending.
capture() {
  local file=$1 log=$scratch/$(basename "$1").log
  shift
  "$@" "$file" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    grep -qiE 'capturing on|listening on' "$log" 2>/dev/null && break
    sleep 0.05
  done
  sleep 0.5
  peer python3 "$here/lib/frames.py" send veth0
  # A capture stops at once on SIGINT, leaving what it has not yet taken
  # from the kernel (hence tcpdump's --immediate-mode): give it time.
  sleep 1
  kill -INT $pid
  wait $pid
}
capture "$scratch/dumpcap.pcapng" dumpcap -q -i veth1 -w
capture "$scratch/tcpdump.pcap" tcpdump -Z root -U --immediate-mode -B 8192 -i veth1 -w
capture "$scratch/any-sll.pcap" tcpdump -Z root -U --immediate-mode -B 8192 -i any -y LINUX_SLL -w
capture "$scratch/any-sll2.pcap" tcpdump -Z root -U --immediate-mode -B 8192 -i any -y LINUX_SLL2 -w
editcap -F pcap "$scratch/dumpcap.pcapng" "$scratch/from-pcapng.pcap"
editcap -F pcapng "$scratch/tcpdump.pcap" "$scratch/from-pcap.pcapng"
editcap -F nsecpcap "$scratch/tcpdump.pcap" "$scratch/nanoseconds.pcap"
python3 "$here/lib/frames.py" hex ether | text2pcap -q -l 1 - "$scratch/text2pcap-ether.pcapng"
python3 "$here/lib/frames.py" hex raw | text2pcap -q -F pcap -l 101 - "$scratch/text2pcap-raw.pcap"
python3 "$here/lib/frames.py" hex sll | text2pcap -q -F pcap -l 113 - "$scratch/text2pcap-sll.pcap"

all=$(python3 "$here/lib/frames.py" expect | sort)
for file in "$scratch"/*.pcap "$scratch"/*.pcapng; do
  name=$(basename "$file")
  if out=$(python3 "$here/lib/tshark_check.py" "$listener" "$file"); then
    ok "$name: the dissector agrees, or differs as noted"
  else
    bad "$name: the dissector disagrees" "$out"
  fi
  got=$("$listener" -r "$file" | cut -d' ' -f3- | sort)
  case $name in
  text2pcap-raw.pcap)  # UDP over IP only, no link addresses or tags
    want=$(grep -E ' udp[46] ' <<<"$all" | grep -v ' vlan ')
    ;;
  text2pcap-sll.pcap | any-sll.pcap)  # the sender's address only
    want=$(sed -E 's/ethernet (\S+) -> \S+/ethernet \1 -> ?/' <<<"$all" | sort)
    ;;
  any-sll2.pcap)  # the sender's address only; no tags in this format
    want=$(sed -E 's/ethernet (\S+) -> \S+/ethernet \1 -> ?/; s/ vlan [0-9]+//' <<<"$all" | sort)
    ;;
  *) want=$all ;;
  esac
  [[ $got == "$want" ]] && ok "$name: every test frame's wake-ups" ||
    bad "$name: every test frame's wake-ups" "$(diff <(echo "$want") <(echo "$got"))"
done
interfaces=$("$listener" -r "$scratch/dumpcap.pcapng" | cut -d' ' -f2 | sort -u)
[[ $interfaces == veth1 ]] && ok "pcapng: the interface's name" || bad "pcapng: the interface's name" "$interfaces"

echo "$passed passed, $failed failed"
((failed == 0))
