#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tambrisk-wol-sleep end to end, in network namespaces of its own: this
# one is the machine going to sleep (192.0.2.12 and 2001:db8::10 on
# sl0, a veth, whose driver cannot say how it wakes; another interface
# beside it), the peer the relay's host, where a fixture built on
# dnspython (tests/e2e/lib/registrar.py) takes the registration.  Exact lines
# and statuses, the bound on the wait, and what the update carried.
# tests/e2e/lib/wake_setting.c plays a card whose driver answers, its
# magic-packet wake off or on.
#   tests/e2e/sleep_test.sh SLEEP WAKE_SETTING
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sleep_hook=$(realpath "$1") wake_setting=$(realpath "$2")
strict=${TAMBRISK_STRICT:-OFF}

# shellcheck source=lib/peer.sh
source "$here/lib/peer.sh"
own_netns "$0" "$@"

# (Debian's python3-dnspython and python3-zeroconf are the system
# python's, whatever python3 comes first on PATH.)
py=/usr/bin/python3
for tool in $py jq; do
  command -v $tool >/dev/null || { [[ $strict == ON ]] && { echo "FAIL: $tool is needed"; exit 1; }; echo "skip: no $tool"; exit 77; }
done
if ! $py -c 'import dns.message, dns.tsig, zeroconf' 2>/dev/null; then
  [[ $strict == ON ]] && { echo "FAIL: python3-dnspython and python3-zeroconf are needed in a strict build"; exit 1; }
  echo "skip: no python3-dnspython or python3-zeroconf"; exit 77
fi

scratch=$(mktemp -d)
chmod 755 "$scratch"
registrar_pid= listeners_pid= proxies_pid=
registrar_stop() {
  [[ -z $registrar_pid ]] || { kill "$registrar_pid" 2>/dev/null; wait "$registrar_pid" 2>/dev/null; }
  registrar_pid=
}
trap 'registrar_stop; [[ -z $proxies_pid ]] || kill "$proxies_pid" 2>/dev/null; [[ -z $listeners_pid ]] || kill "$listeners_pid" 2>/dev/null; peer_stop; rm -rf "$scratch"' EXIT

# shellcheck source=lib/rows.sh
source "$here/lib/rows.sh"

peer_start sl0 sl1
# The machine's IPv6 on sl0 alone: a global address, and a deprecated
# one (preferred lifetime 0) that is not handed over.
sysctl -qw net.ipv6.conf.sl0.disable_ipv6=0
ip addr add 192.0.2.12/24 dev sl0
ip addr add 2001:db8::10/64 dev sl0 nodad
ip addr add 2001:db8::98/64 dev sl0 nodad preferred_lft 0
peer ip addr add 192.0.2.1/24 dev sl1
# Another interface, with an address of its own.
ip link add dm0 type veth peer name dm1
ip addr add 198.51.100.5/24 dev dm0
ip link set dm0 up
ip link set dm1 up

# The machine's services: two on every address, one on loopback alone,
# one on the other interface's address.
$py - "$scratch/listening" <<'PY' &
import socket, sys, time
held = []
for address, port in (("0.0.0.0", 2222), ("0.0.0.0", 8080), ("127.0.0.1", 6000), ("198.51.100.5", 7000)):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen()
    held.append(s)
open(sys.argv[1], "w").close()
time.sleep(600)
PY
listeners_pid=$!
for _ in $(seq 100); do [[ -e $scratch/listening ]] && break; sleep 0.05; done

mac=$(ip -j link show sl0 | jq -r '.[0].address')
state=$scratch/state
mkdir "$state"

registrar_start() {  # MODE [PORT [KEYFILE]]
  local mode=$1 port=${2:-5353}
  shift $(($# > 1 ? 2 : 1))
  registrar_stop
  rm -f "$scratch/got" "$scratch/got.ready"
  # (nsenter runs the fixture in its own process: $! is the fixture.)
  nsenter --net=/proc/$peer_pid/ns/net $py "$here/lib/registrar.py" 192.0.2.1 "$port" "$scratch/got" "$mode" "$@" &
  registrar_pid=$!
  for _ in $(seq 200); do [[ -e $scratch/got.ready ]] && break; sleep 0.02; done
}

# The hook as the machine "nas" runs it (a host name of its own, in a
# namespace of its own); its status, output and the time it took.
# (WAKE, where set: the driver's answer, "SUPPORTED ENABLED".)
run_hook() {
  local start end
  start=$(date +%s%N)
  # shellcheck disable=SC2086 # the two words of WAKE split on purpose
  unshare --uts sh -c 'hostname nas && exec "$@"' sh ${WAKE:+"$wake_setting" $WAKE} "$sleep_hook" \
    --state-dir "$state" "$@" >"$scratch/out" 2>"$scratch/err"
  status=$?
  end=$(date +%s%N)
  took_ms=$(((end - start) / 1000000))
}
within() {  # NAME MILLISECONDS
  if ((took_ms < $2)); then ok "$1"; else bad "$1" "took ${took_ms} ms, more than $2"; fi
}
veth_line="tambrisk-wol-sleep: sl0: its driver cannot say whether it wakes on a magic packet (Operation not supported): handed over all the same"

# --- Registered --------------------------------------------------------
registrar_start noerror
run_hook --to 192.0.2.1 sl0
expect_eq "registered: status" 0 "$status"
within "registered: within 5 s" 5000
expect_eq "registered: its line names the ports it serves, never loopback's or another interface's" \
  "sl0: registered nas.local (card $mac, sequence 1) with 192.0.2.1:5353 for 7200 s: addresses 192.0.2.12 2001:db8::10; ports 2222 8080" \
  "$(cat "$scratch/out")"
# (musl's words for EOPNOTSUPP are "Not supported".)
expect_eq "registered: the veth's driver said once" "$veth_line" \
  "$(sed 's/(Not supported)/(Operation not supported)/' "$scratch/err")"
got=$(head -n 1 "$scratch/got")
expect_eq "registered: one update reached the relay" 1 "$(wc -l <"$scratch/got")"
expect_eq "registered: from the machine's address on the link (TTL 255)" "192.0.2.12 255 5" \
  "$(jq -r '"\(.source) \(.ttl) \(.opcode)"' <<<"$got")"
expect_eq "registered: its records" \
  "nas.local. A 192.0.2.12 120
nas.local. AAAA 2001:db8::10 120
12.2.0.192.in-addr.arpa. PTR nas.local. 120
0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa. PTR nas.local. 120
_tcp.nas.local. SRV 0 0 2222 nas.local. 120
_tcp.nas.local. SRV 0 0 8080 nas.local. 120" \
  "$(jq -r '.update[] | "\(.name) \(.type) \(.data) \(.ttl)"' <<<"$got")"
expect_eq "registered: every record this host's alone (class IN, cache flush), but the reverse names' PTRs" \
  "32769 32769 1 1 32769 32769" "$(jq -r '[.update[].class] | join(" ")' <<<"$got")"
expect_eq "registered: the Owner option (version 0, sequence 1, the card) and the lease (7200 s)" \
  "0001${mac//:/} 00001c20" "$(jq -r '"\(.options["4"]) \(.options["2"])"' <<<"$got")"

# The next run takes the next number.
run_hook --to 192.0.2.1 sl0
expect_eq "again: the sequence number kept across runs" \
  "0 sequence 2 0002${mac//:/}" \
  "$status $(grep -o 'sequence [0-9]*' "$scratch/out") $(tail -n 1 "$scratch/got" | jq -r '.options["4"]')"

# --- Signed ------------------------------------------------------------
# The relay's register-key file (32 random octets, mode 0600), and another.
head -c 32 /dev/urandom >"$scratch/key"
head -c 32 /dev/urandom >"$scratch/other.key"
chmod 600 "$scratch/key" "$scratch/other.key"
registrar_start noerror 5353 "$scratch/key"
run_hook --to 192.0.2.1 --key "$scratch/key" sl0
expect_eq "signed: registered, the signature verified by dnspython with the relay's key" \
  "0|sl0: registered nas.local (card $mac, sequence 3) with 192.0.2.1:5353 for 7200 s, signed: addresses 192.0.2.12 2001:db8::10; ports 2222 8080|true true" \
  "$status|$(cat "$scratch/out")|$(jq -r '"\(.signed) \(.verified)"' "$scratch/got")"
run_hook --to 192.0.2.1 --key "$scratch/other.key" sl0
expect_eq "signed with another key: refused, said with its code" \
  "1|tambrisk-wol-sleep: sl0: refused by the relay at 192.0.2.1:5353: NOTAUTH (9)|BadSignature" \
  "$status|$(grep -v 'driver cannot say' "$scratch/err")|$(tail -n 1 "$scratch/got" | jq -r .tsig)"
# As the service runs it: its user may not read root's file, and the
# service manager hands the key over as a credential of its name.
mkdir "$scratch/credentials"
cp "$scratch/key" "$scratch/credentials/register.key"
chmod 444 "$scratch/credentials/register.key"
CREDENTIALS_DIRECTORY=$scratch/credentials run_hook --to 192.0.2.1 --key /nonexistent/register.key sl0
expect_eq "signed with the service manager's credential" "0|sequence 5|7200 s, signed|true true" \
  "$status|$(grep -o 'sequence [0-9]*' "$scratch/out")|$(grep -o '[0-9]* s, signed' "$scratch/out")|$(tail -n 1 "$scratch/got" | jq -r '"\(.signed) \(.verified)"')"
chmod 644 "$scratch/other.key"
run_hook --to 192.0.2.1 --key "$scratch/other.key" sl0
expect_eq "a key others may read: refused before anything is sent" \
  "2|tambrisk-wol-sleep: --key $scratch/other.key: readable or writable by others (mode 0644): chmod 600 $scratch/other.key|3" \
  "$status|$(cat "$scratch/err")|$(wc -l <"$scratch/got")"

# --- What it would send ------------------------------------------------
registrar_start noerror
run_hook --to 192.0.2.1 --dry-run --json sl0
expect_eq "--dry-run --json: what it would send, and nothing sent" \
  "0|would-register nas.local 192.0.2.1:5353 6 7200 192.0.2.12,2001:db8::10 2222,8080|0" \
  "$status|$(jq -r '"\(.outcome) \(.name) \(.relay) \(.sequence) \(.lease) \(.addresses | join(",")) \(.ports | join(","))"' "$scratch/out")|$(cat "$scratch/got" 2>/dev/null | wc -l)"

# --- Refused -----------------------------------------------------------
registrar_start refused
run_hook --to 192.0.2.1 --lease 600 sl0
expect_eq "refused: said with its code, status 1" \
  "1|tambrisk-wol-sleep: sl0: refused by the relay at 192.0.2.1:5353: REFUSED (5)" \
  "$status|$(grep -v 'driver cannot say' "$scratch/err")"

# --- Nothing answering -------------------------------------------------
registrar_start silent
run_hook --to 192.0.2.1 sl0
expect_eq "no relay: said, status 1" \
  "1|tambrisk-wol-sleep: sl0: no relay answered at 192.0.2.1:5353: nothing registered" \
  "$status|$(grep -v 'driver cannot say' "$scratch/err")"
within "no relay: ends within 8 s" 8000
# Three sends, the later ones about 1 s and 2.5 s after the first, by
# the fixture's own clock.
expect_eq "no relay: sent three times, about 1 s apart and more" "3 1 2" \
  "$(jq -s -r '[.[].at] | "\(length) \((.[1] - .[0]) | round) \((.[2] - .[0]) | floor)"' "$scratch/got")"

# --- A card whose driver answers --------------------------------------
# WAKE_PHY | WAKE_MAGIC supported (0x21); enabled: WAKE_PHY alone (0x01),
# then WAKE_MAGIC (0x20).
registrar_start noerror
WAKE="21 1" run_hook --to 192.0.2.1 sl0
expect_eq "magic-packet wake off: the fix said, nothing sent, status 1" \
  "1|tambrisk-wol-sleep: sl0: its card will not wake on a magic packet (wake-on p): ethtool -s sl0 wol g, and to keep it across boots a systemd .link file's WakeOnLan=magic; nothing registered (--force registers it all the same)||0" \
  "$status|$(cat "$scratch/err")|$(cat "$scratch/out")|$(cat "$scratch/got" 2>/dev/null | wc -l)"
WAKE="21 1" run_hook --to 192.0.2.1 --force sl0
expect_eq "magic-packet wake off, --force: registered all the same, and said" \
  "0|registered nas.local (--force: its card will not wake on a magic packet)|1" \
  "$status|$(sed -E 's/^sl0: (registered nas.local) .*( \(--force.*)$/\1\2/' "$scratch/out")|$(wc -l <"$scratch/got")"
WAKE="21 20" run_hook --to 192.0.2.1 sl0
expect_eq "magic-packet wake on: registered without a word on standard error" "0||2" \
  "$status|$(cat "$scratch/err")|$(wc -l <"$scratch/got")"

# --- The relay found by its advertisement -----------------------------
# Two relays advertised by python3-zeroconf (tests/e2e/lib/sleep_proxies.py) on
# the relay's host, whose responder holds 5353: the better (lower
# numbers) takes registrations on 5300, the other names 5354, where
# nothing answers.
registrar_start noerror 5300
nsenter --net=/proc/$peer_pid/ns/net $py "$here/lib/sleep_proxies.py" 192.0.2.1 "$scratch/proxies.ready" \
  "70-35-60-63.1 spare:5354" "10-34-10-70.1 relay:5300" &
proxies_pid=$!
for _ in $(seq 300); do [[ -e $scratch/proxies.ready ]] && break; sleep 0.02; done
run_hook sl0
expect_eq "no --to: the best relay the browse finds, registered there" \
  "0|registered nas.local with 192.0.2.1:5300|1" \
  "$status|$(sed -E 's/^sl0: (registered nas.local) .* (with [^ ]*) .*/\1 \2/' "$scratch/out")|$(wc -l <"$scratch/got")"
# (The relay's host lists its own services too, from its own address:
# never handed over as the machine's.)
expect_eq "no --to: the relay host's services not taken for the machine's" "0|" \
  "$(jq '[.update[] | select(.name + .data | test("sleep-proxy"))] | length' "$scratch/got")|$(grep -o 'services.*' "$scratch/out")"
within "no --to: within 6 s (the browse's second, then the wait)" 6000
kill "$proxies_pid" 2>/dev/null; wait "$proxies_pid" 2>/dev/null; proxies_pid=
registrar_stop
run_hook sl0
expect_eq "no --to, no relay on the segment: said, status 1" \
  "1|tambrisk-wol-sleep: sl0: no relay found: nothing answered a browse for _sleep-proxy._udp.local. in 1 s (--to ADDRESS names one): nothing registered" \
  "$status|$(grep -v 'driver cannot say' "$scratch/err")"
within "no --to, no relay on the segment: ends within 8 s" 8000

# --- Its DNS-SD services ------------------------------------------------
# The machine's own responder (python3-zeroconf) announces _ssh._tcp on
# 2222: handed over as its PTR, SRV and TXT, and 2222 no more as a bare
# port.  (The relay's host answered the service query above with its
# _sleep-proxy._udp, from an address not the machine's: not handed over.)
registrar_start noerror
$py "$here/lib/sleep_proxies.py" 192.0.2.12 "$scratch/services.ready" "_ssh._tcp.local./nas:2222" &
proxies_pid=$!
for _ in $(seq 300); do [[ -e $scratch/services.ready ]] && break; sleep 0.02; done
run_hook --to 192.0.2.1 sl0
kill "$proxies_pid" 2>/dev/null; wait "$proxies_pid" 2>/dev/null; proxies_pid=
expect_eq "its services: named in its line" "0|ports 2222 8080; services nas._ssh._tcp.local" \
  "$status|$(grep -o 'ports .*' "$scratch/out")"
expect_eq "its services: their PTR, SRV and TXT in the update, the bare ports without theirs" \
  "_ssh._tcp.local. PTR nas._ssh._tcp.local.
nas._ssh._tcp.local. SRV 0 0 2222 nas.local.
nas._ssh._tcp.local. TXT \"path=/\"
_tcp.nas.local. SRV 0 0 8080 nas.local." \
  "$(jq -r '.update[] | select(.type == "PTR" or .type == "SRV" or .type == "TXT") | select(.name | endswith("arpa.") | not) | "\(.name) \(.type) \(.data)"' "$scratch/got")"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
