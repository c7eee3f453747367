#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building or testing the toolkit needs, through the
# distribution's own package manager, and nothing else.
#
#   tools/deps.sh build    a compiler, CMake and make: enough for the
#                          release preset
#   tools/deps.sh test     everything the full test command uses
#   tools/deps.sh --list build|test
#                          print the package names, one per line
#
# It says what it will install before it does; as an ordinary user it
# asks sudo for that step alone.  When everything is there it installs
# nothing and asks nothing.  Debian and Ubuntu (apt) are the tested
# path; Fedora (dnf) is known for the build set only.
set -euo pipefail

usage() {
    echo "usage: tools/deps.sh [--list] build|test" >&2
    exit 2
}
list=0
if [[ ${1-} == --list ]]; then
    list=1
    shift
fi
(($# == 1)) || usage
what=$1
[[ $what == build || $what == test ]] || usage

# The one list.  Debian's names; the build set is what the release
# preset needs, the test set everything tests/all.sh runs.
debian_build=(cmake g++ make nettle-dev)
debian_test=("${debian_build[@]}" libgtest-dev googletest iproute2 strace nftables valgrind binutils
             clang libclang-rt-14-dev libc++-dev libc++abi-dev clang-tidy cppcheck groff-base
             dpkg-dev file lintian git
             musl-dev g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
             musl-dev:arm64 musl-dev:armhf musl-dev:s390x
             bash zsh fish tmux locales
             python3 python3-zeroconf python3-dnspython jq util-linux procps curl tcpdump tshark hyperfine time iputils-ping
             rpm rpmlint bash-completion pkg-config
             debootstrap systemd systemd-container libcap2-bin)
# Other machines' C libraries come from Debian's multiarch archives.
debian_foreign=(arm64 armhf s390x)
fedora_build=(cmake gcc-c++ make nettle-devel)

if [[ $what == build ]]; then
    debian=("${debian_build[@]}")
    foreign=()
else
    debian=("${debian_test[@]}")
    foreign=("${debian_foreign[@]}")
fi

if ((list)); then
    printf '%s\n' "${debian[@]}"
    exit 0
fi

# Other machines' Nettle (the relay's HMAC), unpacked into
# build/nettle/<multiarch> rather than installed: installing it would
# ask for that machine's glibc at exactly the host's version, which a
# mirror does not always have.  cmake/nettle.cmake looks there.
unpack_foreign_nettle() {
  local root arch multiarch into scratch
  root=$(cd "$(dirname "$0")/.." && pwd)
  for arch in "${foreign[@]}"; do
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH -a"$arch" 2>/dev/null)
    into=$root/build/nettle/$multiarch
    [[ -f $into/usr/lib/$multiarch/libnettle.a || -f /usr/lib/$multiarch/libnettle.a ]] && continue
    echo "deps: unpacking nettle-dev:$arch into build/nettle/$multiarch"
    scratch=$(mktemp -d)
    chmod 777 "$scratch"
    (cd "$scratch" && apt-get download -q "nettle-dev:$arch" >/dev/null)
    mkdir -p "$into"
    dpkg -x "$scratch"/nettle-dev_*.deb "$into"
    rm -rf "$scratch"
  done
}

# Runs a command as root: directly when root, else through sudo.
as_root() {
    if ((EUID == 0)); then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "tools/deps.sh: not root and no sudo: run as root: $*" >&2
        exit 1
    fi
}

if command -v dpkg-query >/dev/null && command -v apt-get >/dev/null; then
    added=()
    for arch in "${foreign[@]}"; do
        dpkg --print-foreign-architectures | grep -qx "$arch" || added+=("$arch")
    done
    missing=()
    for p in "${debian[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    if ((${#missing[@]} == 0 && ${#added[@]} == 0)); then
        echo "deps: the $what packages are installed (${#debian[@]}): nothing to do"
        unpack_foreign_nettle
        exit 0
    fi
    if ((${#added[@]})); then
        echo "deps: adding the package architectures: ${added[*]}"
        for arch in "${added[@]}"; do
            as_root dpkg --add-architecture "$arch"
        done
    fi
    echo "deps: installing with apt-get (${#missing[@]}): ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -q -y --no-install-recommends "${missing[@]}"
    unpack_foreign_nettle
elif command -v dnf >/dev/null && command -v rpm >/dev/null; then
    if [[ $what != build ]]; then
        echo "tools/deps.sh: the test set is known for Debian and Ubuntu only" >&2
        exit 1
    fi
    missing=()
    for p in "${fedora_build[@]}"; do
        rpm -q "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if ((${#missing[@]} == 0)); then
        echo "deps: the $what packages are installed (${#fedora_build[@]}): nothing to do"
        exit 0
    fi
    echo "deps: installing with dnf (${#missing[@]}): ${missing[*]}"
    as_root dnf install -y "${missing[@]}"
else
    echo "tools/deps.sh: no apt-get or dnf here: install a C++20 compiler, CMake 3.25 and make" >&2
    exit 1
fi
