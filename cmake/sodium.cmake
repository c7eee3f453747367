# SPDX-License-Identifier: MIT
# libsodium, for the relay's keyed requests (HMAC-SHA256), from Debian's
# libsodium-dev for the machine built for.  Its static archive is linked
# in every build, so that the programs still need nothing at run time but
# the C library, and the static musl builds authenticate as the others
# do.  For another machine's build, tools/deps.sh unpacks that machine's
# libsodium-dev into build/sodium/<multiarch> (installing it would drag
# in that machine's glibc, whose version must match the host's).

if(TAMBRISK_MUSL)
  # musl's triple named as Debian's glibc multiarch is.
  string(REPLACE "musl" "gnu" sodium_arch ${TAMBRISK_MUSL})
elseif(CMAKE_LIBRARY_ARCHITECTURE)
  set(sodium_arch ${CMAKE_LIBRARY_ARCHITECTURE})
else()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
                  OUTPUT_VARIABLE sodium_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(sodium_unpacked ${PROJECT_SOURCE_DIR}/build/sodium/${sodium_arch})
set(TAMBRISK_SODIUM_ARCHIVE "" CACHE FILEPATH "libsodium.a for the machine built for (found when empty)")
set(sodium_archive ${TAMBRISK_SODIUM_ARCHIVE})
set(sodium_headers "")
foreach(prefix /usr ${sodium_unpacked}/usr)
  if(NOT sodium_archive AND EXISTS ${prefix}/lib/${sodium_arch}/libsodium.a)
    set(sodium_archive ${prefix}/lib/${sodium_arch}/libsodium.a)
  endif()
  if(NOT sodium_headers AND EXISTS ${prefix}/include/sodium.h)
    set(sodium_headers ${prefix}/include)
  endif()
endforeach()
if(NOT sodium_archive OR NOT sodium_headers)
  message(FATAL_ERROR "No libsodium for ${sodium_arch}: run tools/deps.sh "
          "(Debian's libsodium-dev; for another machine it unpacks that machine's into ${sodium_unpacked})")
endif()

# A directory with libsodium's headers alone: searched after the C
# library's, it can lend nothing else (a musl build must not find
# glibc's headers there).
set(sodium_include ${PROJECT_BINARY_DIR}/sodium-headers)
file(MAKE_DIRECTORY ${sodium_include})
foreach(entry sodium.h sodium)
  if(NOT EXISTS ${sodium_include}/${entry})
    file(CREATE_LINK ${sodium_headers}/${entry} ${sodium_include}/${entry} SYMBOLIC)
  endif()
endforeach()

function(tambrisk_sodium target)
  # A library passes both on to what links it (the tests).
  get_target_property(type ${target} TYPE)
  set(scope PRIVATE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(scope PUBLIC)
  endif()
  target_compile_options(${target} ${scope} "SHELL:-idirafter ${sodium_include}")
  target_link_libraries(${target} ${scope} ${sodium_archive})
  if(TAMBRISK_MUSL)
    # The archive was built against glibc with fortified calls; musl
    # has the plain ones they check.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/lib/fortify_musl.c)
  endif()
endfunction()
