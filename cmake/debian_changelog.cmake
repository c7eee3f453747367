# SPDX-License-Identifier: MIT
# Turns CHANGELOG.md into a changelog in Debian's format, gzipped the way
# Debian wants it (no name, no timestamp).  Run as a script:
#   cmake -DCHANGELOG=... -DOUTPUT=... -DPACKAGE=... -DMAINTAINER=... -P debian_changelog.cmake
include(${CMAKE_CURRENT_LIST_DIR}/dates.cmake)

tambrisk_changelog_lines(${CHANGELOG} lines semicolon)
set(text "")
set(entry "")
# Closes the entry being written, signed on its release date.
macro(close_entry)
  if(entry)
    tambrisk_date_epoch("${date}" epoch)
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP stamp "%a, %d %b %Y %H:%M:%S +0000" UTC)
    string(APPEND text "${entry}\n -- ${MAINTAINER}  ${stamp}\n\n")
    set(entry "")
  endif()
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9.]+) - ([0-9: -]+)$")
    close_entry()
    set(date ${CMAKE_MATCH_2})
    set(entry "${PACKAGE} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
  elseif(entry AND line MATCHES "^- (.*)")
    string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
  elseif(entry AND line MATCHES "^  +(.*)")
    string(APPEND entry "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
close_entry()
string(STRIP "${text}" text)
string(REPLACE "${semicolon}" ";" text "${text}")

file(WRITE ${OUTPUT}.txt "${text}\n")
execute_process(COMMAND gzip -9nc ${OUTPUT}.txt OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed")
endif()
