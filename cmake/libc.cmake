# SPDX-License-Identifier: MIT
# The C library the programs are built against, for the tests whose
# expectations depend on it (its wording of errors, the library a
# dynamic binary needs, fortified functions): musl for the static
# builds, otherwise whatever the compiler's headers say.
#   TAMBRISK_LIBC: glibc | musl | other
#   TAMBRISK_LIBC_SONAME: what a dynamic binary needs ("" when static)
include(CheckCXXSourceCompiles)
if(TAMBRISK_MUSL)
  set(TAMBRISK_LIBC musl)
  set(TAMBRISK_LIBC_SONAME "")
else()
  check_cxx_source_compiles("#include <features.h>
#ifndef __GLIBC__
#error not glibc
#endif
int main() { return 0; }" tambrisk_have_glibc)
  # musl says nothing of itself; it is what a Linux C library without
  # glibc's marks usually is (Alpine).
  check_cxx_source_compiles("#include <features.h>
#if defined(__GLIBC__) || defined(__UCLIBC__) || defined(__BIONIC__)
#error not musl
#endif
int main() { return 0; }" tambrisk_have_musl)
  if(tambrisk_have_glibc)
    set(TAMBRISK_LIBC glibc)
    set(TAMBRISK_LIBC_SONAME libc.so.6)
  elseif(tambrisk_have_musl)
    set(TAMBRISK_LIBC musl)
    # Dynamic musl names its libc after the machine: libc.musl-x86_64.so.1.
    set(TAMBRISK_LIBC_SONAME "libc.musl-${CMAKE_SYSTEM_PROCESSOR}.so.1")
  else()
    set(TAMBRISK_LIBC other)
    set(TAMBRISK_LIBC_SONAME "")
  endif()
endif()
message(STATUS "C library: ${TAMBRISK_LIBC}")
