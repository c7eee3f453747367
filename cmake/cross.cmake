# SPDX-License-Identifier: MIT
# Shared part of the cross toolchain files: Debian's cross compiler for
# tambrisk_triple, its glibc for the tests, and qemu-user to run what
# is built (ctest runs every test through it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${tambrisk_triple}-gcc)
set(CMAKE_CXX_COMPILER ${tambrisk_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${tambrisk_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tambrisk_qemu} -L /usr/${tambrisk_triple})
