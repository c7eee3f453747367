# SPDX-License-Identifier: MIT
# What ships beside the binary: the manual page (its footer filled in
# from the version and release date), the package changelog and the
# machine-readable copyright file.  All gzipped files are made with -n,
# so that they carry no name or timestamp and rebuild byte for byte.

set(TAMBRISK_MAN_PAGES "")
foreach(program tambrisk-wol tambrisk-wol-listen tambrisk-wol-relay tambrisk-wol-up tambrisk-wol-sleep)
  set(page ${PROJECT_BINARY_DIR}/${program}.1)
  configure_file(man/${program}.1.in ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9nkf ${page}
    DEPENDS ${page} VERBATIM)
  list(APPEND TAMBRISK_MAN_PAGES ${page})
endforeach()
set(TAMBRISK_MAN_PAGE ${PROJECT_BINARY_DIR}/tambrisk-wol.1)
list(TRANSFORM TAMBRISK_MAN_PAGES APPEND .gz OUTPUT_VARIABLE man_pages_gz)

set(TAMBRISK_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${TAMBRISK_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${TAMBRISK_CHANGELOG_GZ} -DPACKAGE=${PROJECT_NAME}
          "-DMAINTAINER=${TAMBRISK_MAINTAINER}"
          -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  DEPENDS CHANGELOG.md cmake/debian_changelog.cmake cmake/dates.cmake VERBATIM)

add_custom_target(docs ALL DEPENDS ${man_pages_gz} ${TAMBRISK_CHANGELOG_GZ})

# The copyright file in Debian's machine-readable format, with the
# licence text from LICENSE (each line indented, blank lines as " .").
file(READ LICENSE license_text)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" license_text "${license_text}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(STRINGS LICENSE copyright_line REGEX "^Copyright")
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_line "${copyright_line}")
set(TAMBRISK_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
configure_file(cmake/copyright.in ${TAMBRISK_COPYRIGHT} @ONLY)
