# SPDX-License-Identifier: MIT
# Cross build for s390x with Debian's s390x-linux-gnu compiler, run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(tambrisk_triple s390x-linux-gnu)
set(tambrisk_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
