#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the tests need (tools/deps.sh test: a visible step that
# says what it installs, and does nothing when all is there), then
# builds and runs every test:
#   - test: the hardened distribution build (g++, glibc) with its
#     end-to-end, memcheck, packaging, hardening and static-analysis tests;
#   - sanitize: the same suite built with ASan and UBSan;
#   - clang, clang-libcxx: clang with libstdc++ and with libc++, the unit
#     tests and the checks of the build (the end-to-end scripts find
#     nothing there that the three builds that run them do not);
#   - static: one static executable against musl, its suite with the
#     end-to-end scripts; static-aarch64, static-armhf, static-s390x: the
#     same for other machines, the unit tests under qemu;
#   - a minute of fuzzing for each fuzzer;
#   - the listener's benchmark (bench/listen.sh); it fails if the listener
#     or tshark misses a wake-up the generator wrote;
#   - the relay's benchmark (bench/relay.sh): latency, a flood against
#     its floor, memory; it fails if a request is not relayed exactly once
#     or memory grows with the sources;
#   - the waker's benchmark (bench/up.sh): detection lag per probe,
#     beside a loop by hand, CPU and memory for one and a thousand
#     machines; it fails when a figure misses its goal;
#   - wake on demand's benchmark (bench/standin.sh): connection time to a
#     sleeping machine with the relay standing in (on the segment and
#     routed by the relay's host) and by hand, ARP
#     answers under a flood, CPU per frame on a busy link against its
#     floor; it fails when a figure misses its goal;
#   - the completion benchmark (bench/completion.sh), failing on a wrong
#     answer;
#   - bench/table.sh: the table of the benchmarks' figures, which each of
#     them wrote (docs/benchmarks.md);
#   - the front door (tests/package/front_door_test.sh): the README's first
#     command and its test command (with one preset) on a fresh minimal
#     Debian root;
#   - the service units booted for real (tests/package/service_test.sh): the
#     test preset's Debian package in a Debian root with systemd, booted
#     by systemd-nspawn in a network namespace of the test's own.
#
#   tests/all.sh [--strict] [PRESET...]   (--help: this)
#
# Where the time goes (CI's run, seconds; measured 2026-12-18 on this
# kind of machine, 2 cores, with other work running beside it, so each
# figure is high).  Before: 58 min a warm run, 65 on a fresh root, every
# end-to-end script in all five native presets, builds one job at a time.
#   dependencies (installed)        13
#   test                           560   build 130 (one job), ctest 430
#   sanitize                       469
#   clang                          114   unit tests and checks of the build
#   clang-libcxx                   168   the same
#   static                         290
#   static-aarch64/armhf/s390x     118 / 106 / 102
#   fuzzing (four, two at once)    144
#   bench/listen.sh                 75
#   bench/relay.sh                 117
#   bench/up.sh                    140
#   bench/standin.sh 20            337   (1.8.0: a routed client's 20 runs added)
#   bench/completion.sh              1
#   front door (clang preset)      235   the fresh root made anew
#   services                        11
#   total                         2843   47 min, by parts, loaded
# Since those figures every build runs on every core and the three
# presets with end-to-end scripts run three tests at a time (the test
# preset's tests: 246 s, from 430; sanitize's: 144 s, from about 200).
# CI's run then: 2005 s (33 min), warm.  1.8.0 adds about four minutes:
# relay_standin's new rows (a swap, --status, the unanswered requests'
# line) in three presets and bench/standin.sh's routed client.  1.9.0
# adds about three more: relay_standin's new rows (stale caches, a flood,
# a forged claim and its ten quiet seconds, files, a silent wake) in
# three presets, and bench/standin.sh's ARP rounds before the busy link;
# then routed clients judged where they came in (a forged source, a
# tunnel, about 25 s a preset) and bench/standin.sh's flood from beyond
# the router (five wakes) and its sweep of ARP requests (20 s).
# 1.9.0's whole run, a fresh clone on a machine of this kind with 15
# cores (2026-12-19, its packages installed): 1827 s (30.5 min): test
# 273, sanitize 274, clang 37, clang-libcxx 42, static 237,
# static-aarch64/armhf/s390x 32/30/30, fuzzing and the benchmarks 743,
# front door 125, services 4.  Wake on demand over IPv6 then adds
# relay_standin6 (about 90 s, beside relay_standin, in the test and
# sanitize presets) and bench/standin.sh's dual-stack rows (25 wakes,
# about 3 min): the whole run 31 min on that machine before the
# benchmark's rows.
# 1.10.0, measured 2027-01-04 with the whole run pinned to two cores of
# this kind of machine (taskset -c 0,1) while other work ran on the
# rest: 2693 s (44.9 min): test 357, sanitize 342, clang 52,
# clang-libcxx 73, static 243, static-aarch64/armhf/s390x 81/64/64,
# fuzzing and the benchmarks about 1110, front door 293 (its three
# end-to-end scripts 165 of it), services 10.  Since then relay_standin
# runs as three scripts side by side (62, 123 and 23 s where it took 185
# and the routed rows 40): on 15 cores each preset's longest script is
# now up (165 s), not relay_standin; a second run pinned to two cores,
# beside heavier work, gave test 391, sanitize 348, clang 50,
# clang-libcxx 69, static 215, no faster: on two cores the builds and
# the rows' own waits, not the longest script, set the presets' time.
# Then the stand-in read through a ring, and bench/standin.sh's busy
# link measured five times each (from three): a fresh clone on 15
# cores, other tests running beside it, 2027-01-04: test 344, sanitize
# 283, clang 29, clang-libcxx 33, static 190, static-aarch64/armhf/s390x
# 32/33/30, front door 273, services 8; about 40 min in all.
# 1.11.0 adds a hostile host's solicitation floods (relay_standin_hostile,
# about 50 s, beside the longer scripts) and bench/standin.sh's ARP
# answers' time (30 s) and a flood of new cards (five wakes): a fresh
# clone on 15 cores, alone, 2027-01-04: test 377, sanitize 309, clang 27,
# clang-libcxx 31, static 196, static-aarch64/armhf/s390x 31/30/27,
# fuzzing and the benchmarks about 1230, front door 259 (its three
# end-to-end scripts 164), services 7; 42 min in all.  Pinned to two
# cores, by the 1.10.0 figures and these, about 47 min.
#
# 1.12.0 adds the sleep hook, registrations, the moments around sleep
# and the wire units (their scripts beside the longer ones), and runs
# bench/standin.sh with ten wakes each way (from twenty): a fresh clone
# on 15 cores, alone, 2027-01-05: test 488 (clang-tidy 255 of it, in
# one of the three slots), sanitize 367, clang 34, clang-libcxx 38,
# static 209, static-aarch64/armhf/s390x 41/41/39, fuzzing 157,
# bench/listen.sh 63, relay.sh 93, up.sh 149, standin.sh 601,
# completion.sh 3, front door 370, services 9; 45 min in all.  Pinned to
# two cores (beside other work) the presets took 440, 400, 59, 78, 244,
# 98 and 93 s: about 49 min in all, over the 45 wanted.  Next to cut:
# clang-tidy split over the sources, bench/standin.sh's rounds shared.
#
# Nothing here captures or sends: each test and benchmark that does
# enters a network namespace of its own first (tests/e2e/lib/peer.sh's own_netns,
# which checks it holds nothing but loopback) and makes the rest there.
#
# --strict (what CI runs) makes warnings errors, requires every checker,
# and fails the namespace tests where they cannot run instead of skipping.
# Naming presets runs only those (no fuzzing, no benchmark).
set -euo pipefail
if [[ ${1-} == --help || ${1-} == -h ]]; then
    # What it runs and how it is called: the comment above, to its usage.
    sed -n '3,/^#   tests\/all.sh /{s/^# \{0,1\}//;p}' "$0"
    exit 0
fi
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
    # Each step timed, as the presets are, so that a run says where its
    # time went.
    timed() {
        local start=$SECONDS
        echo "== $*"
        "$@"
        echo "== $*: $((SECONDS - start)) s"
    }
    timed tests/fuzz/fuzz.sh "${FUZZ_SECONDS:-60}"
    timed bench/listen.sh
    timed bench/relay.sh
    timed bench/up.sh
    timed bench/standin.sh 10
    timed bench/completion.sh
    bench/table.sh
    timed env TAMBRISK_STRICT=$strict tests/package/front_door_test.sh
    timed env TAMBRISK_STRICT=$strict tests/package/service_test.sh build/test
fi
