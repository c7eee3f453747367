# SPDX-License-Identifier: MIT
# The release this tree builds: the version comes from project() alone;
# CHANGELOG.md must open with a section for it, and that section's date
# is the release date, with the time in UTC where one day saw two
# releases (the manual page's footer, the package changelog, and the
# timestamps of packages built outside a git checkout).

include(${CMAKE_CURRENT_LIST_DIR}/dates.cmake)

file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md tambrisk_headings REGEX "^## ")
list(GET tambrisk_headings 0 tambrisk_newest)
if(NOT tambrisk_newest MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) - (([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])( [0-9][0-9]:[0-9][0-9])?)$")
  message(FATAL_ERROR "CHANGELOG.md: the first section must read '## VERSION - YYYY-MM-DD [HH:MM]', not '${tambrisk_newest}'")
endif()
if(NOT CMAKE_MATCH_1 VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md opens with ${CMAKE_MATCH_1}, but this is ${PROJECT_VERSION}: add a section for it")
endif()
set(TAMBRISK_RELEASE_DATE ${CMAKE_MATCH_3})
tambrisk_date_epoch("${CMAKE_MATCH_2}" TAMBRISK_RELEASE_EPOCH)
