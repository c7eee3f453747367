#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the tests need (tools/deps.sh test: a visible step that
# says what it installs, and does nothing when all is there), then
# builds and runs every test:
#   - test: the hardened distribution build (g++, glibc) with its
#     end-to-end, memcheck, packaging, hardening and static-analysis tests;
#   - sanitize: the same suite built with ASan and UBSan;
#   - clang, clang-libcxx: the suite built by clang with libstdc++ and
#     with libc++;
#   - static, static-aarch64, static-armhf, static-s390x: one static
#     executable against musl for each machine, its suite run natively or
#     under qemu;
#   - a minute of fuzzing for each fuzzer;
#   - the listener's benchmark (bench/listen.sh), whose figures the README
#     gives; it fails if the listener and tshark find other wake-ups;
#   - the relay's benchmark (bench/relay.sh): latency, a flood against
#     its floor, memory; it fails if a request is not relayed exactly once
#     or memory grows with the sources;
#   - the waker's benchmark (bench/up.sh): detection lag per probe,
#     beside a loop by hand, CPU and memory for one and a thousand
#     machines; it fails when a figure misses its goal;
#   - wake on demand's benchmark (bench/standin.sh): connection time to a
#     sleeping machine with the relay standing in and by hand, ARP
#     answers under a flood, CPU per frame on a busy link against its
#     floor; it fails when a figure misses its goal;
#   - the completion benchmark (bench/completion.sh), failing on a wrong
#     answer;
#   - the front door (tests/front_door_test.sh): the README's first
#     command and its test command (with one preset) on a fresh minimal
#     Debian root;
#   - the service units booted for real (tests/service_test.sh): the
#     test preset's Debian package in a Debian root with systemd, booted
#     by systemd-nspawn in a network namespace of the test's own.
#
#   tests/all.sh [--strict] [PRESET...]
#
# Nothing here captures or sends: each test and benchmark that does
# enters a network namespace of its own first (tests/peer.sh's own_netns,
# which checks it holds nothing but loopback) and makes the rest there.
#
# --strict (what CI runs) makes warnings errors, requires every checker,
# and fails the namespace tests where they cannot run instead of skipping.
# Naming presets runs only those (no fuzzing, no benchmark).
set -euo pipefail
cd "$(dirname "$0")/.."
strict=OFF
if [[ ${1-} == --strict ]]; then
    strict=ON
    shift
fi
presets=("$@")
echo "== dependencies"
tools/deps.sh test
# Every build on every core (a Makefile build is otherwise one job).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
fuzz=$((${#presets[@]} == 0))
((${#presets[@]})) ||
    presets=(test sanitize clang clang-libcxx static static-aarch64 static-armhf static-s390x)

for preset in "${presets[@]}"; do
    echo "== $preset"
    start=$SECONDS
    cmake --preset "$preset" -DTAMBRISK_STRICT=$strict
    cmake --build --preset "$preset"
    ctest --preset "$preset"
    echo "== $preset: $((SECONDS - start)) s"
done
if ((fuzz)); then
    tests/fuzz.sh "${FUZZ_SECONDS:-60}"
    bench/listen.sh
    bench/relay.sh
    bench/up.sh
    bench/standin.sh 20
    bench/completion.sh
    echo "== front door"
    start=$SECONDS
    TAMBRISK_STRICT=$strict tests/front_door_test.sh
    echo "== front door: $((SECONDS - start)) s"
    echo "== services"
    start=$SECONDS
    TAMBRISK_STRICT=$strict tests/service_test.sh build/test
    echo "== services: $((SECONDS - start)) s"
fi
