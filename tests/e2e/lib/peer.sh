# SPDX-License-Identifier: MIT
# Sourced by the listener's tests and benchmark, which send and capture
# frames only in network namespaces of their own.
#   own_netns "$0" "$@"            run the calling script again in a new
#                                  network namespace; returns only there
#   peer_start LOCAL_IF PEER_IF    a second namespace, the peer, held by a
#                                  sleeping process, joined to this one by
#                                  a veth pair, both ends up
#   peer COMMAND...                run a command in the peer's namespace
#   peer_stop                      end it (for the caller's EXIT trap)
#   netns_hold VARIABLE            a namespace held by a sleeping process
#                                  (its pid in VARIABLE; kill it to end
#                                  it), loopback up, IPv6 off

# As root the namespace is made directly; as another user inside a user
# namespace of its own where it is root.  Where neither can be made the
# script skips (status 77), or fails when TAMBRISK_STRICT is ON.  Back
# inside, it checks that it really left the namespace it started in and
# that it is in a new one: nothing but the loopback interface (read from
# /proc/self/net, which is this process's namespace), so a stray
# TAMBRISK_OUTER_NETNS cannot let a script capture on the machine's own
# interfaces.
own_netns() {
  if [[ -n ${TAMBRISK_OUTER_NETNS-} ]]; then
    local links
    links=$(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/self/net/dev)
    if [[ $(readlink /proc/self/ns/net) == "$TAMBRISK_OUTER_NETNS" || $links != lo ]]; then
      echo "FAIL: not in a new network namespace of this script's own"
      exit 1
    fi
    return 0
  fi
  TAMBRISK_OUTER_NETNS=$(readlink /proc/self/ns/net)
  export TAMBRISK_OUTER_NETNS
  if ((EUID == 0)) && unshare --net true 2>/dev/null; then
    exec unshare --net -- "$@"
  elif unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net -- "$@"
  fi
  if [[ ${TAMBRISK_STRICT:-OFF} == ON ]]; then
    echo "FAIL: cannot make a network namespace"
    exit 1
  fi
  echo "skip: cannot make a network namespace"
  exit 77
}

netns_hold() {  # VARIABLE
  # (Held for ten minutes at most, or NETNS_HOLD_SECONDS: a script
  # killed past its traps leaves nothing for long.)
  unshare --net sleep "${NETNS_HOLD_SECONDS:-600}" &
  local pid=$! ours
  printf -v "$1" %s "$pid"
  # The namespace exists once the child has moved into it.
  ours=$(readlink /proc/self/ns/net)
  for _ in $(seq 200); do
    [[ $(readlink /proc/$pid/ns/net 2>/dev/null) != "$ours" ]] && break
    sleep 0.01
  done
  # No IPv6 of the kernel's own (router solicitations, duplicate address
  # detection) on its links: only the frames a test or benchmark sends.
  nsenter --net=/proc/$pid/ns/net sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
    net.ipv6.conf.default.disable_ipv6=1 || true
  nsenter --net=/proc/$pid/ns/net ip link set lo up
}

peer_pid=
peer_start() {
  netns_hold peer_pid
  # (This end too: see netns_hold.)
  sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 || true
  ip link set lo up
  ip link add "$1" type veth peer name "$2" netns /proc/$peer_pid/ns/net
  ip link set "$1" up
  peer ip link set "$2" up
}
peer() { nsenter --net=/proc/$peer_pid/ns/net "$@"; }
peer_stop() {
  [[ -n $peer_pid ]] && kill "$peer_pid" 2>/dev/null
  peer_pid=
}
