# SPDX-License-Identifier: MIT
# Cross build for armhf with Debian's arm-linux-gnueabihf compiler, run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(tambrisk_triple arm-linux-gnueabihf)
set(tambrisk_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
