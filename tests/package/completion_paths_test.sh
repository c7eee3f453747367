#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs into /usr/local, in a private mount namespace with a scratch
# file system over /usr/local (nothing is left on the machine), and asks
# each shell, set up as it comes, whether it finds the completions there:
#   bash through bash-completion's own loader (what an interactive bash
#   with bash-completion does at the first Tab);
#   zsh through compinit with its default fpath;
#   fish with XDG_DATA_DIRS at the XDG base directory default
#   (/usr/local/share:/usr/share), which login sessions set: fish itself
#   looks below its own prefix only when it is unset.
# Usage: tests/package/completion_paths_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
strict=${TAMBRISK_STRICT:-OFF}
if [[ ${PATHS_TEST_INSIDE-} != 1 ]]; then
    export PATHS_TEST_INSIDE=1
    ((EUID == 0)) && exec unshare --mount -- "$0" "$@"
    exec unshare --user --map-root-user --mount -- "$0" "$@" ||
        { [[ $strict == ON ]] && exit 1; echo "skip: cannot make a mount namespace"; exit 77; }
fi
mount -t tmpfs tmpfs /usr/local || { echo "FAIL: cannot mount over /usr/local"; exit 1; }
home=$(mktemp -d)
# The build's records of what was installed must not end up naming
# /usr/local, which outside this namespace is the machine's own.
for record in install_manifest.txt install_dirs.txt; do
    [[ -e $build/$record ]] && cp -p "$build/$record" "$home/$record.saved"
done
restore() {
    for record in install_manifest.txt install_dirs.txt; do
        rm -f "$build/$record"
        [[ -e $home/$record.saved ]] && mv "$home/$record.saved" "$build/$record"
    done
    rm -rf "$home"
}
trap restore EXIT
cmake --install "$build" --prefix /usr/local >/dev/null || { echo "FAIL: install"; exit 1; }
# shellcheck source=../e2e/lib/rows.sh
source "$(dirname "$0")/../e2e/lib/rows.sh"
for program in tambrisk-wol tambrisk-wol-listen tambrisk-wol-relay tambrisk-wol-up tambrisk-wol-sleep; do
    if [[ -r /usr/share/bash-completion/bash_completion ]]; then
        got=$(env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin bash -c \
            "source /usr/share/bash-completion/bash_completion; __load_completion $program; complete -p $program" 2>&1)
        expect_eq "bash finds $program's" "complete -F _${program//-/_} $program" "$got"
    else
        skip "bash finds $program's" "bash-completion is missing"
    fi
    got=$(env -i HOME="$home" ZDOTDIR="$home" PATH=/usr/local/bin:/usr/bin:/bin zsh -c \
        "autoload -Uz compinit; compinit -u -d $home/zcompdump; print -r -- \$_comps[$program]" 2>&1)
    expect_eq "zsh finds $program's" "_$program" "$got"
    got=$(env -i HOME="$home" XDG_DATA_DIRS=/usr/local/share:/usr/share PATH=/usr/local/bin:/usr/bin:/bin \
        fish -c "complete -C '$program --'" 2>&1 | head -1 | cut -f1)
    [[ $program == tambrisk-wol ]] && got=$(env -i HOME="$home" XDG_DATA_DIRS=/usr/local/share:/usr/share \
        PATH=/usr/local/bin:/usr/bin:/bin fish -c "complete -C '$program aa:bb:cc:dd:ee:ff 192.0.2.255 '" 2>&1 | head -1 | cut -f1)
    case $program in
    tambrisk-wol) want=9 ;;
    tambrisk-wol-listen) want=--count ;;
    tambrisk-wol-up) want=--ethers ;;
    tambrisk-wol-sleep) want=--dry-run ;;
    *) want=--check ;;
    esac
    expect_eq "fish finds $program's" "$want" "$got"
done
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
