# SPDX-License-Identifier: MIT
# Compiler and linker settings that apply to everything built here.  A
# choice the builder made on the command line (a fortify level, a static
# link) is kept, not overridden.

set(builder_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
if(CMAKE_BUILD_TYPE)
  string(TOUPPER ${CMAKE_BUILD_TYPE} build_type)
  string(APPEND builder_flags " ${CMAKE_C_FLAGS_${build_type}} ${CMAKE_CXX_FLAGS_${build_type}}")
endif()

# Position-independent executables.  A builder who links statically
# (-static or -static-pie in CMAKE_EXE_LINKER_FLAGS) gets what was asked
# for: a later -pie would silently turn -static-pie into a dynamic PIE.
add_compile_options(-fPIE)
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static(-pie)?( |$)")
  add_link_options(-pie)
endif()

add_compile_options(-fstack-protector-strong)
add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)

if(TAMBRISK_SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
                     -fno-omit-frame-pointer)
  add_compile_options(${sanitize_flags})
  add_link_options(${sanitize_flags})
elseif(NOT builder_flags MATCHES "_FORTIFY_SOURCE")
  # Fortification needs the optimiser; the sanitizers do that job better
  # in their own build.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
endif()

# Warnings for the project's own targets.
function(tambrisk_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    $<$<BOOL:${TAMBRISK_STRICT}>:-Werror>)
endfunction()

# The tool's own code uses no exceptions and nothing else from the C++
# runtime, so it is compiled without exception tables and linked by the
# C driver: the binary needs the C library and nothing more.  (CMake
# would add the C++ runtime to a C link of C++ objects; C++ links get it
# from their driver anyway.)
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")
function(tambrisk_plain target)
  target_compile_options(${target} PRIVATE -fno-exceptions)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endif()
endfunction()
