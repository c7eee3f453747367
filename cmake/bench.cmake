# SPDX-License-Identifier: MIT
# What bench/run.sh holds the tool against.  The floor: the same system
# calls in plain C, built with the same compiler, flags and C library as
# the tool.  In a static x86-64 build also the limit: the same calls with
# no C library at all.
#
# Built with the tests, or when a benchmark names them as targets: a
# release build makes the programs alone.
if(NOT TAMBRISK_TESTS)
  set(bench_exclude EXCLUDE_FROM_ALL)
endif()

add_executable(wake_floor ${bench_exclude} bench/floor.c)
tambrisk_warnings(wake_floor)
tambrisk_plain(wake_floor)
if(TAMBRISK_MUSL)
  tambrisk_static_musl(wake_floor)
  if(TAMBRISK_ARCH STREQUAL "x86_64")
    add_executable(wake_raw ${bench_exclude} bench/raw.c)
    tambrisk_warnings(wake_raw)
    target_compile_options(wake_raw PRIVATE -ffreestanding -fno-stack-protector)
    target_link_options(wake_raw PRIVATE -nostdlib -static-pie)
  endif()
endif()

# The listener's benchmarks (bench/listen.sh): ordinary traffic with a
# wake-up every thousandth frame, written into an interface or a file.
add_executable(bench_traffic ${bench_exclude} bench/traffic.c)
tambrisk_warnings(bench_traffic)

# The relay's flood test and benchmark (bench/relay.sh): wake-up requests
# from many IPv6 sources, and the floor the relay's loop is held against.
add_executable(bench_requests ${bench_exclude} bench/requests.c)
tambrisk_warnings(bench_requests)
add_executable(relay_floor ${bench_exclude} bench/relay_floor.c)
tambrisk_warnings(relay_floor)
tambrisk_plain(relay_floor)
add_executable(read_floor ${bench_exclude} bench/read_floor.c)
tambrisk_warnings(read_floor)
tambrisk_plain(read_floor)

# Wake on demand's benchmark (bench/standin.sh): the floor the relay's
# stand-in socket is held against, on the relay's own socket code.
add_executable(standin_floor ${bench_exclude} bench/standin_floor.cpp src/relay/standin/socket.cpp
    src/lib/wire/bpf.cpp)
target_include_directories(standin_floor PRIVATE ${PROJECT_SOURCE_DIR}/src)
tambrisk_warnings(standin_floor)
tambrisk_plain(standin_floor)
