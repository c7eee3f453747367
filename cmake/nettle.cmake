# SPDX-License-Identifier: MIT
# Nettle, for the relay's keyed requests (HMAC-SHA256, with the
# processor's SHA-256 instructions where it has them), from Debian's
# nettle-dev for the machine built for.  Its static archive is linked
# where there is one, so that the programs still need nothing at run
# time but the C library, and the static musl builds authenticate as
# the others do.  For another machine's build, tools/deps.sh unpacks
# that machine's nettle-dev into build/nettle/<multiarch> (installing
# it would drag in that machine's glibc, whose version must match the
# host's).

if(TAMBRISK_MUSL)
  # musl's triple named as Debian's glibc multiarch is.
  string(REPLACE "musl" "gnu" nettle_arch ${TAMBRISK_MUSL})
elseif(CMAKE_LIBRARY_ARCHITECTURE)
  set(nettle_arch ${CMAKE_LIBRARY_ARCHITECTURE})
else()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
                  OUTPUT_VARIABLE nettle_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(nettle_unpacked ${PROJECT_SOURCE_DIR}/build/nettle/${nettle_arch})
set(TAMBRISK_NETTLE_ARCHIVE "" CACHE FILEPATH "libnettle.a for the machine built for (found when empty)")
set(nettle_archive ${TAMBRISK_NETTLE_ARCHIVE})
set(nettle_headers "")
foreach(prefix /usr ${nettle_unpacked}/usr)
  foreach(dir lib/${nettle_arch} lib64 lib)
    if(NOT nettle_archive AND EXISTS ${prefix}/${dir}/libnettle.a)
      set(nettle_archive ${prefix}/${dir}/libnettle.a)
    endif()
  endforeach()
  if(NOT nettle_headers AND EXISTS ${prefix}/include/nettle/hmac.h)
    set(nettle_headers ${prefix}/include)
  endif()
endforeach()
# A distribution without static archives (Fedora): the shared library,
# for a dynamic build only.
if(NOT nettle_archive AND NOT TAMBRISK_MUSL)
  find_library(nettle_archive NAMES nettle)
endif()
if(NOT nettle_archive OR NOT nettle_headers)
  message(FATAL_ERROR "No Nettle for ${nettle_arch}: run tools/deps.sh "
          "(Debian's nettle-dev; for another machine it unpacks that machine's into ${nettle_unpacked})")
endif()

# A directory with Nettle's headers alone: searched after the C
# library's, it can lend nothing else (a musl build must not find
# glibc's headers there).
set(nettle_include ${PROJECT_BINARY_DIR}/nettle-headers)
file(MAKE_DIRECTORY ${nettle_include})
if(NOT EXISTS ${nettle_include}/nettle)
  file(CREATE_LINK ${nettle_headers}/nettle ${nettle_include}/nettle SYMBOLIC)
endif()

function(tambrisk_nettle target)
  # A library passes both on to what links it (the tests).
  get_target_property(type ${target} TYPE)
  set(scope PRIVATE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(scope PUBLIC)
  endif()
  target_compile_options(${target} ${scope} "SHELL:-idirafter ${nettle_include}")
  target_link_libraries(${target} ${scope} ${nettle_archive})
  if(TAMBRISK_MUSL)
    # The archive was built against glibc with fortified calls; musl
    # has the plain ones they check.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/lib/fortify_musl.c)
  endif()
endfunction()
