# SPDX-License-Identifier: MIT
# A sleeping machine, for the tests of what wakes one: sourced after
# tests/e2e/lib/peer.sh and own_netns, with the peer started (peer_start).  The
# peer's end of the link plays the machine, with the machine's hardware
# address: asleep, it sends and answers nothing (no ARP, no ICMP echo,
# no TCP); the listener there waits for a wake-up for its address, and
# DELAY seconds after one arrives the machine is up: it accepts
# connections on PORT if one is given, then announces itself (a
# gratuitous ARP, as a card does once awake) and answers ARP and echo.
#   sleeper_start IF ADDRESS MAC DELAY [PORT]   in the background
#     (SLEEPER_DEAF=K: deaf to the first K wake-ups, as a lossy road is;
#     SLEEPER_PORT_DELAY=S: the port opens S seconds after the rest;
#     SLEEPER_SILENT=1: wakes without announcing itself, and answers
#     ARP alone, no echo; SLEEPER_MUTE=1: announces itself and answers
#     nothing, ARP nor echo; so that a row naming the probe that saw it
#     wake has only that probe's answer to see; SLEEPER_V6=ADDRESS: IPv6
#     off while it sleeps, and on when it wakes, with ADDRESS/64 beside
#     its link-local one; SLEEPER_V6_VIA=ROUTER: then its default
#     route over IPv6, through ROUTER; SLEEPER_V6_QUIET=1 with
#     SLEEPER_V6: IPv6 and ADDRESS on all along, quiet by the time it
#     is ready (no router solicitation, no duplicate address detection)
#     and deaf and dumb to ICMPv6 until it wakes, so that the first
#     IPv6 frame it sends is its answer to a solicitation; its ARP
#     stays on)
#   sleeper_awake IF ADDRESS [PORT]             up from the start
#   sleeper_stop                                (for the EXIT trap)
# The listener is $listener; the time it began to wake (stamped before
# it does anything, so never later than its first frame) in
# $scratch/waking, the time it was up (its service open, where it has
# one; stamped after, so never earlier) in $scratch/awake.

sleeper_pids=
# The fixture's processes are found by name: each script's names are its
# own, so that two tests running at once never stop each other's.
sleeper_tag=tambrisk-sleeper-$$
sleeper_asleep() {  # IF ADDRESS
  peer ip addr flush dev "$1"
  peer ip addr add "$2/24" dev "$1"
  peer ip link set dev "$1" arp off
  peer sysctl -qw net.ipv4.icmp_echo_ignore_all=1
  # (Asleep, it sends nothing over IPv6 either: no solicitation, report
  # or advertisement.)
  if [[ -n ${SLEEPER_V6_QUIET-} ]]; then
    # (A card without ARP joins no solicited-node group: ARP on, and
    # no IPv4 machine to ask for it in such a row.  Its address is
    # there all along, joined and reported at once; what it sends and
    # hears over ICMPv6 is dropped until it wakes.)
    peer ip link set dev "$1" arp on
    peer sysctl -qw "net.ipv6.conf.$1.router_solicitations=0" "net.ipv6.conf.$1.accept_dad=0" \
      "net.ipv6.conf.$1.disable_ipv6=0"
    peer nft delete table ip6 tambrisk_sleeper 2>/dev/null
    peer nft -f - <<'EOF'
table ip6 tambrisk_sleeper {
  chain in { type filter hook input priority 0; meta l4proto ipv6-icmp drop; }
  chain out { type filter hook output priority 0; meta l4proto ipv6-icmp drop; }
}
EOF
    peer ip -6 addr flush dev "$1" scope global
    peer ip addr add "$SLEEPER_V6/64" dev "$1" nodad
  elif [[ -n ${SLEEPER_V6-} ]]; then
    peer sysctl -qw "net.ipv6.conf.$1.disable_ipv6=1"
  fi
}
sleeper_announce() {  # IF ADDRESS: a gratuitous ARP from the interface
  nsenter --net=/proc/$peer_pid/ns/net python3 -c 'import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0x0806))
mac = s.getsockname()[4]
ip = socket.inet_aton(sys.argv[2])
s.send(b"\xff" * 6 + mac + b"\x08\x06" + bytes.fromhex("0001080006040001") + mac + ip + b"\x00" * 6 + ip)' "$1" "$2"
}
sleeper_service() {  # PORT: connections taken there, until it is open
  # (Named by its last argument, so that sleeper_stop finds it however
  # deep it was started.)
  nsenter --net=/proc/$peer_pid/ns/net python3 -c 'import socket, sys, time
# (Both families, as a server socket is.)
s = socket.socket(socket.AF_INET6)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(("::", int(sys.argv[1])))
s.listen(64)
s.settimeout(120)
end = time.monotonic() + 120
while time.monotonic() < end:
    try:
        c, _ = s.accept()
        c.close()
    except socket.timeout:
        break' "$1" "$sleeper_tag-service" &
  sleeper_pids="$sleeper_pids $!"
  for _ in $(seq 100); do
    peer python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" \
      2>/dev/null && break
    sleep 0.05
  done
}
sleeper_wake() {  # IF [PORT]: what waking does
  # A machine's services were running when it went to sleep: they take
  # connections from the moment it shows itself, unless the row says
  # they come later.
  date +%s.%N >"$scratch/waking"
  [[ -n ${2-} && -z ${SLEEPER_PORT_DELAY-} ]] && sleeper_service "$2"
  [[ -n ${SLEEPER_MUTE-} ]] || peer ip link set dev "$1" arp on
  [[ -n ${SLEEPER_MUTE-}${SLEEPER_SILENT-} ]] || peer sysctl -qw net.ipv4.icmp_echo_ignore_all=0
  if [[ -n ${SLEEPER_V6_QUIET-} ]]; then
    peer nft delete table ip6 tambrisk_sleeper
  elif [[ -n ${SLEEPER_V6-} ]]; then
    peer sysctl -qw "net.ipv6.conf.$1.disable_ipv6=0"
    peer ip addr add "$SLEEPER_V6/64" dev "$1" nodad
    [[ -z ${SLEEPER_V6_VIA-} ]] || peer ip -6 route replace default via "$SLEEPER_V6_VIA" dev "$1"
  fi
  [[ -n ${SLEEPER_SILENT-} ]] || sleeper_announce "$1" "$(peer ip -4 -o addr show dev "$1" | awk '{ sub("/.*", "", $4); print $4; exit }')"
  date +%s.%N >"$scratch/awake"
  if [[ -n ${2-} && -n ${SLEEPER_PORT_DELAY-} ]]; then
    sleep "$SLEEPER_PORT_DELAY"
    sleeper_service "$2"
    # Awake once the port takes connections.
    date +%s.%N >"$scratch/awake"
  fi
}
sleeper_start() {  # IF ADDRESS MAC DELAY [PORT]
  sleeper_asleep "$1" "$2"
  peer ip link set dev "$1" address "$3"
  # (A new card's link-local address reported twice, a second apart:
  # quiet after that.)
  [[ -z ${SLEEPER_V6_QUIET-} ]] || sleep 2.5
  rm -f "$scratch/awake" "$scratch/waking"
  (
    # Each wake-up comes twice (ports 9 and 7): a report each.
    # (Named, so that sleeper_stop and the wait below find this one and
    # no other.)
    # (Why it ended, in $scratch/sleeper.log, for a row that fails.)
    if ! nsenter --net=/proc/$peer_pid/ns/net bash -c 'exec -a "$0" "$@"' "$sleeper_tag-listener" \
      "$listener" -i "$1" -q -c $((2 * ${SLEEPER_DEAF:-0} + 1)) -t 120 "$3" >/dev/null 2>"$scratch/sleeper.log"; then
      echo "the sleeper's listener ended with status $?" >>"$scratch/sleeper.log"
      exit 0
    fi
    sleep "$4"
    sleeper_wake "$1" "${5-}"
    wait
  ) &
  sleeper_pids="$sleeper_pids $!"
  # Ready once its listener has its filter on.
  local pid
  for _ in $(seq 200); do
    pid=$(pgrep -f "^$sleeper_tag-listener ")
    [[ -n $pid ]] && grep -q '^Seccomp:[[:space:]]*2' /proc/$pid/status 2>/dev/null && break
    sleep 0.02
  done
  sleep 0.1
}
sleeper_up_at() {  # the time it was up, once it has written it (0: it never woke)
  # (A prober may see it up before it has stamped that: wait for it.)
  for _ in $(seq 100); do
    [[ -s $scratch/awake ]] && break
    sleep 0.05
  done
  cat "$scratch/awake" 2>/dev/null || echo 0
}
sleeper_awake() {  # IF ADDRESS [PORT]
  sleeper_asleep "$1" "$2"
  sleeper_wake "$1" "${3-}"
}
sleeper_stop() {
  local p
  for p in $sleeper_pids; do
    kill "$p" 2>/dev/null
  done
  pkill -f "^$sleeper_tag-listener " 2>/dev/null
  pkill -f -- "-c import socket.* $sleeper_tag-service\$" 2>/dev/null
  for p in $sleeper_pids; do
    wait "$p" 2>/dev/null
  done
  sleeper_pids=
  # Gone, and the machine's port free again, before the next row.
  for _ in $(seq 100); do
    pgrep -f "^$sleeper_tag-listener |$sleeper_tag-service\$" >/dev/null || break
    sleep 0.02
  done
  sleep 0.1
}
