# SPDX-License-Identifier: MIT
# One statically linked, position-independent executable against musl,
# for the target triple in TAMBRISK_MUSL (Debian's musl-dev for that
# architecture provides it).  The C++ code uses only header-only parts of
# the compiler's C++ library, so no C++ runtime is linked: only musl's
# libc.a and libgcc, with musl's start files for a static PIE.

set(musl_lib /usr/lib/${TAMBRISK_MUSL})
set(musl_include /usr/include/${TAMBRISK_MUSL})
if(NOT EXISTS ${musl_lib}/libc.a OR NOT EXISTS ${musl_lib}/rcrt1.o)
  message(FATAL_ERROR "No musl for ${TAMBRISK_MUSL} in ${musl_lib}: install musl-dev for that architecture")
endif()

# The compiler's own C++ header directories, which come before the C
# library's; its include directory (stddef.h and friends) comes after.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE search_list)
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" cxx_dirs "${search_list}")
list(TRANSFORM cxx_dirs STRIP)
list(TRANSFORM cxx_dirs PREPEND "SHELL:-isystem ")
foreach(file include crtbeginS.o crtendS.o)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                  OUTPUT_VARIABLE gcc_${file} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
# The kernel's own headers (linux/, asm/, asm-generic/) serve any C
# library: a directory that holds only them is searched last.
execute_process(COMMAND ${CMAKE_C_COMPILER} -xc -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE c_search_list)
string(REGEX MATCHALL "\n /[^\n]*" c_dirs "${c_search_list}")
list(TRANSFORM c_dirs STRIP)
set(kernel_headers ${PROJECT_BINARY_DIR}/kernel-headers)
file(MAKE_DIRECTORY ${kernel_headers})
foreach(sub linux asm asm-generic)
  foreach(dir IN LISTS c_dirs)
    if(IS_DIRECTORY ${dir}/${sub} AND NOT EXISTS ${kernel_headers}/${sub})
      file(CREATE_LINK ${dir}/${sub} ${kernel_headers}/${sub} SYMBOLIC)
    endif()
  endforeach()
  if(NOT EXISTS ${kernel_headers}/${sub})
    message(FATAL_ERROR "No kernel headers (${sub}/) for ${TAMBRISK_MUSL}: install linux-libc-dev for it")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

function(tambrisk_static_musl target)
  target_compile_options(${target} PRIVATE
    -nostdinc
    # libstdc++'s headers were configured for glibc and ask for its
    # version; against musl the answer is "older than any".
    "$<$<COMPILE_LANGUAGE:CXX>:-D__GLIBC_PREREQ(major,minor)=0;${cxx_dirs}>"
    "SHELL:-isystem ${musl_include}" "SHELL:-isystem ${gcc_include}"
    "SHELL:-idirafter ${kernel_headers}")
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  # A static PIE spelled out for the linker: not every target's compiler
  # driver understands -static-pie (32-bit ARM's asks for a dynamic loader).
  target_link_options(${target} PRIVATE
    -nostdlib -static -Wl,-pie -Wl,--no-dynamic-linker -Wl,-z,text
    ${musl_lib}/rcrt1.o ${musl_lib}/crti.o ${gcc_crtbeginS.o})
  # libgcc calls back into the C library (raise, on 32-bit ARM), hence the group.
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group ${musl_lib}/libc.a ${libgcc} -Wl,--end-group
    ${gcc_crtendS.o} ${musl_lib}/crtn.o)
endfunction()

# The architecture's name in release archives.
string(REGEX REPLACE "-.*" "" TAMBRISK_ARCH ${TAMBRISK_MUSL})
if(TAMBRISK_MUSL MATCHES "^arm.*hf$")
  set(TAMBRISK_ARCH armhf)
endif()
