#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The service units booted for real, not only scored.  A Debian 12 root
# with systemd (tests/package/fresh_root.sh, kept in the cache) gets the Debian
# package of the build, a policy and the units enabled, and is booted by
# systemd-nspawn inside a network namespace this script made: the
# container shares it, and it holds only what the script put there.
# (systemd-nspawn is what works here: this machine's init is not
# systemd, so no scope can be made with systemd-run, and a container
# without a bus of its own needs --register=no.)
#
# The namespace, as in tests/e2e/relay_test.sh: a client namespace on
# 192.0.2.0/24 routed to this one (cl0, 192.0.2.1), and the target's
# segment behind seg0 (no address), where a listener of the build
# witnesses what arrives.  Inside the container: the relay's socket and
# service (from tambrisk-wol-relay.socket, as a dynamic user) and the
# listener's instance on cl0.  Checked: the relay relays an allowed
# request, exactly one frame; it runs unprivileged and confined;
# `systemctl reload` takes a new policy; the listener's instance logs the
# wake-up to the journal; without a policy the relay does not start; the
# lab's example unit runs the waker as a user of its own.
#   tests/package/service_test.sh BUILD_DIR
# Needs root, debootstrap, systemd-nspawn and the Debian mirror; without
# them it skips (status 77), or fails when TAMBRISK_STRICT is ON.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
strict=${TAMBRISK_STRICT:-OFF}
cannot() {
  if [[ $strict == ON ]]; then echo "FAIL: $1"; exit 1; fi
  echo "skip: $1"; exit 77
}
source "$here/fresh_root.sh"
source "$here/../e2e/lib/peer.sh"
source "$here/../e2e/lib/relay_net.sh"
if [[ -z ${TAMBRISK_OUTER_NETNS-} ]]; then
  # Outside, while the network is there: the root with systemd.
  command -v systemd-nspawn >/dev/null || cannot "needs systemd-nspawn (systemd-container)"
  command -v cpack >/dev/null || cannot "needs cpack"
  fresh_root_with systemd systemd-sysv dbus
fi
own_netns "$0" "$@"
fresh_root_with systemd systemd-sysv dbus  # (the kept one: nothing to do)
listener=$build/tambrisk-wol-listen sender=$build/tambrisk-wol

scratch=$(mktemp -d)
chmod 755 "$scratch"
root=$scratch/root
nspawn_pid=
registrar_pid=
trap '[[ -n $witness_pid ]] && kill "$witness_pid" 2>/dev/null
      [[ -n $registrar_pid ]] && kill "$registrar_pid" 2>/dev/null
      [[ -n $nspawn_pid ]] && { kill -TERM "$nspawn_pid" 2>/dev/null; sleep 2; kill -KILL "$nspawn_pid" 2>/dev/null; wait "$nspawn_pid" 2>/dev/null; }
      relay_net_stop; rm -rf "$scratch"' EXIT

source "$here/../e2e/lib/rows.sh"

# --- The root: the package, a policy, the units enabled ----------------
cp -a "$pristine" "$root"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >/dev/null) ||
  { echo "FAIL: the package cannot be made"; exit 1; }
cp "$scratch"/deb/tambrisk-wol_*.deb "$root/root/tambrisk-wol.deb"
chroot "$root" dpkg -i /root/tambrisk-wol.deb >/dev/null || { echo "FAIL: the package does not install"; exit 1; }
mkdir -p "$root/etc/tambrisk-wol"
printf 'listen 0.0.0.0:9\nallow 192.0.2.0/24\ntarget aa:bb:cc:dd:ee:ff interface seg0\n' >"$root/etc/tambrisk-wol/relay.conf"
chmod 644 "$root/etc/tambrisk-wol/relay.conf"
# cl-lan: an interface name with a '-', which systemd's %I would read as '/'.
systemctl --root="$root" --quiet enable tambrisk-wol-relay.service tambrisk-wol-listen@cl0.service \
  tambrisk-wol-listen@cl-lan.service tambrisk-wol-sleep.service 2>/dev/null ||
  { echo "FAIL: the units cannot be enabled"; exit 1; }
# The listener's lines in JSON, set as the unit's comment says.
mkdir -p "$root/etc/systemd/system/tambrisk-wol-listen@cl0.service.d"
printf '[Service]\nEnvironment=TAMBRISK_WOL_LISTEN_OPTIONS=--json\n' \
  >"$root/etc/systemd/system/tambrisk-wol-listen@cl0.service.d/json.conf"
# The request socket bound to one address, as the manual page says to.
mkdir -p "$root/etc/systemd/system/tambrisk-wol-relay.socket.d"
printf '[Socket]\nListenDatagram=\nListenDatagram=192.0.2.1:9\n' \
  >"$root/etc/systemd/system/tambrisk-wol-relay.socket.d/one-address.conf"
# The sleep hook's relay, as its unit's comment says to give it: the
# client's end of cl0, where a registration-taking fixture answers.
mkdir -p "$root/etc/systemd/system/tambrisk-wol-sleep.service.d"
printf '[Service]\nEnvironment="TAMBRISK_WOL_SLEEP_OPTIONS=--to 192.0.2.2 cl0"\n' \
  >"$root/etc/systemd/system/tambrisk-wol-sleep.service.d/relay.conf"
echo container >"$root/etc/hostname"

# --- The namespaces ------------------------------------------------------
relay_net_start
ip link add cl-lan type veth peer name cl-lan-peer
ip link set cl-lan up
ip link set cl-lan-peer up

# --- Boot ------------------------------------------------------------------
systemd-nspawn --quiet --register=no --keep-unit -D "$root" \
  --network-namespace-path=/proc/$$/ns/net -b >"$scratch/console" 2>&1 &
nspawn_pid=$!
# The container's init: among the processes this systemd-nspawn started
# (not another container's), the one its own pid namespace calls 1.
descendants() {  # PID: its children, their children, ...
  local p
  for p in $(pgrep -P "$1"); do
    echo "$p"
    descendants "$p"
  done
}
leader=
for _ in $(seq 300); do
  for p in $(descendants "$nspawn_pid"); do
    [[ $(awk '/^NSpid:/ { print $NF }' /proc/$p/status 2>/dev/null) == 1 ]] && leader=$p
  done
  [[ -n $leader ]] && break
  sleep 0.1
done
[[ -n $leader ]] || { cat "$scratch/console"; echo "FAIL: the container did not boot"; exit 1; }
# Its root and working directory too: where this script runs in a root
# that is not its mount namespace's own (a chroot), -m alone would land
# in the machine's root.
inside() { nsenter -t "$leader" -m -u -i -p -n -r -w -- "$@"; }
# Its manager answers once it has made its socket; then the boot ends.
state=
for _ in $(seq 300); do
  state=$(inside timeout 60 systemctl is-system-running --wait 2>/dev/null) && break
  [[ -n $state ]] && break
  sleep 0.1
done
echo "container: $state"
expect_eq "booted: the relay's socket and service, the listener's instances (cl0, cl-lan) active" "active
active
active
active" "$(inside systemctl is-active tambrisk-wol-relay.socket tambrisk-wol-relay.service tambrisk-wol-listen@cl0.service \
             tambrisk-wol-listen@cl-lan.service)"

expect_eq "the socket unit's override: bound to the one address" "192.0.2.1:9 (Datagram)" \
  "$(inside systemctl show -p Listen --value tambrisk-wol-relay.socket)"
# The relay, unprivileged and confined inside its sandbox.
relay_pid=$(inside systemctl show -p MainPID --value tambrisk-wol-relay.service)
fields=$(inside grep -E '^(Uid|CapEff|CapPrm|CapAmb|NoNewPrivs|Seccomp):' /proc/$relay_pid/status | tr -s '\t' ' ' | sed 's/ *$//')
uid=$(sed -n 's/^Uid: \([0-9]*\) .*/\1/p' <<<"$fields")
expect_eq "the relay: a dynamic user, no capability left, confined" \
"CapPrm: 0000000000000000
CapEff: 0000000000000000
CapAmb: 0000000000000000
NoNewPrivs: 1
Seccomp: 2 dynamic-user" "$(grep -v '^Uid' <<<"$fields") $( ((uid >= 61184 && uid <= 65519)) && echo dynamic-user || echo "uid $uid")"
# Its state in the unit's runtime directory, readable by all whatever
# the unit's umask (0077): --status as another user.
expect_eq "the relay's state in its runtime directory: --status as another user" \
  "644 no stand-in target: the relay's policy has no stand-in|0" \
  "$(inside stat -c %a /run/tambrisk-wol/relay.state) $(inside setpriv --reuid=65534 --regid=65534 --clear-groups \
     tambrisk-wol-relay --status 2>&1)|$?"

# Ends the witness once the relay has logged N decisions in all and a
# moment has passed for their frames (not after a fixed time, which a
# busy machine outruns).
settle() {
  for _ in $(seq 250); do
    (($(inside journalctl -q -o cat -u tambrisk-wol-relay.service | grep -cE ' (relayed|unknown-target) ') >= $1)) && break
    sleep 0.05
  done
  sleep 0.3
  kill -INT "$witness_pid" 2>/dev/null
}
seen() {
  wait "$witness_pid"; witness_pid=
  jq -r '[.interface, .mac, .carrier, .from, .to] | join(" ")' <"$scratch/seen"
}

witness -i seg1 -t 60
peer "$sender" aa:bb:cc:dd:ee:ff 192.0.2.1 >/dev/null
settle 1
seen >"$scratch/seen.txt"  # (not in $(...): a subshell cannot wait for it)
expect_eq "an allowed request: exactly one frame on the segment" \
  "seg1 aa:bb:cc:dd:ee:ff udp4 0.0.0.0:9 255.255.255.255:9" "$(cat "$scratch/seen.txt")"

# A new policy, taken by `systemctl reload`.
printf 'listen 0.0.0.0:9\nallow 192.0.2.0/24\ntarget 02:00:00:00:00:55 interface seg0\n' >"$root/etc/tambrisk-wol/relay.conf"
inside systemctl reload tambrisk-wol-relay.service
sleep 0.5
witness -i seg1 -t 60
peer "$sender" 02:00:00:00:00:55 192.0.2.1 >/dev/null
peer "$sender" aa:bb:cc:dd:ee:ff 192.0.2.1 >/dev/null
settle 3
seen >"$scratch/seen.txt"
expect_eq "systemctl reload: the new policy relays its target, the old target no more" \
  "seg1 02:00:00:00:00:55 udp4 0.0.0.0:9 255.255.255.255:9" "$(cat "$scratch/seen.txt")"
journal=$(inside journalctl -q -o cat -u tambrisk-wol-relay.service)
expect_eq "the relay's journal: its decisions" \
"relaying for 1 target on 1 socket from the service manager (the policy's listen lines are not used)
relayed 192.0.2.2:* aa:bb:cc:dd:ee:ff seg0 in cl0
reloaded: 1 target
relayed 192.0.2.2:* 02:00:00:00:00:55 seg0 in cl0
unknown-target 192.0.2.2:* aa:bb:cc:dd:ee:ff - in cl0" \
  "$(grep -v 'Reloading\|Reloaded\|Started\|Starting' <<<"$journal" | cut -d' ' -f2- | sed -E 's/192\.0\.2\.2:[0-9]+/192.0.2.2:*/')"

# A faulty policy: `systemctl reload` says it failed (the relay keeps
# the policy it has).
cp "$root/etc/tambrisk-wol/relay.conf" "$scratch/good.conf"
printf 'listen 0.0.0.0:9
frobnicate
' >"$root/etc/tambrisk-wol/relay.conf"
inside systemctl reload tambrisk-wol-relay.service 2>/dev/null
expect_eq "systemctl reload of a faulty policy: fails, the relay still active" "1 active" \
  "$? $(inside systemctl is-active tambrisk-wol-relay.service)"
cp "$scratch/good.conf" "$root/etc/tambrisk-wol/relay.conf"

# The listener's instance: every request that reached cl0, in the
# journal, as JSON (the override).
lines=$(inside journalctl -q -o cat -u tambrisk-wol-listen@cl0.service | grep '^{' |
        jq -r '[.interface, .mac, .carrier, .to] | join(" ")' | sort | uniq -c | awk '{ $1 = $1; print }')
expect_eq "the listener's instance: the wake-ups on cl0 in the journal as JSON (ports 9 and 7)" \
"1 cl0 02:00:00:00:00:55 udp4 192.0.2.1:7
1 cl0 02:00:00:00:00:55 udp4 192.0.2.1:9
2 cl0 aa:bb:cc:dd:ee:ff udp4 192.0.2.1:7
2 cl0 aa:bb:cc:dd:ee:ff udp4 192.0.2.1:9" "$lines"

# The lab's example units, copied as docs/up.md says, for a lab of one
# machine that never answers (three seconds, by a drop-in): it runs as a
# user of its own, sends its wake-ups, and says the machine down.
cp "$root/usr/share/doc/tambrisk-wol/tambrisk-wol-lab.service" "$root/usr/share/doc/tambrisk-wol/tambrisk-wol-lab.timer" \
  "$root/etc/systemd/system/"
mkdir -p "$root/etc/systemd/system/tambrisk-wol-lab.service.d"
printf '[Service]\nExecStart=\nExecStart=/usr/bin/tambrisk-wol-up -f /etc/tambrisk-wol/lab.txt --stagger 2 --timeout 3\n' \
  >"$root/etc/systemd/system/tambrisk-wol-lab.service.d/short.conf"
printf '# the lab\n02:00:00:00:00:56@192.0.2.56\n' >"$root/etc/tambrisk-wol/lab.txt"
chmod 644 "$root/etc/tambrisk-wol/lab.txt"
inside systemctl daemon-reload
inside timeout 30 systemctl start tambrisk-wol-lab.service 2>/dev/null
lab=$(inside journalctl -q -o cat -u tambrisk-wol-lab.service | grep -E '^(down|up|already)')
expect_eq "the lab's example unit: its line in the journal, its wake-ups sent, the machine down" \
  "down - 02:00:00:00:00:56 192.0.2.56: no answer after 3 s, N wake-ups sent|yes" \
  "$(sed -E 's/[0-9]+ wake-ups? sent/N wake-ups sent/' <<<"$lab")|$( (($(sed -nE 's/.* ([0-9]+) wake-ups? sent/\1/p' <<<"$lab") >= 1)) && echo yes)"
expect_eq "the lab's example unit: a user of its own, not root" "yes" \
  "$(inside journalctl -q -o cat _SYSTEMD_UNIT=tambrisk-wol-lab.service _UID=0 | grep -q . && echo "no: as root" ||
     inside journalctl -q -o cat _SYSTEMD_UNIT=tambrisk-wol-lab.service | grep -q . && echo yes)"

# The sleep hook's unit, wanted by sleep.target, run as a suspend runs
# it (sleep.target itself refuses a manual start), against a fixture
# built on dnspython (tests/e2e/lib/registrar.py) on the client's side of cl0:
# the registration lands, and the journal says so.
expect_eq "the sleep hook's unit: wanted by sleep.target once enabled" yes \
  "$([[ -L $root/etc/systemd/system/sleep.target.wants/tambrisk-wol-sleep.service ]] && echo yes)"
nsenter --net=/proc/$peer_pid/ns/net /usr/bin/python3 "$here/../e2e/lib/registrar.py" 192.0.2.2 5353 "$scratch/got" noerror &
registrar_pid=$!
for _ in $(seq 200); do [[ -e $scratch/got.ready ]] && break; sleep 0.02; done
inside timeout 30 systemctl start tambrisk-wol-sleep.service 2>/dev/null
started=$?
kill "$registrar_pid" 2>/dev/null; wait "$registrar_pid" 2>/dev/null
card=$(ip -j link show cl0 | jq -r '.[0].address')
expect_eq "the sleep hook's unit: registered, its line in the journal" \
  "0|cl0: registered container.local (card $card, sequence 1) with 192.0.2.2:5353 for 7200 s: addresses 192.0.2.1 2001:db8:2::1; ports none" \
  "$started|$(inside journalctl -q -o cat -u tambrisk-wol-sleep.service | grep ': registered ')"
expect_eq "the sleep hook's unit: the update reached the relay's side, from the machine's address" \
  "1 192.0.2.1 0001${card//:/}" "$(wc -l <"$scratch/got") $(jq -r '"\(.source) \(.options["4"])"' "$scratch/got")"
expect_eq "the sleep hook's unit: a dynamic user, its sequence number in its state directory" "yes 1" \
  "$(inside journalctl -q -o cat _SYSTEMD_UNIT=tambrisk-wol-sleep.service _UID=0 | grep -q . && echo "no: as root" ||
     inside journalctl -q -o cat _SYSTEMD_UNIT=tambrisk-wol-sleep.service | grep -q . && echo yes) $(inside cat /var/lib/tambrisk-wol-sleep/sequence)"

# Without a policy the relay does not start.
rm "$root/etc/tambrisk-wol/relay.conf"
inside systemctl restart tambrisk-wol-relay.service 2>/dev/null
expect_eq "no policy: the relay is not started" "inactive no" \
  "$(inside systemctl show -p ActiveState --value tambrisk-wol-relay.service) $(inside systemctl show -p ConditionResult --value tambrisk-wol-relay.service)"

((failed == 0)) || inside journalctl -q --no-pager | tail -40
inside systemctl poweroff 2>/dev/null
for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
wait "$nspawn_pid" 2>/dev/null
nspawn_pid=

echo "$passed passed, $failed failed"
((failed == 0))
