#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each release's time in CHANGELOG.md is no later than the commit that
# wrote its section (the release commit, or the first of them), and each
# is later than the one below it (Debian's changelog wants them in
# order).  Needs the git history; outside a git checkout it skips,
# except in a strict build.
# Usage: tests/package/changelog_dates_test.sh SOURCE_DIR
set -uo pipefail
src=$1
if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1 ||
   [[ $(git -C "$src" rev-parse --is-shallow-repository) == true ]]; then
    [[ ${TAMBRISK_STRICT:-OFF} == ON ]] && { echo "FAIL: a strict build needs the git history"; exit 1; }
    echo "skip: not a git checkout with its history"
    exit 77
fi
failed=0 newer=
while read -r version when; do
    epoch=$(date -u -d "$when" +%s)
    pattern="^## ${version//./\\.} - "
    committed=$(git -C "$src" log --reverse --format=%ct -G"$pattern" -- CHANGELOG.md | sed -n 1p)
    if [[ -z $committed ]]; then
        # Written, not yet committed: it cannot be later than now.
        committed=$(date -u +%s)
    fi
    if ((epoch > committed)); then
        echo "FAIL: $version is dated $when, after its commit ($(date -u -d "@$committed" '+%F %R'))"
        failed=1
    else
        echo "ok: $version: $when, its commit $(date -u -d "@$committed" '+%F %R')"
    fi
    if [[ -n $newer ]] && ((epoch >= newer)); then
        echo "FAIL: $version is not older than the release above it"
        failed=1
    fi
    newer=$epoch
done < <(sed -nE 's/^## ([0-9]+\.[0-9]+\.[0-9]+) - ([0-9-]+( [0-9:]+)?)$/\1 \2/p' "$src/CHANGELOG.md")
exit $failed
