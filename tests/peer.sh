# SPDX-License-Identifier: MIT
# Sourced by the listener's tests and benchmark, which run in a network
# namespace of their own: a second namespace, the peer, held by a
# sleeping process and joined to this one by a veth pair, both ends up.
#   peer_start LOCAL_IF PEER_IF    make it
#   peer COMMAND...                run a command in the peer's namespace
#   peer_stop                      end it (for the caller's EXIT trap)
peer_pid=
peer_start() {
  unshare --net sleep 600 &
  peer_pid=$!
  # The namespace exists once the child has moved into it.
  local ours
  ours=$(readlink /proc/self/ns/net)
  for _ in $(seq 200); do
    [[ $(readlink /proc/$peer_pid/ns/net 2>/dev/null) != "$ours" ]] && break
    sleep 0.01
  done
  # No IPv6 of the kernel's own (router solicitations, duplicate address
  # detection) on the link: only the frames a test or benchmark sends.
  sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 || true
  peer sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 || true
  ip link set lo up
  ip link add "$1" type veth peer name "$2" netns /proc/$peer_pid/ns/net
  ip link set "$1" up
  peer ip link set lo up
  peer ip link set "$2" up
}
peer() { nsenter --net=/proc/$peer_pid/ns/net "$@"; }
peer_stop() {
  [[ -n $peer_pid ]] && kill "$peer_pid" 2>/dev/null
  peer_pid=
}
