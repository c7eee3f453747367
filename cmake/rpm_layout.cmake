# SPDX-License-Identifier: MIT
# Run by cpack once the files are staged, before it packs them: the RPM
# carries no lintian overrides (they are for Debian's checker).
if(CPACK_GENERATOR STREQUAL "RPM")
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  list(FILTER staged INCLUDE REGEX "/share/lintian$")
  if(staged)
    file(REMOVE_RECURSE ${staged})
  endif()
endif()
