# SPDX-License-Identifier: MIT
# One segment for wake on demand's test and benchmark, sourced after
# tests/e2e/lib/peer.sh and own_netns (the caller's namespace is the relay's
# host): a bridge (br0) in a namespace of its own joins
#   lan0 here         02:00:00:00:00:01, 192.0.2.1/24: the relay's host
#   tg1 in the peer   the sleeping machine's interface (tests/e2e/lib/sleeper.sh)
#   cl0 in a client   02:00:00:00:00:30, 192.0.2.30/24 and 192.0.2.200/24
#   in0 in another    02:00:00:00:00:66, no address: raw frames
#   standin_net_start / standin_net_stop (for the EXIT trap)
#   seg, cl, other COMMAND...: run in the bridge's, client's, other's
standin_seg_pid= standin_cl_pid= standin_other_pid=
seg() { nsenter --net=/proc/$standin_seg_pid/ns/net "$@"; }
cl() { nsenter --net=/proc/$standin_cl_pid/ns/net "$@"; }
other() { nsenter --net=/proc/$standin_other_pid/ns/net "$@"; }
standin_join() {  # NS-PID HERE THERE MAC: a veth from the bridge to that namespace
  seg ip link add "$2" type veth peer name "$3" netns /proc/$1/ns/net
  seg ip link set "$2" master br0 up
  nsenter --net=/proc/$1/ns/net ip link set "$3" address "$4" up
}
standin_net_start() {
  peer_start tg0 tg1
  netns_hold standin_seg_pid
  netns_hold standin_cl_pid
  netns_hold standin_other_pid
  seg ip link add br0 type bridge forward_delay 0 stp_state 0
  seg ip link set br0 up
  ip link set tg0 netns /proc/$standin_seg_pid/ns/net
  seg ip link set tg0 master br0 up
  ip link add lan0 address 02:00:00:00:00:01 type veth peer name lan1 netns /proc/$standin_seg_pid/ns/net
  seg ip link set lan1 master br0 up
  ip link set lan0 up
  ip addr add 192.0.2.1/24 dev lan0
  standin_join "$standin_cl_pid" cl1 cl0 02:00:00:00:00:30
  cl ip addr add 192.0.2.30/24 dev cl0
  cl ip addr add 192.0.2.200/24 dev cl0
  standin_join "$standin_other_pid" in1 in0 02:00:00:00:00:66
  sleep 0.3
}
standin_net_stop() {
  peer_stop
  local p
  for p in $standin_seg_pid $standin_cl_pid $standin_other_pid; do
    kill "$p" 2>/dev/null
  done
  standin_seg_pid= standin_cl_pid= standin_other_pid=
}
# The interval before the SYN a connection that took E seconds fell on,
# from this kernel's schedule: the first retransmissions a second apart
# (as many as net.ipv4.tcp_syn_linear_timeouts says; none on kernels
# without it), then each interval twice the last.
#   standin_syn_gap E
standin_syn_gap() {
  awk -v e="$1" -v l="$(cat /proc/sys/net/ipv4/tcp_syn_linear_timeouts 2>/dev/null || echo 0)" 'BEGIN {
    t = 0; gap = 1
    for (i = 1; i <= 20; i++) {
      step = (i <= l) ? 1 : 2 ^ (i - l)
      # (The answer comes a little after its SYN: half a second of slack
      # for a loaded machine.)
      if (t + step > e + 0.5) break
      t += step; gap = step
    }
    print gap
  }'
}
# The client's connection to the machine: "connected" (or the error) and
# the seconds from its first SYN (its ARP answered) to the end.
#   standin_connect SOURCE PORT TIMEOUT
# (STANDIN_FROM=FUNCTION: run in another client's namespace.)
standin_connect() {
  "${STANDIN_FROM:-cl}" python3 -c 'import socket, sys, time
s = socket.socket()
s.bind((sys.argv[1], 0))
s.settimeout(float(sys.argv[3]))
t = time.monotonic()
try:
    s.connect(("192.0.2.20", int(sys.argv[2])))
    r = "connected"
except OSError as e:
    r = str(e)
print("%s %.2f" % (r, time.monotonic() - t))' "$@"
}
