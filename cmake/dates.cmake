# SPDX-License-Identifier: MIT
# Dates and lines of CHANGELOG.md.
# Seconds since the epoch of a "YYYY-MM-DD" or "YYYY-MM-DD HH:MM" UTC
# time (the days-from-civil count of the proleptic Gregorian calendar).
function(tambrisk_date_epoch date out)
  if(NOT date MATCHES "^([0-9]+)-0*([0-9]+)-0*([0-9]+)( 0*([0-9]+):0*([0-9]+))?$")
    message(FATAL_ERROR "not a YYYY-MM-DD [HH:MM] time: '${date}'")
  endif()
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  set(minutes 0)
  if(CMAKE_MATCH_4)
    math(EXPR minutes "${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  endif()
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ((${m} + 9) % 12) + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR epoch "(${era} * 146097 + ${doe} - 719468) * 86400 + ${minutes} * 60")
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

# The lines of a changelog as a list.  A list cannot hold a semicolon, so
# each is replaced by the character in `marker` (ASCII 1), which the
# caller puts back in what it writes.
function(tambrisk_changelog_lines path out marker)
  string(ASCII 1 semicolon)
  file(READ ${path} content)
  string(REPLACE ";" "${semicolon}" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(${out} "${lines}" PARENT_SCOPE)
  set(${marker} "${semicolon}" PARENT_SCOPE)
endfunction()
