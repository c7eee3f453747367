#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wake on demand by name end to end, on the segment of
# tests/e2e/lib/standin_net.sh: the sleeping machine (tests/e2e/lib/sleeper.sh,
# 192.0.2.20, up three seconds after a wake-up) registers nas.local
# with a real responder (python3-zeroconf) while it is awake and says
# goodbye as it sleeps; the relay learns the name from it (and is
# given files.local in its policy), stands in for it, and a client
# (192.0.2.30) resolves the name with zeroconf's own resolver and
# connects, and over IPv6 with avahi-daemon and nss-mdns too (curl
# through glibc's NSS).  Exact log lines, the answers as the
# client hears them, and the frames from the stand-in's card.
#   tests/e2e/relay_names_test.sh RELAY LISTENER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
relay=$(realpath "$1") listener=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

source "$here/lib/peer.sh"
own_netns "$0" "$@"

scratch=$(mktemp -d)
chmod 755 "$scratch"
relay_pid= wire_pid= responder_pid= avahi_pid=
trap 'for p in $relay_pid $wire_pid $responder_pid $avahi_pid; do kill "$p" 2>/dev/null; done
      sleeper_stop; standin_net_stop; rm -rf "$scratch"' EXIT

source "$here/lib/rows.sh"
source "$here/lib/sleeper.sh"
source "$here/lib/standin_net.sh"
source "$here/lib/standin_rows.sh"

# (Debian's python3-zeroconf is the system python's.)
for tool in tcpdump /usr/bin/python3; do
  command -v "$tool" >/dev/null || { skip "wake on demand by name" "no $tool"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
done
/usr/bin/python3 -c 'import zeroconf' 2>/dev/null || { skip "wake on demand by name" "no python3-zeroconf"; echo "$passed passed, $failed failed"; exit $((failed == 0 ? 77 : 1)); }
mdns() { /usr/bin/python3 "$here/lib/mdns_client.py" "$@"; }

standin_net_start
# (IPv6 on the relay's host and the client, for the query over IPv6.)
sysctl -qw net.ipv6.conf.lan0.disable_ipv6=0
cl sysctl -qw net.ipv6.conf.cl0.disable_ipv6=0 net.ipv6.conf.cl0.accept_ra=0
target=02:00:00:00:00:20
own=5a:77:00:00:00:01
cat >"$scratch/relay.conf" <<EOF2
target $target interface lan0 stand-in 192.0.2.20,2001:db8::20 ports 22 wake-from 192.0.2.0/24 names files.local
asleep-after 2
EOF2
expect_eq "--check: the names read back" \
  "target 02:00:00:00:00:20 interface lan0 form udp stand-in 192.0.2.20,2001:db8::20 ports 22 wake-from 192.0.2.0/24 names files.local|0" \
  "$("$relay" -f "$scratch/relay.conf" --check 2>/dev/null | grep '^target')|$?"

# The machine awake, its name registered by its own responder and
# learnt; then it sleeps, saying goodbye (TTL 0) first.  Another card
# that announces a name at the machine's address is no teacher.
mkdir -m 755 "$scratch/run" && chown nobody "$scratch/run"
state=$scratch/run/relay.state
peer ip link set tg1 address "$target"
sleeper_awake tg1 192.0.2.20
start_relay --state "$state" --metrics "$scratch/run/relay.prom"
other ip addr add 192.0.2.66/24 dev in0
other /usr/bin/python3 "$here/lib/mdns_client.py" claim 192.0.2.66 fake.local 192.0.2.20
# (And the machine's own card from an address not its own: no teacher
# either.)
peer ip addr add 192.0.2.99/24 dev tg1
peer /usr/bin/python3 "$here/lib/mdns_client.py" claim 192.0.2.99 other.local 192.0.2.20
peer ip addr del 192.0.2.99/24 dev tg1
# (nsenter itself, not a function's subshell: $! is then the responder.)
nsenter --net=/proc/$peer_pid/ns/net /usr/bin/python3 "$here/lib/mdns_client.py" respond 192.0.2.20 nas.local 22 \
  >"$scratch/responder" 2>&1 &
responder_pid=$!
for _ in $(seq 200); do grep -q registered "$scratch/responder" && break; sleep 0.05; done
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3)
expect_eq "awake: the machine's own responder answers for nas.local" "resolved 192.0.2.20" "${r% *}"
wait_line ' learnt ' 3
wait_line ' learnt .*_smb' 3
expect_eq "awake: nas.local and its two services learnt from the machine's own card and address (SMB's port not among its ports), fake.local from another card not, other.local from its card but another address not" \
  "learnt 192.0.2.20 02:00:00:00:00:20 lan0 for nas.local
learnt 192.0.2.20 02:00:00:00:00:20 lan0 for nas._ssh._tcp.local port 22
learnt 192.0.2.20 02:00:00:00:00:20 lan0 for Home\\032NAS._smb._tcp.local port 445 (not among its ports: a connection there wakes nothing)" \
  "$(lines | grep '^learnt')"
kill -TERM "$responder_pid"
wait "$responder_pid"
responder_pid=
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 2)
expect_eq "gone to sleep: nobody answers for nas.local" "unresolved" "$r"

wire_start
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
asleep 1
sleep 2.5
wire_stop
expect_eq "asleep: standing in" "asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own" "$(lines | grep '^asleep')"
# (On standing in and at the announcement two seconds later: RFC
# 6762's two, a second apart at least.)
expect_eq "asleep: both names, the reverse names and both services announced from the stand-in's card and the machine's address, twice" "2" \
  "$(grep -c "^$own > 01:00:5e:00:00:fb, .* 192.0.2.20.5353 > 224.0.0.251.5353: 0\*- \[0q\] 14/0/0 (Cache flush) A 192.0.2.20, (Cache flush) AAAA 2001:db8::20, (Cache flush) A 192.0.2.20, (Cache flush) AAAA 2001:db8::20, (Cache flush) PTR files.local., (Cache flush) PTR files.local., PTR nas._ssh._tcp.local., (Cache flush) SRV nas.local.:22 0 0, (Cache flush) TXT \"\", PTR _ssh._tcp.local., PTR Home NAS._smb._tcp.local., (Cache flush) SRV nas.local.:445 0 0, (Cache flush) TXT \"model=Xserve\", PTR _smb._tcp.local. " "$scratch/wire")"
expect_eq "--status: the names, written and learnt, and the services" \
  "; IPv6 2001:db8::20 (written); names files.local (written), nas.local (learnt); services nas._ssh._tcp.local on 22 (learnt), Home\\032NAS._smb._tcp.local on 445 (learnt, not among its ports)" \
  "$("$relay" --status --state "$state" | sed 's/^[^;]*;/;/')"
expect_eq "--check beside the running relay: the learnt SMB port not among the target's ports, on its line" \
  "tambrisk-wol-relay: $scratch/relay.conf:1: warning: $target announces Home\\032NAS._smb._tcp.local on port 445 (learnt by the running relay), which is not among its ports: a connection there wakes nothing (add it to ports to wake it)|0" \
  "$( { "$relay" -f "$scratch/relay.conf" --check --state "$state" 2>&1 >/dev/null; echo "|$?"; } |
    grep -v ' is stood in for over IPv6 ' | tr -d '\n')"  # (the target is woken from IPv4 alone here)
sleep 1.1  # (the metrics are written at most once a second)
expect_eq "the metrics: each name, whence, answered for" \
  "tambrisk_wol_relay_target_name{target=\"$target\",name=\"files.local\",from=\"written\",interface=\"lan0\"} 1
tambrisk_wol_relay_target_name{target=\"$target\",name=\"nas.local\",from=\"learnt\",interface=\"lan0\"} 1" \
  "$(grep '^tambrisk_wol_relay_target_name' "$scratch/run/relay.prom")"
expect_eq "the metrics: each service, answered for" \
  "tambrisk_wol_relay_target_service{target=\"$target\",name=\"nas._ssh._tcp.local\",port=\"22\",interface=\"lan0\"} 1
tambrisk_wol_relay_target_service{target=\"$target\",name=\"Home\\\\032NAS._smb._tcp.local\",port=\"445\",interface=\"lan0\"} 1" \
  "$(grep '^tambrisk_wol_relay_target_service' "$scratch/run/relay.prom")"
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 files.local 3)
expect_eq "asleep: the name written in the policy resolved too" "resolved 192.0.2.20" "${r% *}"

# --- A real resolver while it sleeps ----------------------------------
from=$(mark)
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3)
expect_eq "asleep: zeroconf resolves nas.local to the machine's own address, within a second" "resolved 192.0.2.20|yes" \
  "${r% *}|$(within "${r##* }" 0 1 && echo yes)"
expect_eq "asleep: the answer's line" "answered 192.0.2.20 02:00:00:00:00:20 lan0 to 192.0.2.30 02:00:00:00:00:30 for nas.local" \
  "$(lines $((from + 1)) | grep ' for nas.local')"
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3 qu)
expect_eq "asleep: a unicast response asked for (QU), resolved" "resolved 192.0.2.20" "${r% *}"

# A service browse while it sleeps: the PTR for the type (shared:
# after 20 to 120 ms), its SRV, TXT and address as additional records.
from=$(mark)
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" browse 192.0.2.30 _smb._tcp.local 3)
expect_eq "asleep: zeroconf's ServiceBrowser finds Home NAS, at nas.local:445 with its TXT, within a second" \
  "found Home NAS._smb._tcp.local. nas.local.:445 192.0.2.20 model=Xserve|yes" "${r% *}|$(within "${r##* }" 0 1 && echo yes)"
expect_eq "asleep: the browse's answer's line" \
  "answered 192.0.2.20 02:00:00:00:00:20 lan0 to 192.0.2.30 02:00:00:00:00:30 for _smb._tcp.local" \
  "$(lines $((from + 1)) | grep ' for _smb' | sort -u)"

# Two browsers that ask within the same few milliseconds: each has the
# shared answer (20 to 120 ms later, so both wait at once), told on a
# line each.
from=$(mark)
cl /usr/bin/python3 "$here/lib/mdns_client.py" browsers 192.0.2.30 192.0.2.200 _smb._tcp.local
wait_line 'to 192.0.2.200 .* for _smb._tcp.local' 2 "$((from + 1))"
sleep 0.2
expect_eq "asleep: two browsers at once, each answered" \
  "answered 192.0.2.20 02:00:00:00:00:20 lan0 to 192.0.2.200 02:00:00:00:00:30 for _smb._tcp.local
answered 192.0.2.20 02:00:00:00:00:20 lan0 to 192.0.2.30 02:00:00:00:00:30 for _smb._tcp.local" \
  "$(lines $((from + 1)) | grep ' for _smb' | LC_ALL=C sort)"

# Over IPv6: to ff02::fb, from this host's link-local address (the
# machine has none the relay knows), its IPv6 address.
expect_eq "asleep: an AAAA query over IPv6 answered to the group" \
  "from fe80::ff:fe00:1 nas.local. AAAA 2001:db8::20" \
  "$(cl /usr/bin/python3 "$here/lib/mdns_client.py" query6 cl0 nas.local | sort -u)"
# From an ephemeral port (a legacy resolver's, and LLMNR's): the
# stand-in's filter takes IPv6 datagrams whole by the port they go to
# (each query padded past the 128 octets a frame it does not take whole
# is cut to), and each is answered to the asker's own port, with its id.
expect_eq "asleep: a legacy resolver's AAAA query over IPv6, from port 40000 or so, answered to it with its id" \
  "from fe80::ff:fe00:1 id 4660 nas.local. AAAA 2001:db8::20" \
  "$(cl /usr/bin/python3 "$here/lib/mdns_client.py" query6 cl0 nas.local legacy | sort -u)"
expect_eq "asleep: LLMNR over IPv6 for nas, from an ephemeral port, answered to it with its id" \
  "from fe80::ff:fe00:1 id 20817 nas. AAAA 2001:db8::20" \
  "$(cl /usr/bin/python3 "$here/lib/mdns_client.py" llmnr6 cl0 nas | sort -u)"

# LLMNR, as a Windows client asks for a single label: "nas" answered to
# the asker (its id, 30 s, an IP TTL of 1, as RFC 4795 sends it), from
# the link alone (sent with a TTL of 1; one with more may have been
# routed).
while IFS='|' read -r name ttl want; do
  expect_eq "asleep: LLMNR, $name" "$want" "$(cl /usr/bin/python3 "$here/lib/mdns_client.py" llmnr 192.0.2.30 nas "$ttl")"
done <<'EOF2'
a query for nas|1|from 192.0.2.20:5355 id 20817 ttl 30 hop 1 nas. 192.0.2.20
one with a TTL of 64|64|
EOF2
# (An answer to the asker's own address: only to one on the link, as
# multicast DNS's below; a TTL of 1 is anyone's to write.)
other ip addr add 198.51.100.7/24 dev in0
expect_eq "asleep: LLMNR from off the link (198.51.100.7, a TTL of 1 all the same), unanswered" "" \
  "$(other /usr/bin/python3 "$here/lib/mdns_client.py" llmnr 198.51.100.7 nas 1)"
other ip addr del 198.51.100.7/24 dev in0

# The answers as a client hears them: to the group (TTL 120, from the
# machine's address) or as a legacy resolver wants (its id, TTL 10, to
# its own port); none from off the link (a hop limit of 1, as a router
# would leave it), none for a record the asker holds with half its
# life left, and again once it holds less.
while IFS='|' read -r name ttl port known known_ttl want; do
  # shellcheck disable=SC2086
  r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" query 192.0.2.30 nas.local "$ttl" "$port" $known $known_ttl | sort -u)
  expect_eq "asleep: $name" "$want" "$r"
done <<'EOF2'
a query to the group|255|5353|||from 192.0.2.20:5353 id 0 ttl 120 nas.local. 192.0.2.20
a legacy resolver's query|255|0|||from 192.0.2.20:5353 id 4660 ttl 10 nas.local. 192.0.2.20
a query from off the link (hop limit 1)|1|5353|||
a query that may have been routed (hop limit 64)|64|5353|||
a query that has crossed one router (hop limit 254)|254|5353|||
a legacy resolver's query that may have been routed (hop limit 64)|64|0|||
the address known, 120 s left|255|5353|192.0.2.20|120|
the address known, 50 s left|255|5353|192.0.2.20|50|from 192.0.2.20:5353 id 0 ttl 120 nas.local. 192.0.2.20
another address known|255|5353|192.0.2.99|120|from 192.0.2.20:5353 id 0 ttl 120 nas.local. 192.0.2.20
EOF2

# A hostile host's queries written straight onto the relay's link (from
# the bridge's port, so that no bridge drops a group's source): an
# answer to the asker's own address goes only to a source on the link
# (RFC 6762 §11; a hop limit of 255 is anyone's to write, and a forged
# one off the link would draw the answer to a router and beyond), and a
# frame from a group's card is no host's (its answer would go to the
# group).  One from off the link that asks for the group's answer has
# it there, on the link.
while IFS='|' read -r name mac source port qu want; do
  expect_eq "asleep: $name" "$want" \
    "$(seg python3 "$here/lib/standin_frames.py" query lan1 "$mac" "$source" "$port" nas.local 0 $qu)"
done <<'EOF2'
a legacy query on the link|02:00:00:00:00:66|192.0.2.66|40000||to 02:00:00:00:00:66 192.0.2.66:40000 from 192.0.2.20:5353 id 4660
a legacy query from off the link|02:00:00:00:00:66|198.51.100.7|40000||
a legacy query from the link's broadcast address|02:00:00:00:00:66|192.0.2.255|40000||
a QU query on the link|02:00:00:00:00:66|192.0.2.66|5353|qu|to 02:00:00:00:00:66 192.0.2.66:5353 from 192.0.2.20:5353 id 0
a QU query from off the link|02:00:00:00:00:66|198.51.100.7|5353|qu|
a query to the group from off the link|02:00:00:00:00:66|198.51.100.7|5353||to 01:00:5e:00:00:fb 224.0.0.251:5353 from 192.0.2.20:5353 id 0
a legacy query from a group's card|01:00:5e:00:00:fb|192.0.2.66|40000||
a query to the group from the broadcast card|ff:ff:ff:ff:ff:ff|192.0.2.66|5353||
EOF2

# A query with the TC bit (RFC 6762 §7.2: its known answers go on in
# the asker's next packets, which hold no question): answered 400 to
# 500 ms after it, once the rest could have come, not at once; with the
# rest saying the asker holds the name's address, not at all; with
# another address there, answered all the same.
while IFS='|' read -r name kind want; do
  r=$(seg python3 "$here/lib/standin_frames.py" query lan1 02:00:00:00:00:66 192.0.2.66 5353 nas.local 0 "$kind")
  expect_eq "asleep: $name" "$want" \
    "${r% after *}${r:+|}$([[ -n $r ]] && { within "${r##* }" 0.40 0.9 && echo "0.4 to 0.9 s" || echo "${r##* } s"; })"
done <<'EOF2'
a truncated query, answered 0.4 s after it at the soonest|tc|to 01:00:5e:00:00:fb 224.0.0.251:5353 from 192.0.2.20:5353 id 0|0.4 to 0.9 s
a truncated query whose next packet knows the address, unanswered|tc+192.0.2.20|
a truncated query whose next packet knows another address, answered|tc+192.0.2.99|to 01:00:5e:00:00:fb 224.0.0.251:5353 from 192.0.2.20:5353 id 0|0.4 to 0.9 s
EOF2

# A hostile host's messages that do not read (a name that points at
# itself, a count that lies, a label past the end): dropped, counted,
# never answered.
for octets in 000000000001000000000000c00c00010001 \
  000000000002000000000000036e6173056c6f63616c0000010001 000000000001000000000000096e6173; do
  r=$(other /usr/bin/python3 "$here/lib/mdns_client.py" raw 192.0.2.66 "$octets")
  expect_eq "asleep: a message that does not read ($octets): no answer" "" "$r"
done
sleep 1.1  # (the metrics are written at most once a second)
expect_eq "asleep: those messages counted" \
  'tambrisk_wol_relay_standin_events_total{event="unreadable"} 3' \
  "$(grep 'event="unreadable"' "$scratch/run/relay.prom")"

# Messages larger than a standard frame (RFC 6762 allows 9000 octets
# with their headers): a 3000-octet legacy query on a link of a
# 9000-octet MTU is answered; on one of 1500 it comes in fragments,
# which are not read: unanswered, and counted as unreadable; and one of
# 9100 on a link that carries it is cut at 9000, and counted too.
large() {  # MTU SIZE: the query at that size, both ends of the link at that MTU
  ip link set lan0 mtu "$1" && seg ip link set lan1 mtu "$1" &&
    seg python3 "$here/lib/standin_frames.py" query lan1 02:00:00:00:00:66 192.0.2.66 40000 nas.local "$2"
  ip link set lan0 mtu 1500 && seg ip link set lan1 mtu 1500
}
expect_eq "asleep: a 3000-octet query on a 9000-octet MTU, answered" \
  "to 02:00:00:00:00:66 192.0.2.66:40000 from 192.0.2.20:5353 id 4660" "$(large 9000 3000)"
expect_eq "asleep: a 3000-octet query on a 1500-octet MTU (in fragments), unanswered" "" "$(large 1500 3000)"
expect_eq "asleep: a 9100-octet query on a 9500-octet MTU, unanswered" "" "$(large 9500 9100)"
sleep 1.1  # (the metrics are written at most once a second)
expect_eq "asleep: those two counted as unreadable" \
  'tambrisk_wol_relay_standin_events_total{event="unreadable"} 5' \
  "$(grep 'event="unreadable"' "$scratch/run/relay.prom")"

# --- The connection that wakes it, then its own answers alone ---------
from=$(mark)
t0=$(date +%s.%N)
addr=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3 | awk '{ print $2 }')
r=$(standin_connect 192.0.2.30 22 20)
first_try "nas.local, resolved while it slept" "$r" "$t0"
wait_line ' handed-back ' 5 "$((from + 1))"
expect_eq "nas.local: resolved to its address, woken, handed back" \
  "192.0.2.20|handed-back 192.0.2.20 02:00:00:00:00:20 lan0 woken by 192.0.2.30" "$addr|$(lines $((from + 1)) | grep '^handed-back')"
nsenter --net=/proc/$peer_pid/ns/net /usr/bin/python3 "$here/lib/mdns_client.py" respond 192.0.2.20 nas.local 22 \
  >"$scratch/responder" 2>&1 &
responder_pid=$!
for _ in $(seq 200); do grep -q registered "$scratch/responder" && break; sleep 0.05; done
wire_start
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3)
b=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" browse 192.0.2.30 _smb._tcp.local 3)
wire_stop
expect_eq "handed back: the machine's own responder answers for the name and the service, the relay sends nothing" \
  "resolved 192.0.2.20|found Home NAS._smb._tcp.local. nas.local.:445 192.0.2.20 model=Xserve|0" \
  "${r% *}|${b% *}|$(grep -c "^$own .*\.5353 " "$scratch/wire")"
kill -TERM "$responder_pid"
wait "$responder_pid"
responder_pid=

# --- Another card claims the service, then the name, while it sleeps ---
sleep_again
from=$(mark)
other /usr/bin/python3 "$here/lib/mdns_client.py" claim_service 192.0.2.66 "Home NAS._smb._tcp.local" 446 other.local
wait_line ' conflict ' 3 "$((from + 1))"
expect_eq "another card's SRV for Home NAS: a conflict, said once" \
  "conflict 192.0.2.20 02:00:00:00:00:20 lan0 by 02:00:00:00:00:66 for Home\\032NAS._smb._tcp.local" \
  "$(lines $((from + 1)) | grep '^conflict')"
expect_eq "the service claimed: a browse finds it no more, nas.local still resolves" "none|resolved 192.0.2.20" \
  "$(cl /usr/bin/python3 "$here/lib/mdns_client.py" browse 192.0.2.30 _smb._tcp.local 1)|$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3 | cut -d' ' -f1-2)"
from=$(mark)
other /usr/bin/python3 "$here/lib/mdns_client.py" claim 192.0.2.66 nas.local 192.0.2.99
wait_line ' conflict ' 3 "$((from + 1))"
expect_eq "another card's answer for nas.local: a conflict, said once" \
  "conflict 192.0.2.20 02:00:00:00:00:20 lan0 by 02:00:00:00:00:66 for nas.local" "$(lines $((from + 1)) | grep '^conflict')"
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" query 192.0.2.30 nas.local 255 5353 | grep -c '^from 192.0.2.20')
expect_eq "the name claimed: the relay answers for it no more" "0" "$r"
# A claim lasts while its claimant speaks up, and ends once it has been
# quiet for ten seconds (before 1.10.0 one forged probe silenced the name
# for the whole sleep): a probe for nas.local from the same card, and the
# relay answers for the name again ten seconds after it, not before, and
# says nothing more of the claim.
from=$(mark)
t0=$(date +%s.%N)
other /usr/bin/python3 "$here/lib/mdns_client.py" probe 192.0.2.66 nas.local 192.0.2.99
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" answered 192.0.2.30 nas.local 192.0.2.20 20)
after=$([[ $r == answered* ]] && awk -v t0="$t0" -v t="${r#answered }" 'BEGIN { printf "%.2f", t - t0 }')
expect_eq "a forged probe: the name answered again 10 to 12.5 s after it, the claim not said again" "yes|" \
  "$([[ -n $after ]] && within "$after" 10 12.5 && echo yes || echo "no: $r, ${after:-?} s after the probe")|$(lines $((from + 1)) | grep '^conflict')"

# --- Announcements forged in the machine's name -------------------------
# A hostile host sends from the machine's card and address: five
# announcements, each of a name of its own (evilN.local) and an SMB
# service on it.  While the machine sleeps that is not the machine
# speaking: the relay learns nothing from them, the probe they draw goes
# unanswered, and it stands in again with what it held.  (Before 1.11.0
# they filled every name and service place: evil1.local answered,
# nas.local and the SMB browse not.)
held="; IPv6 2001:db8::20 (written); names files.local (written), nas.local (learnt); services nas._ssh._tcp.local on 22 (learnt), Home\\032NAS._smb._tcp.local on 445 (learnt, not among its ports)"
n=$(grep -c ' asleep 192.0.2.20 ' "$scratch/log")
from=$(mark)
other python3 "$here/lib/standin_frames.py" announce in0 "$target" 192.0.2.20 5
asleep $((n + 1))
expect_eq "forged announcements while it sleeps: nothing learnt, its probe unanswered, stood in for again" \
  "handed-back 192.0.2.20 02:00:00:00:00:20 lan0 awake by itself
asleep 192.0.2.20 02:00:00:00:00:20 lan0 as $own" "$(lines $((from + 1)))"
expect_eq "forged announcements while it sleeps: --status shows what it held" "$held" \
  "$("$relay" --status --state "$state" | sed 's/^[^;]*;/;/')"
expect_eq "forged announcements while it sleeps: evil1.local not answered, nas.local and the SMB browse answered" \
  "unresolved|resolved 192.0.2.20|found Home NAS._smb._tcp.local. nas.local.:445 192.0.2.20 model=Xserve" \
  "$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 evil1.local 1)|$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3 | cut -d' ' -f1-2)|$(cl /usr/bin/python3 "$here/lib/mdns_client.py" browse 192.0.2.30 _smb._tcp.local 3 | sed 's/ [0-9.]*$//')"

# Awake (woken, its responder announcing it again, its card answering
# the probes): what its card announces is learnt, a forger's bursts
# among it, three of them a second and a half apart (so that one falls
# within the five seconds after a probe's answer, whichever drew it).
# Those take only the places the machine's own records leave free: no
# new record pushes out one the machine announced since it woke.
from=$(mark)
r=$(standin_connect 192.0.2.30 22 20)
wait_line ' handed-back ' 5 "$((from + 1))"
nsenter --net=/proc/$peer_pid/ns/net /usr/bin/python3 "$here/lib/mdns_client.py" respond 192.0.2.20 nas.local 22 \
  >"$scratch/responder" 2>&1 &
responder_pid=$!
for _ in $(seq 200); do grep -q registered "$scratch/responder" && break; sleep 0.05; done
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" resolve 192.0.2.30 nas.local 3)
b=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" browse 192.0.2.30 _smb._tcp.local 3)
for _ in 1 2 3; do
  other python3 "$here/lib/standin_frames.py" announce in0 "$target" 192.0.2.20 5
  sleep 1.5
done
expect_eq "forged announcements while it is awake: the machine's own name and services kept, the forger's in the places left" \
  "; IPv6 2001:db8::20 (written); names files.local (written), nas.local (learnt), evil1.local (learnt), evil2.local (learnt), evil3.local (learnt); services nas._ssh._tcp.local on 22 (learnt), Home\\032NAS._smb._tcp.local on 445 (learnt, not among its ports), evil1._smb._tcp.local on 445 (learnt, not among its ports), evil2._smb._tcp.local on 445 (learnt, not among its ports)" \
  "$("$relay" --status --state "$state" | sed 's/^[^;]*;/;/')"
kill -TERM "$responder_pid"
wait "$responder_pid"
responder_pid=
stop_relay

# --- IPv6 by name, as a new user sets it up -----------------------------
# The machine sends from its link-local address (fe80::ff:fe00:20, which
# the relay learns and stands in for) and announces nas.local at
# 192.0.2.20 and 2001:db8:1::20 alone.  Asleep, the relay's AAAA answer
# holds that address alone, as zeroconf reads it: a client then
# connects from its own address in that network, which the wake-from
# covers.  (Before 1.11.0 the answer held fe80::ff:fe00:20 too, learnt
# from the machine's traffic; a client that took it connected from its
# link-local address, and was refused: denied-source.)
cat >"$scratch/relay.conf" <<EOF2
target $target interface lan0 stand-in 192.0.2.20,2001:db8:1::20 ports 22 wake-from 2001:db8:1::/64
asleep-after 2
EOF2
state=$scratch/run/relay6.state
sleeper_stop
export SLEEPER_V6=2001:db8:1::20
sleeper_awake tg1 192.0.2.20
n=$(grep -c ' asleep 192.0.2.20 ' "$scratch/log")
from=$(mark)
start_relay --state "$state"
nsenter --net=/proc/$peer_pid/ns/net /usr/bin/python3 "$here/lib/mdns_client.py" respond 192.0.2.20 nas.local 22 \
  2001:db8:1::20 >"$scratch/responder" 2>&1 &
responder_pid=$!
for _ in $(seq 200); do grep -q registered "$scratch/responder" && break; sleep 0.05; done
wait_line ' learnt .* for nas.local' 5 "$((from + 1))"
for _ in $(seq 100); do
  "$relay" --status --state "$state" 2>/dev/null | grep -q 'fe80::ff:fe00:20 (learnt)' && break
  sleep 0.05
done
kill -TERM "$responder_pid"
wait "$responder_pid"
responder_pid=
sleeper_stop
sleeper_start tg1 192.0.2.20 "$target" 3 22
asleep $((n + 1))
expect_eq "IPv6 by name: its link-local address learnt from its traffic and stood in for, nas.local learnt" \
  "; IPv6 2001:db8:1::20 (written), fe80::ff:fe00:20 (learnt); names nas.local (learnt)" \
  "$("$relay" --status --state "$state" | sed 's/^[^;]*;/;/; s/; services .*//')"
expect_eq "IPv6 by name: the AAAA answer holds the address the machine announced alone, from its link-local address" \
  "from fe80::ff:fe00:20 nas.local. AAAA 2001:db8:1::20" \
  "$(cl /usr/bin/python3 "$here/lib/mdns_client.py" query6 cl0 nas.local | sort -u)"
# A client with its own address in 2001:db8:1::/64 resolves the name's
# AAAA and connects: from that address, to the one announced, on its
# first attempt, and that wakes the machine.
cl ip addr add 2001:db8:1::30/64 dev cl0 nodad
from=$(mark)
t0=$(date +%s.%N)
r=$(cl /usr/bin/python3 "$here/lib/mdns_client.py" connect6 cl0 nas.local 22 20)
first_try "IPv6 by name: a client that resolves nas.local's AAAA" "${r#*|}" "$t0"
wait_line ' handed-back ' 5 "$((from + 1))"
expect_eq "IPv6 by name: connected to the address announced, woken from the client's own address in the wake-from" \
  "2001:db8:1::20|woken [2001:db8:1::30] 02:00:00:00:00:20 lan0 in lan0 port 22" \
  "${r%%|*}|$(lines $((from + 1)) | grep '^woken' | sed -E 's/\]:[0-9]+ /] /')"

# --- The same with avahi and nss-mdns as the client ---------------------
# The new user's laptop: avahi-daemon on cl0 alone, in the client's
# namespace and a mount namespace of its own (a tmpfs on /run for its
# socket and pid file, which also hides any name cache of this host's;
# the nsswitch.conf Debian's nss-mdns gives for IPv6), running all along
# as it does there; curl -6 resolves nas.local through glibc's NSS,
# which asks the daemon, and connects on its first attempt, from its
# own address, waking the machine.  (Before 1.11.0 avahi took the
# link-local address the relay answered with too, and curl failed at
# once: denied-source.)
avahi_start() {  # in the background (avahi_ready: once it says it is up)
  local d=$scratch/avahi
  mkdir "$d"
  cat >"$d/avahi-daemon.conf" <<'EOF2'
[server]
host-name=laptop
use-ipv4=yes
use-ipv6=yes
allow-interfaces=cl0
enable-dbus=no
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOF2
  echo 'hosts: files mdns_minimal [NOTFOUND=return] dns' >"$d/nsswitch.conf"
  # The daemon keeps root, and gives its runtime directory to its user
  # before it starts: here that user is root too, so that it can in an
  # ordinary user's user namespace, which maps no avahi.
  printf 'root:x:0:0:root:/root:/bin/sh\navahi:x:0:0:avahi:/run/avahi-daemon:/bin/false\n' >"$d/passwd"
  printf 'root:x:0:\navahi:x:0:\n' >"$d/group"
  # (nsenter and unshare exec what they run, and so does the shell: $!
  # is the daemon.)
  nsenter --net=/proc/$standin_cl_pid/ns/net unshare -m sh -c 'mount -t tmpfs -o mode=755 avahi /run &&
    mkdir /run/avahi-daemon && for f in nsswitch.conf passwd group; do mount --bind "$1/$f" "/etc/$f" || exit; done &&
    exec "$2" -f "$1/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits' sh "$d" "$avahi_daemon" \
    >"$d/log" 2>&1 &
  avahi_pid=$!
}
avahi_ready() {
  for _ in $(seq 100); do
    grep -q '^Server startup complete' "$scratch/avahi/log" && return 0
    sleep 0.05
  done
  return 1
}
# (Its root too, for a run in a chroot: the mount namespace's own is
# another.)
laptop() { nsenter -t "$avahi_pid" -n -m -r "$@"; }
avahi_daemon=$(command -v avahi-daemon || echo /usr/sbin/avahi-daemon)
if [[ ! -x $avahi_daemon ]]; then
  skip "IPv6 by name with avahi and nss-mdns" "no avahi-daemon: install avahi-daemon (tools/deps.sh test)"
elif ! compgen -G '/usr/lib/*/libnss_mdns_minimal.so.2' >/dev/null && ! compgen -G '/lib/*/libnss_mdns_minimal.so.2' >/dev/null; then
  skip "IPv6 by name with avahi and nss-mdns" "no nss-mdns: install libnss-mdns (tools/deps.sh test)"
elif ! command -v curl >/dev/null; then
  skip "IPv6 by name with avahi and nss-mdns" "no curl: install curl (tools/deps.sh test)"
elif ! { avahi_start && sleep_again && avahi_ready; }; then
  bad "avahi with nss-mdns: the machine asleep, and the client's avahi-daemon up within five seconds" \
    "$(cat "$scratch/avahi/log")"
else
  from=$(mark)
  t0=$(date +%s.%N)
  out=$(laptop curl -6 -sSv --connect-timeout 20 --max-time 25 http://nas.local:22/ 2>&1)
  t=$(awk -v t0="$t0" -v now="$(date +%s.%N)" 'BEGIN { printf "%.2f", now - t0 }')
  connected=$(grep -o 'Connected to nas.local ([^)]*) port 22' <<<"$out")
  r="connected $t"
  [[ -n $connected ]] || r="$(grep '^curl: ' <<<"$out" | tail -n 1) $t"
  first_try "avahi with nss-mdns: curl -6 http://nas.local:22/" "$r" "$t0"
  wait_line ' handed-back ' 5 "$((from + 1))"
  expect_eq "avahi with nss-mdns: curl connected to the address announced, woken from the client's own address" \
    "Connected to nas.local (2001:db8:1::20) port 22|woken [2001:db8:1::30] 02:00:00:00:00:20 lan0 in lan0 port 22" \
    "$connected|$(lines $((from + 1)) | grep '^woken' | sed -E 's/\]:[0-9]+ /] /')"
  kill "$avahi_pid"
  wait "$avahi_pid"
  avahi_pid=
fi
cl ip addr del 2001:db8:1::30/64 dev cl0
unset SLEEPER_V6
stop_relay

echo "$passed passed, $failed failed"
((failed == 0))
