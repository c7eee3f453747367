# SPDX-License-Identifier: MIT
# Cross build for aarch64 with Debian's aarch64-linux-gnu compiler, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(tambrisk_triple aarch64-linux-gnu)
set(tambrisk_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
