#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The front door on a fresh machine: a minimal Debian 12 root (debootstrap
# minbase: no compiler, no CMake), entered with chroot in a private mount
# namespace, runs the README's first command as written there and must
# print the sender's line; run again it must install nothing.  Then the
# README's test command, with one preset named (the whole suite would
# double CI's time): it installs every test package and runs that
# preset's suite there.  The preset is clang's: a build the fresh root
# has its own compiler for, and the unit tests and checks of the build;
# the end-to-end scripts that the packages also serve run in CI's own
# run, which starts without them too.
front_door_preset=${FRONT_DOOR_PRESET:-clang}
#   tests/package/front_door_test.sh [--build-only]
# The pristine root is made once and kept (tests/package/fresh_root.sh); each
# run works on a copy.  Needs root, debootstrap and the mirror; without
# them it skips (status 77), or fails when TAMBRISK_STRICT is ON.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
strict=${TAMBRISK_STRICT:-OFF}
build_only=0
[[ ${1-} == --build-only ]] && build_only=1

cannot() {
  if [[ $strict == ON ]]; then echo "FAIL: $1"; exit 1; fi
  echo "skip: $1"; exit 77
}
source "$here/fresh_root.sh"
fresh_root_pristine

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
cp -a "$pristine" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The project as a clone holds it: the files git knows, nothing built;
# in root's home (mode 0700), where a newcomer clones it, so that a test
# that runs a program as another user must give it one it can reach.
clone=/root/src/tambrisk-wol
mkdir -p "$root$clone"
chmod 700 "$root/root"
(cd "$project" && git ls-files -z --cached --others --exclude-standard |
   tar --null -T - -cf -) | tar -xf - -C "$root$clone"

# The README's commands, as the README writes them.
first=$(awk '/^## Build and run/ { on = 1 } on && /^    [^ ]/ { sub(/^    /, ""); print; exit }' "$project/README.md")
tests=$(awk '/^## Tests/ { on = 1 } on && /^    [^ ]/ { sub(/^    /, ""); print; exit }' "$project/README.md")
[[ -n $first && -n $tests ]] || { echo "FAIL: the README's commands not found"; exit 1; }

failed=0
echo "== the first command: $first"
start=$SECONDS
out=$(in_root "$root" "cd $clone && $first" 2>&1) || { echo "$out" | tail -30; echo "FAIL: the first command failed"; exit 1; }
first_time=$((SECONDS - start))
echo "$out" | grep '^deps:' || true
if [[ $(echo "$out" | tail -1) == "sent aa:bb:cc:dd:ee:ff via 127.0.0.1:9" ]]; then
  echo "ok: the first command on a fresh root prints the sender's line ($first_time s)"
else
  echo "$out" | tail -20; echo "FAIL: the first command's last line"; failed=1
fi
echo "$out" | grep -q '^deps: installing' && echo "ok: it said what it installs" ||
  { echo "FAIL: no line saying what it installs"; failed=1; }
out=$(in_root "$root" "cd $clone && $first" 2>&1) || { echo "$out" | tail -30; echo "FAIL: the first command, again"; exit 1; }
if echo "$out" | grep -q '^deps: the build packages are installed' && ! echo "$out" | grep -q '^deps: installing'; then
  echo "ok: run again, it installs nothing"
else
  echo "$out" | grep '^deps' ; echo "FAIL: run again, it installed something"; failed=1
fi

if ((!build_only)); then
  echo "== the test command, one preset: $tests $front_door_preset"
  start=$SECONDS
  if in_root "$root" "cd $clone && $tests $front_door_preset" >"$scratch/tests.log" 2>&1; then
    echo "ok: the test command on a fresh root: installs and passes ($((SECONDS - start)) s)"
    grep '^deps:' "$scratch/tests.log" || true
  else
    tail -60 "$scratch/tests.log"
    echo "FAIL: the test command on a fresh root"; failed=1
  fi
  echo "== the end-to-end scripts with tools of their own, against the $front_door_preset build"
  start=$SECONDS
  b=build/$front_door_preset
  scripts=("relay_standin6_test.sh $b/tambrisk-wol-relay $b/tambrisk-wol-listen"
           "relay_names_test.sh $b/tambrisk-wol-relay $b/tambrisk-wol-listen"
           "up_test.sh $b/tambrisk-wol-up $b/tambrisk-wol-listen")
  # (They send and capture frames: each runs from a network namespace
  # made here, checked to hold loopback alone, and makes its own in it.)
  in_own_netns() {
    unshare --net -- bash -c "$(declare -f in_root)"'
      [[ $(awk -F: "NR > 2 { gsub(/ /, \"\", \$1); print \$1 }" /proc/self/net/dev) == lo ]] ||
        { echo "FAIL: not in a new network namespace"; exit 1; }
      in_root "$@"' sh "$@"
  }
  pids=()
  for k in "${!scripts[@]}"; do
    in_own_netns "$root" "cd $clone && TAMBRISK_STRICT=ON tests/e2e/${scripts[k]}" >"$scratch/e2e.$k.log" 2>&1 &
    pids+=($!)
  done
  for k in "${!scripts[@]}"; do
    if wait "${pids[k]}"; then
      echo "ok: ${scripts[k]%% *} on a fresh root: $(tail -1 "$scratch/e2e.$k.log")"
    else
      grep -A3 '^FAIL\|^skip' "$scratch/e2e.$k.log" | head -40; tail -3 "$scratch/e2e.$k.log"
      echo "FAIL: ${scripts[k]%% *} on a fresh root"; failed=1
    fi
  done
  echo "== the end-to-end scripts: $((SECONDS - start)) s"
fi
exit $failed
