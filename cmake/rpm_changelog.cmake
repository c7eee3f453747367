# SPDX-License-Identifier: MIT
# Turns CHANGELOG.md into the %changelog section that rpmbuild reads:
# one entry per release, newest first, dated by its release day and
# signed by the packager, its items as "- " lines.  Included at configure time with
# CHANGELOG, OUTPUT, PACKAGER and TAMBRISK_RPM_RELEASE set.
include(${CMAKE_CURRENT_LIST_DIR}/dates.cmake)

tambrisk_changelog_lines(${CHANGELOG} lines semicolon)
set(text "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9.]+) - ([0-9: -]+)$")
    set(version ${CMAKE_MATCH_1})
    tambrisk_date_epoch("${CMAKE_MATCH_2}" epoch)
    set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP day "%a %b %d %Y" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
    if(text)
      string(APPEND text "\n")
    endif()
    string(APPEND text "* ${day} ${PACKAGER} - ${version}-${TAMBRISK_RPM_RELEASE}\n")
  elseif(line MATCHES "^- (.*)")
    string(APPEND text "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.*)" AND text)
    string(APPEND text "  ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REPLACE "${semicolon}" ";" text "${text}")
file(WRITE ${OUTPUT} "${text}")
