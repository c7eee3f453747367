#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzzers with clang and runs each for the given seconds:
#   - parse_mac, seeded from the unit tests' address table;
#   - the listener's recogniser, frame decoders and capture file reader,
#     seeded with capture files of the end-to-end frames (pcap as written
#     here, pcapng and nanosecond pcap as editcap converts them);
#   - the relay's readers (policy, requests, frames, state lines, the
#     learnt state), and
#     beside it the waker's link-probe decoder, seeded with frames;
#   - the DNS Update reader and TSIG check (lib/wire), seeded with
#     dnspython's registrations and the bad ones the unit rows refuse.
# Usage: tests/fuzz/fuzz.sh [seconds]  (default 60 each)
# Any finding stops it with a non-zero status and a crash-* file.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus" "$out/seeds" "$out/listen-corpus" "$out/listen-seeds"

flags=(-std=c++20 -g -O1 -Wall -Wextra -Isrc -Itests -Itests/unit/lib)
fuzz=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
clang++ "${flags[@]}" "${fuzz[@]}" \
  tests/fuzz/parse_mac_fuzz.cpp src/lib/wake_payload.cpp src/wol/udp_send.cpp src/lib/line_write.cpp -o "$out/parse_mac_fuzz"
clang++ "${flags[@]}" tests/fuzz/fuzz_seeds.cpp -o "$out/fuzz_seeds"
"$out/fuzz_seeds" "$out/seeds"
clang++ "${flags[@]}" "${fuzz[@]}" tests/fuzz/listen_fuzz.cpp \
  src/lib/wake_payload.cpp src/lib/wake_match.cpp src/lib/text_escape.cpp src/lib/interfaces.cpp src/lib/iso_time.cpp \
  src/lib/wire/ethernet.cpp src/lib/wire/ip.cpp src/lib/wire/udp.cpp \
  src/listen/frame_decode.cpp src/listen/capture_file.cpp src/listen/report.cpp \
  -o "$out/listen_fuzz"
clang++ "${flags[@]}" "${fuzz[@]}" tests/fuzz/relay_fuzz.cpp src/relay/policy/policy.cpp src/relay/policy/values.cpp src/relay/policy/policy_format.cpp \
  src/relay/forward/request.cpp src/relay/standin/frame.cpp src/relay/standin/nd.cpp src/lib/wire/arp.cpp src/lib/wire/nd.cpp \
  src/lib/wire/dns.cpp src/relay/standin/names.cpp src/relay/standin/services.cpp src/relay/standin/udp.cpp src/relay/standin/state.cpp src/relay/standin/state_names.cpp \
  src/relay/rate_limit.cpp src/relay/forward/decide.cpp \
  src/relay/standin/tcp.cpp src/lib/wire/ethernet.cpp src/lib/wire/ip.cpp src/lib/wire/tcp.cpp src/lib/wire/udp.cpp src/relay/files/status.cpp src/relay/files/learnt_file.cpp src/relay/standin/addresses6.cpp src/lib/ip_text.cpp \
  src/lib/ethers.cpp src/lib/iso_time.cpp \
  src/lib/wake_payload.cpp src/lib/text_escape.cpp -o "$out/relay_fuzz"
clang++ "${flags[@]}" "${fuzz[@]}" tests/fuzz/up_fuzz.cpp src/up/link_probe.cpp src/up/local_segment.cpp \
  src/lib/wire/nd.cpp src/lib/wire/arp.cpp src/lib/wire/ethernet.cpp src/lib/wire/ip.cpp src/lib/wire/bpf.cpp -o "$out/up_fuzz"
clang++ "${flags[@]}" "${fuzz[@]}" tests/fuzz/dns_update_fuzz.cpp \
  src/lib/wire/dns.cpp src/lib/wire/dns_update.cpp src/lib/wire/tsig.cpp src/lib/authenticator.cpp \
  -lnettle -o "$out/dns_update_fuzz"
clang++ "${flags[@]}" tests/fuzz/dns_update_seeds.cpp \
  src/lib/wire/dns.cpp src/lib/wire/dns_update.cpp src/lib/wire/tsig.cpp src/lib/authenticator.cpp \
  -lnettle -o "$out/dns_update_seeds"
mkdir -p "$out/dns-update-corpus" "$out/dns-update-seeds"
"$out/dns_update_seeds" "$out/dns-update-seeds"
mkdir -p "$out/relay-corpus" "$out/relay-seeds" "$out/up-corpus"
sed -n '/^const char kGood\[\] =/,/;$/p' tests/unit/relay/policy_test.cpp | sed -n 's/^ *"\(.*\)\\n"[;]*$/\1/p' >"$out/relay-seeds/policy"
printf '%s\n' 'allow 192.0.2.0/24' 'asleep-after 90' 'limit answer 7 70' \
  'target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22,445 wake-from 192.0.2.0/25 wake-from 198.51.100.0/24 on wg0' \
  >"$out/relay-seeds/stand-in"
printf '%s' '02:00:00:00:00:20 192.0.2.20 br0 asleep 1799999998 1 1 192.0.2.30 40000 22 1800000000' \
  >"$out/relay-seeds/state-line"
# (NULs in the interface field: read as an empty name once.)
printf '02:00:00:00:00:20 192.0.2.20 \0\0\0\0br0 asleep 1799999998 1 1 192.0.2.30 40000 22 1800000000' \
  >"$out/relay-seeds/state-line-nul"
# the learnt state as the relay writes it (tests/unit/relay/standin_unit_test.cpp's kLearnt)
sed -n '/^const char kLearnt\[\] =/,/;$/p' tests/unit/relay/standin_unit_test.cpp | sed -n 's/^ *"\(.*\)"[;]*$/\1/p' |
  tr -d '\n' | sed 's/\\n/\n/g' >"$out/relay-seeds/learnt"
# frames as a host on the segment writes them (built, never sent)
python3 - "$out/relay-seeds" <<'PY'
import sys
sys.path.insert(0, "tests/e2e/lib")
from standin_frames import arp, fragments, mac, mdns, nd, query, syn, syn6
out = sys.argv[1]
m, r = mac("02:00:00:00:00:0c"), mac("5a:77:00:00:00:01")
for name, frame in {
    "arp-request": arp(1, b"\xff" * 6, m, m, "192.0.2.30", b"\0" * 6, "192.0.2.20"),
    "arp-reply": arp(2, r, m, m, "192.0.2.20", r, "0.0.0.0"),
    "syn": syn(r, m, "192.0.2.30", "192.0.2.20", 40000, 22),
    # (a tunnel's: the IP packet alone, no link header)
    "tunnel-syn": syn(b"", b"", "198.51.100.2", "192.0.2.20", 40000, 22)[2:42],
    # neighbour discovery and a SYN over IPv6
    "solicit": nd(135, m, "2001:db8::30", "2001:db8::20"),
    "solicit-dad": nd(135, m, "::", "2001:db8::20"),
    "advert": nd(136, m, "2001:db8::20", "2001:db8::20"),
    "syn6": syn6(r, m, "2001:db8::30", "2001:db8::20", 40000, 22),
    # IPv4 options, and a chain of IPv6 extension headers (hop-by-hop,
    # destination options, a routing header with no segment left, an
    # atomic fragment) before TCP
    "syn-timestamp": syn(r, m, "192.0.2.30", "192.0.2.20", 40000, 22, "timestamp"),
    "syn-source-route": syn(r, m, "192.0.2.30", "192.0.2.20", 40000, 22, "source-route"),
    "syn6-chain": syn6(r, m, "2001:db8::30", "2001:db8::20", 40000, 22,
                       ((0, b"\x05\x02\0\0\x01\0"), (60, b"\x01\x04\0\0\0\0"), (43, b"\0\0\0\0\0\0"),
                        (44, b"\0\0\0\0\0\x07"))),
    # multicast DNS: a query for nas.local (A, with a known answer), a
    # question pointing back at the first's name, a claim
    "mdns-query": bytes.fromhex("000000000001000100000000") + b"\x03nas\x05local\x00" + bytes.fromhex("00010001")
    + bytes.fromhex("c00c00018001000000780004c0000214"),
    "mdns-two": bytes.fromhex("000000000002000000000000") + b"\x03nas\x05local\x00" + bytes.fromhex("00010001")
    + bytes.fromhex("c00c001c8001"),
    "mdns-claim": bytes.fromhex("000084000000000100000000") + b"\x03nas\x05local\x00"
    + bytes.fromhex("00018001000000780004c0000263"),
    # and a whole frame of it, its checksums right (the frame a query
    # comes in, whose checksums the stand-in checks before it answers)
    "mdns-frame": mdns(m, "192.0.2.30", 0),
    # a legacy query of 3000 octets (RFC 6762 allows 9000): its message
    # alone, its frame whole (a link of a 9000-octet MTU), and the first
    # of its fragments (one of 1500)
    "mdns-large": query(m, "192.0.2.30", 40000, "nas.local", 3000, False)[0][8:],
    "mdns-large-frame": fragments(m, *query(m, "192.0.2.30", 40000, "nas.local", 3000, False), 9000)[0],
    "mdns-large-fragment": fragments(m, *query(m, "192.0.2.30", 40000, "nas.local", 3000, False), 1500)[0],
    # a service's announcement whose TXT is 320 octets (kept to 400;
    # past that none is served, never an empty one)
    "mdns-long-txt": bytes.fromhex("000084000000000100000000") + b"\x08Home NAS\x04_smb\x04_tcp\x05local\x00"
    + bytes.fromhex("001080010000119401 40") + (b"\x3f" + b"t" * 63) * 5,
}.items():
    open(f"{out}/{name}", "wb").write(frame)
PY
# (The waker's link probe hears the same frames: an advertisement from
# the machine's own card, an ARP reply to this host, and the rest.)
mkdir -p "$out/up-seeds"
cp "$out/relay-seeds"/{arp-request,arp-reply,solicit,advert,syn6} "$out/up-seeds/"
python3 - "$out/up-seeds" <<'PY'
import sys
sys.path.insert(0, "tests/e2e/lib")
from standin_frames import arp, mac, nd
out = sys.argv[1]
t, us = mac("02:00:00:00:00:09"), mac("02:00:00:00:00:01")
open(f"{out}/own-advert", "wb").write(nd(136, t, "2001:db8::9", "2001:db8::9"))
open(f"{out}/own-reply", "wb").write(arp(2, us, t, t, "192.0.2.9", us, "192.0.2.1"))
PY
for name in $(python3 tests/e2e/lib/frames.py list); do
  python3 tests/e2e/lib/frames.py pcap "$out/listen-seeds/$name.pcap" "$name"
  if command -v editcap >/dev/null; then
    editcap -F pcapng "$out/listen-seeds/$name.pcap" "$out/listen-seeds/$name.pcapng"
    editcap -F nsecpcap "$out/listen-seeds/$name.pcap" "$out/listen-seeds/$name.ns.pcap"
  fi
done
python3 tests/e2e/lib/frames.py pcap "$out/listen-seeds/all.pcap"

# Two at a time, one a core: each still gets its full time.  (The DNS
# Update reader shares the first core with parse_mac, whose grammar is
# small, so that the run takes no longer.)
"$out/parse_mac_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" "$out/seeds" >"$out/parse_mac.log" 2>&1 &
first=$!
"$out/dns_update_fuzz" -max_total_time="$seconds" -print_final_stats=1 -max_len=9000 \
  -artifact_prefix="$out/dns-update-" "$out/dns-update-corpus" "$out/dns-update-seeds" >"$out/dns_update.log" 2>&1 &
third=$!
"$out/listen_fuzz" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
  -artifact_prefix="$out/listen-" "$out/listen-corpus" "$out/listen-seeds"
wait "$first" || { tail -40 "$out/parse_mac.log"; exit 1; }
tail -12 "$out/parse_mac.log"
wait "$third" || { tail -40 "$out/dns_update.log"; exit 1; }
tail -12 "$out/dns_update.log"
"$out/up_fuzz" -max_total_time="$seconds" -print_final_stats=1 -max_len=256 \
  -artifact_prefix="$out/up-" "$out/up-corpus" "$out/up-seeds" >"$out/up.log" 2>&1 &
second=$!
"$out/relay_fuzz" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
  -artifact_prefix="$out/relay-" "$out/relay-corpus" "$out/relay-seeds"
wait "$second" || { tail -40 "$out/up.log"; exit 1; }
tail -12 "$out/up.log"
