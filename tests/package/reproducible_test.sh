#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package and the RPM from two clean clones at
# different paths, one under umask 022 and one under 077, with no
# SOURCE_DATE_EPOCH in the environment, and requires each pair to be
# byte-identical.  Without rpmbuild the RPM is left out (and the test
# skips with status 77 after the .deb), except in a strict build.
# Usage: tests/package/reproducible_test.sh SOURCE_DIR [CMAKE_ARGUMENT...]
set -euo pipefail
src=$1
shift
cmake_args=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

# A clone of the last commit where there is one, else a copy of the files.
clone() {
    if [[ $(git -C "$src" rev-parse --show-toplevel 2>/dev/null) == "$(cd "$src" && pwd -P)" ]]; then
        git clone -q --no-local "$src" "$1"
    else
        mkdir -p "$1"
        (cd "$src" && tar --exclude=./build -cf - .) | tar -C "$1" -xf -
    fi
}

build() {  # directory, umask
    clone "$1"
    (
        umask "$2"
        cmake -S "$1" -B "$1/build" -DTAMBRISK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
            "${cmake_args[@]}" >/dev/null
        cmake --build "$1/build" -j2 >/dev/null
        cd "$1/build" && cpack -G "$generators" >/dev/null 2>&1
    )
}
# Each package where its tools are on this machine; a strict build
# needs both.
generators=() missing=()
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
    generators+=(DEB)
else
    missing+=("dpkg-deb and dpkg-shlibdeps")
fi
if command -v rpmbuild >/dev/null; then
    generators+=(RPM)
else
    missing+=(rpmbuild)
fi
if ((${#missing[@]})); then
    [[ ${TAMBRISK_STRICT:-OFF} == ON ]] && { echo "FAIL: needed in a strict build: ${missing[*]}"; exit 1; }
    echo "left out, no ${missing[*]}"
    ((${#generators[@]})) || { echo "skip: no package tools"; exit 77; }
fi
generators=$(IFS=';'; echo "${generators[*]}")
build "$work/one" 022
build "$work/a/second/clone/deeper" 077
status=0
for pattern in 'tambrisk-wol_*.deb' 'tambrisk-wol-*.rpm'; do
    one=$(echo "$work"/one/build/$pattern)
    two=$(echo "$work"/a/second/clone/deeper/build/$pattern)
    [[ -f $one ]] || continue
    (cd "$work" && sha256sum "${one#"$work"/}" "${two#"$work"/}")
    if cmp "$one" "$two"; then echo "identical: $(basename "$one")"; else status=1; fi
done
((${#missing[@]} == 0 || status)) || status=77
exit $status
