# SPDX-License-Identifier: MIT
# Run by cpack once the files are staged, before it packs them: the RPM
# carries no lintian overrides (they are for Debian's checker).
if(CPACK_GENERATOR STREQUAL "RPM")
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lintian")
  file(GLOB_RECURSE staged_top LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(path IN LISTS staged_top)
    if(path MATCHES "/share/lintian$")
      file(REMOVE_RECURSE "${path}")
    endif()
  endforeach()
endif()
