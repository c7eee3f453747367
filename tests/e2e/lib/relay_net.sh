# SPDX-License-Identifier: MIT
# Sourced by the relay's tests and benchmark, after tests/e2e/lib/peer.sh and
# own_netns: the caller's namespace is the relay's.
#   relay_net_start       the client as the peer (cl0 192.0.2.1 here, cl1
#                         192.0.2.2 there, and 2001:db8:2::1 and ::2 on
#                         that link), and the target's segment, a
#                         namespace of its own joined by seg0 (no
#                         address) to seg1
#   segment COMMAND...    runs a command in the segment's namespace
#   relay_net_stop        ends both (for the caller's EXIT trap)
#   wait_confined PID     waits until the process has its system-call
#                         filter on (its sockets are open by then)
#   witness ARGS...       the listener ($listener) on the segment in the
#                         background, JSON lines to $scratch/seen, ready
#                         when it returns; sets witness_pid

segment_pid=
relay_net_start() {
  peer_start cl0 cl1
  ip addr add 192.0.2.1/24 dev cl0
  peer ip addr add 192.0.2.2/24 dev cl1
  # IPv6 on the client's link alone (peer.sh turns it off elsewhere).
  sysctl -qw net.ipv6.conf.cl0.disable_ipv6=0
  peer sysctl -qw net.ipv6.conf.cl1.disable_ipv6=0
  ip addr add 2001:db8:2::1/64 dev cl0 nodad
  peer ip addr add 2001:db8:2::2/64 dev cl1 nodad
  netns_hold segment_pid
  ip link add seg0 type veth peer name seg1 netns /proc/$segment_pid/ns/net
  ip link set seg0 up
  segment ip link set seg1 up
}
segment() { nsenter --net=/proc/$segment_pid/ns/net "$@"; }
relay_net_stop() {
  peer_stop
  [[ -n $segment_pid ]] && kill "$segment_pid" 2>/dev/null
  segment_pid=
}

wait_confined() {
  for _ in $(seq 250); do
    grep -q '^Seccomp:[[:space:]]*2' /proc/$1/status 2>/dev/null && return 0
    sleep 0.02
  done
  return 1
}

witness_pid=
witness() {
  # (nsenter itself, not a function's subshell: $! is then the listener.)
  nsenter --net=/proc/$segment_pid/ns/net "$listener" -q --json "$@" >"$scratch/seen" 2>/dev/null &
  witness_pid=$!
  wait_confined "$witness_pid"
  sleep 0.1
}
