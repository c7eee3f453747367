# SPDX-License-Identifier: MIT
# Removes what `cmake --install` installed from this build tree: every
# file in install_manifest.txt (one path a line, so spaces are no
# trouble), then the directories that installs from this tree created
# (install_dirs.txt, see install_dirs.cmake) on the way to those files,
# deepest first, where they are empty.  Nothing else is touched.
#   cmake -DBUILD=BUILD_DIR -P uninstall.cmake
set(manifest ${BUILD}/install_manifest.txt)
if(NOT EXISTS ${manifest})
  message(FATAL_ERROR "No ${manifest}: nothing was installed from this tree")
endif()
file(STRINGS ${manifest} files)
# An install below a DESTDIR (a package's staging root) is taken back
# there, never from the prefix itself: the manifest's paths lack it.
set(destdir "")
if(EXISTS ${BUILD}/install_destdir.txt)
  file(READ ${BUILD}/install_destdir.txt destdir)
endif()
if(NOT "$ENV{DESTDIR}" STREQUAL "" AND NOT "$ENV{DESTDIR}" STREQUAL "${destdir}")
  message(FATAL_ERROR "The last install from this tree went to DESTDIR='${destdir}', not '$ENV{DESTDIR}'")
endif()
list(TRANSFORM files PREPEND "${destdir}")
foreach(f IN LISTS files)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
  endif()
endforeach()
set(dirs "")
if(EXISTS ${BUILD}/install_dirs.txt)
  file(STRINGS ${BUILD}/install_dirs.txt dirs)
endif()
list(REMOVE_DUPLICATES dirs)
# Deepest first: a longer path is never the parent of a shorter one.
list(SORT dirs ORDER DESCENDING)
foreach(d IN LISTS dirs)
  # Only directories of this install: ones that held a file of it (the
  # record may list an earlier install's, into another prefix).
  set(ours FALSE)
  foreach(f IN LISTS files)
    string(FIND "${f}" "${d}/" at)
    if(at EQUAL 0)
      set(ours TRUE)
      break()
    endif()
  endforeach()
  if(ours AND IS_DIRECTORY "${d}")
    file(GLOB entries LIST_DIRECTORIES true "${d}/*" "${d}/.*")
    if(NOT entries)
      message(STATUS "Removing ${d}/")
      file(REMOVE_RECURSE "${d}")
    endif()
  endif()
endforeach()
file(REMOVE ${BUILD}/install_dirs.txt)
