#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The service units as an install writes them: `systemd-analyze verify`
# must say nothing, and `systemd-analyze security --offline=true` must
# score each service at an overall exposure of 1.5 or less (the score
# and every item marked ✗ are printed).  Nothing here starts a program,
# but the listener's unit names an interface: the script runs in a
# network namespace of its own (tests/e2e/lib/peer.sh's own_netns), where the
# only interface is loopback and the instance names one that is nowhere.
#   tests/package/units_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$(realpath "$1") build=$(realpath "$2")
source "$(dirname "$0")/../e2e/lib/peer.sh"
own_netns "$0" "$@"
if ! command -v systemd-analyze >/dev/null; then
    [[ ${TAMBRISK_STRICT:-OFF} == ON ]] && { echo "FAIL: systemd-analyze is needed in a strict build"; exit 1; }
    echo "skip: no systemd-analyze"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The units for a prefix where the programs and pages really are, as
# verify wants them (it runs each ExecStart's path and each page).
mkdir -p "$scratch/usr/bin" "$scratch/usr/share/man/man1" "$scratch/units"
for program in tambrisk-wol-relay tambrisk-wol-listen tambrisk-wol-sleep; do
    ln -s "$build/$program" "$scratch/usr/bin/$program"
    cp "$build/$program.1" "$scratch/usr/share/man/man1/"
done
cmake -DCMAKE_INSTALL_PREFIX="$scratch/usr" -Dsource="$source_dir/systemd" -Dexamples="$source_dir/examples" \
      -Dout="$scratch/units" \
      -P "$source_dir/cmake/systemd_units.cmake" || { echo "FAIL: the units cannot be made"; exit 1; }
cp "$source_dir/systemd/tambrisk-wol-relay.socket" "$scratch/units/"
failed=0
cd "$scratch/units" || exit 1
said=$(MANPATH=$scratch/usr/share/man systemd-analyze verify tambrisk-wol-relay.service \
       tambrisk-wol-relay.socket tambrisk-wol-listen@tw-none0.service tambrisk-wol-sleep.service 2>&1)
status=$?
if ((status == 0)) && [[ -z $said ]]; then
    echo "ok: systemd-analyze verify says nothing"
else
    echo "FAIL: systemd-analyze verify (status $status):"; printf '%s\n' "$said"; failed=1
fi
# (The sleep hook's: 2.0 at most, for the one capability it keeps.)
for unit in tambrisk-wol-relay.service tambrisk-wol-listen@.service tambrisk-wol-sleep.service; do
    limit=1.5
    [[ $unit == tambrisk-wol-sleep.service ]] && limit=2.0
    report=$(systemd-analyze security --offline=true "$unit" 2>&1)
    overall=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$report")
    echo "$unit:"
    grep '✗' <<<"$report" | sed 's/ *$//'
    grep 'Overall exposure' <<<"$report"
    if [[ -z $overall ]]; then
        echo "FAIL: $unit: no score"; failed=1
    elif awk -v s="$overall" -v l="$limit" 'BEGIN { exit !(s > l) }'; then
        echo "FAIL: $unit: exposure $overall is above $limit"; failed=1
    else
        echo "ok: $unit: exposure $overall"
    fi
done
# The lab's example unit (documentation, copied by hand): as exposed as
# the waker's work allows, 2 at most.
report=$(systemd-analyze security --offline=true "$scratch/units/tambrisk-wol-lab.service" 2>&1)
overall=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$report")
grep 'Overall exposure' <<<"$report"
if [[ -z $overall ]] || awk -v s="$overall" 'BEGIN { exit !(s > 2) }'; then
    echo "FAIL: the lab's example unit: exposure ${overall:-unknown} is above 2"; failed=1
else
    echo "ok: the lab's example unit: exposure $overall"
fi
exit $failed
