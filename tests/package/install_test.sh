#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch root, by `cmake --install` with DESTDIR
# (under umask 077, which must not show in the result), by unpacking the
# Debian package or by unpacking the release archive that CPack makes;
# checks that exactly the expected files land in their places, with
# directories open to every user; drives the installed completions in
# bash, zsh and fish; and runs the end-to-end table against the installed
# binary (through $EMULATOR in a cross build).  All of it in a network
# namespace of its own (tests/e2e/lib/peer.sh): the installed listener reads a
# file and the relay checks a policy, and neither could reach the
# machine's own interfaces even by mistake.
# Usage: tests/package/install_test.sh install|package|archive BUILD_DIR E2E_TEST_BINARY
set -euo pipefail
source "$(dirname "$0")/../e2e/lib/peer.sh"
own_netns "$0" "$@"
how=$1 build=$2 e2e=$3
# (root moves below, to what was installed: the trap keeps the whole.)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
musl=$(cache TAMBRISK_MUSL)
fail() { echo "FAIL: $*"; exit 1; }

case $how in
install)
    (umask 077 && DESTDIR=$root/stage cmake --install "$build" --prefix /usr >/dev/null)
    root=$root/stage
    ;;
package)
    for tool in dpkg-deb dpkg-shlibdeps; do
        if ! command -v $tool >/dev/null; then
            [[ ${TAMBRISK_STRICT:-OFF} == ON ]] && fail "$tool is needed in a strict build"
            echo "skip: no $tool (the Debian package tools are not on this machine)"
            exit 77
        fi
    done
    (cd "$root" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$root/out" >/dev/null)
    deb=$(echo "$root"/out/tambrisk-wol_*.deb)
    echo "package: $(basename "$deb")"
    dpkg-deb -f "$deb" Package Version Maintainer Section Depends Description | sed 's/^/  /'
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version"
    dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no libc dependency"
    [[ $(dpkg-deb -f "$deb" Section) == net ]] || fail "section"
    dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print; bad = 1 } END { exit bad }' ||
        fail "package directories not 0755"
    dpkg-deb -x "$deb" "$root/stage"
    root=$root/stage
    ;;
archive)
    (cd "$root" && cpack -G TGZ --config "$build/CPackConfig.cmake" -B "$root/out" >/dev/null)
    name=$(basename "$(echo "$root"/out/tambrisk-wol-*.tar.gz)" .tar.gz)
    echo "archive: $name.tar.gz"
    [[ $name =~ ^tambrisk-wol-$version-linux-(x86_64|aarch64|armhf|s390x)$ ]] || fail "archive name $name"
    # Exactly the command the README gives, into a scratch prefix.
    mkdir -p "$root/local"
    tar -xzf "$root/out/$name.tar.gz" -C "$root/local" --strip-components=1
    root=$root/local
    ;;
*)
    echo "usage: $0 install|package|archive BUILD_DIR E2E_TEST_BINARY" >&2
    exit 2
    ;;
esac

prefix=./usr
# zsh's directory follows the prefix: the vendor one for /usr, the site
# one for any other (an archive is packed from a prefix of its own).
zsh_dir=vendor-completions
[[ $how == archive ]] && prefix=. zsh_dir=site-functions
if [[ -n $musl ]]; then
    docs="CHANGELOG.md LICENSE README.md"
else
    docs="changelog.gz copyright"
fi
docs="$docs relay.conf.example tambrisk-wol-lab.service tambrisk-wol-lab.timer"
# The units: a directory of their own in an archive, systemd's for /usr.
# The Debian override comes with the distribution build alone.
units=$prefix/lib/systemd/system
extra=$prefix/share/lintian/overrides/tambrisk-wol
[[ -n $musl ]] && extra=
[[ $how == archive ]] && units=./systemd
want=$(printf '%s\n' "$prefix/bin/tambrisk-wol" "$prefix/bin/tambrisk-wol-listen" "$prefix/bin/tambrisk-wol-relay" "$prefix/bin/tambrisk-wol-up" "$prefix/bin/tambrisk-wol-sleep" \
    "$units/tambrisk-wol-listen@.service" "$units/tambrisk-wol-relay.service" "$units/tambrisk-wol-relay.socket" \
    "$units/tambrisk-wol-sleep.service" \
    $extra \
    "$prefix/share/bash-completion/completions/"{tambrisk-wol,tambrisk-wol-listen,tambrisk-wol-relay,tambrisk-wol-up,tambrisk-wol-sleep} \
    $(for d in $docs; do echo "$prefix/share/doc/tambrisk-wol/$d"; done) \
    "$prefix/share/fish/vendor_completions.d/"{tambrisk-wol,tambrisk-wol-listen,tambrisk-wol-relay,tambrisk-wol-up,tambrisk-wol-sleep}.fish \
    "$prefix/share/man/man1/"{tambrisk-wol,tambrisk-wol-listen,tambrisk-wol-relay,tambrisk-wol-up,tambrisk-wol-sleep}.1.gz \
    "$prefix/share/zsh/$zsh_dir/"{_tambrisk-wol,_tambrisk-wol-listen,_tambrisk-wol-relay,_tambrisk-wol-up,_tambrisk-wol-sleep} | LC_ALL=C sort)
found=$(cd "$root" && find . -type f | LC_ALL=C sort)
[[ $found == "$want" ]] || fail "installed files:"$'\n'"$found"$'\n'"want:"$'\n'"$want"
closed=$(cd "$root" && find . -type d ! -perm 0755)
[[ -z $closed ]] || fail "directories not 0755: $closed"
# The units start the programs where they will be: /usr/bin for the
# package and the staged install to /usr, /usr/local/bin from the
# archive (as its README says to unpack it).
bindir=/usr/bin
[[ $how == archive ]] && bindir=/usr/local/bin
grep -qxF "ExecStart=$bindir/tambrisk-wol-relay -f /etc/tambrisk-wol/relay.conf \$TAMBRISK_WOL_RELAY_OPTIONS" "$root/$units/tambrisk-wol-relay.service" ||
    fail "the relay's unit does not start $bindir/tambrisk-wol-relay"
grep -qxF "ExecStart=$bindir/tambrisk-wol-up -f /etc/tambrisk-wol/lab.txt --stagger 2" \
    "$root/$prefix/share/doc/tambrisk-wol/tambrisk-wol-lab.service" ||
    fail "the lab's example unit does not start $bindir/tambrisk-wol-up"
for page in tambrisk-wol tambrisk-wol-listen tambrisk-wol-relay tambrisk-wol-up tambrisk-wol-sleep; do
    zcat "$root/$prefix/share/man/man1/$page.1.gz" | cmp -s - "$build/$page.1" ||
        fail "installed manual page $page differs"
done

share=$root/$prefix/share
installed=("$share/bash-completion/completions/tambrisk-wol" "$share/zsh/$zsh_dir/_tambrisk-wol"
           "$share/fish/vendor_completions.d/tambrisk-wol.fish")
if [[ ${TAMBRISK_COMPLETION_RUN:-ON} == ON ]]; then
    "$(dirname "$0")/../e2e/completion_test.sh" "${installed[@]}" || [[ $? == 77 ]] || fail "installed completions"
else
    # Driven through the shells in one build; here the same bytes suffice.
    for file in "${installed[@]}"; do
        cmp -s "$file" "$(dirname "$0")/../../completions/$(basename "$file")" ||
            fail "installed $(basename "$file") differs from its source"
    done
fi
# (Each in a namespace of its own, as when run alone.)
env -u TAMBRISK_OUTER_NETNS "$(dirname "$0")/../e2e/listen_completion_test.sh" "$share/bash-completion/completions/tambrisk-wol-listen" \
    "$share/zsh/$zsh_dir/_tambrisk-wol-listen" \
    "$share/fish/vendor_completions.d/tambrisk-wol-listen.fish"
env -u TAMBRISK_OUTER_NETNS "$(dirname "$0")/../e2e/relay_completion_test.sh" "$share/bash-completion/completions/tambrisk-wol-relay" \
    "$share/zsh/$zsh_dir/_tambrisk-wol-relay" \
    "$share/fish/vendor_completions.d/tambrisk-wol-relay.fish" || fail "installed relay completions"
"$(dirname "$0")/../e2e/up_completion_test.sh" "$share/bash-completion/completions/tambrisk-wol-up" \
    "$share/zsh/$zsh_dir/_tambrisk-wol-up" \
    "$share/fish/vendor_completions.d/tambrisk-wol-up.fish" || fail "installed up completions"
${EMULATOR-} "$root/$prefix/bin/tambrisk-wol-up" --version | grep -qx "tambrisk-wol-up $version" ||
    fail "installed up's version"
"$(dirname "$0")/../e2e/sleep_completion_test.sh" "$share/bash-completion/completions/tambrisk-wol-sleep" \
    "$share/zsh/$zsh_dir/_tambrisk-wol-sleep" \
    "$share/fish/vendor_completions.d/tambrisk-wol-sleep.fish" || fail "installed sleep completions"
${EMULATOR-} "$root/$prefix/bin/tambrisk-wol-sleep" --version | grep -qx "tambrisk-wol-sleep $version" ||
    fail "installed sleep's version"
grep -qxF "ExecStart=$bindir/tambrisk-wol-sleep --state-dir /var/lib/tambrisk-wol-sleep \$TAMBRISK_WOL_SLEEP_OPTIONS" \
    "$root/$units/tambrisk-wol-sleep.service" || fail "the sleep hook's unit does not start $bindir/tambrisk-wol-sleep"
${EMULATOR-} "$root/$prefix/bin/tambrisk-wol-relay" --version | grep -qx "tambrisk-wol-relay $version" ||
    fail "installed relay's version"
# The example policy is sound as shipped (checking needs no privilege).
${EMULATOR-} "$root/$prefix/bin/tambrisk-wol-relay" --check --ethers /dev/null \
    -f "$root/$prefix/share/doc/tambrisk-wol/relay.conf.example" >/dev/null ||
    fail "the example policy does not pass --check"
${EMULATOR-} "$root/$prefix/bin/tambrisk-wol-listen" --version | grep -qx "tambrisk-wol-listen $version" ||
    fail "installed listener's version"
# The installed listener reads a capture file (no privilege needed; an
# emulator refuses the confinement, see tests/CMakeLists.txt).
if [[ -z ${EMULATOR-} ]]; then
    python3 "$(dirname "$0")/../e2e/lib/frames.py" pcap "$root/wake.pcap" udp4_port9
    [[ $("$root/$prefix/bin/tambrisk-wol-listen" -r "$root/wake.pcap" | cut -d' ' -f3-4) == "aa:bb:cc:dd:ee:ff udp4" ]] ||
        fail "installed listener reading a file"
fi

TAMBRISK_WOL=$root/$prefix/bin/tambrisk-wol ${EMULATOR-} "$e2e" --gtest_brief=1 \
    --gtest_filter='Cases/Wake.PrintsSendsAndCloses/*:Loopback.*'
