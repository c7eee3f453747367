# SPDX-License-Identifier: MIT
# How each program is built: warnings, no C++ runtime, the static link
# in a musl build, and no compiler version strings in the binary.

include(GNUInstallDirs)

function(tambrisk_definitions target)
  target_compile_definitions(${target} PRIVATE
    TAMBRISK_VERSION="${PROJECT_VERSION}"
    TAMBRISK_DOC_DIR="${CMAKE_INSTALL_FULL_DATADIR}/doc/${PROJECT_NAME}"
    TAMBRISK_SANITIZED=$<BOOL:${TAMBRISK_SANITIZE}>)
endfunction()

# tambrisk_program(NAME [NETTLE] SOURCES...): NETTLE links Nettle
# (cmake/nettle.cmake), before the C library of a static build.
function(tambrisk_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NETTLE" "" "")
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PRIVATE src)
  tambrisk_warnings(${target})
  tambrisk_plain(${target})
  tambrisk_definitions(${target})
  if(arg_NETTLE)
    tambrisk_nettle(${target})
  endif()
  if(TAMBRISK_MUSL)
    tambrisk_static_musl(${target})
  endif()
  # A section lintian counts as unneeded: compiler version strings.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>)
endfunction()
