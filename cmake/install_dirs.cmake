# SPDX-License-Identifier: MIT
# Run by `cmake --install` (and by cpack) before and after the files are
# installed.  mkdir(2) applies the builder's umask to the directories an
# install creates, so that under umask 077 nobody else could read them;
# the ones this install created are opened up to 0755 afterwards, and
# directories that were there before are left as they were.  Below a
# DESTDIR (a staging root, as cpack's) every directory on the way is the
# install's own.
# An install that is not staged also records the directories it created
# in `record`, for the uninstall target (cmake/uninstall.cmake).
#   step: before|after; dirs: the install destinations, relative to the
#   prefix or absolute; record: the file that lists created directories
if(step STREQUAL "before")
  set(tambrisk_created_dirs "")
  foreach(dir IN LISTS dirs)
    if(IS_ABSOLUTE "${dir}")
      set(at "$ENV{DESTDIR}${dir}")
    else()
      set(at "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    set(stage "$ENV{DESTDIR}")
    while(NOT at STREQUAL "/" AND NOT at STREQUAL "")
      string(FIND "${at}" "${stage}" in_stage)
      if(EXISTS "${at}" AND NOT (stage AND in_stage EQUAL 0))
        break()
      endif()
      list(APPEND tambrisk_created_dirs "${at}")
      get_filename_component(at "${at}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES tambrisk_created_dirs)
else()
  # The manifest CMake writes holds paths without the DESTDIR they went
  # below: the uninstall target reads the staging root from here.
  if(record)
    get_filename_component(record_dir "${record}" DIRECTORY)
    file(WRITE "${record_dir}/install_destdir.txt" "$ENV{DESTDIR}")
  endif()
endif()
if(step STREQUAL "after" AND tambrisk_created_dirs)
  file(CHMOD ${tambrisk_created_dirs} DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  if("$ENV{DESTDIR}" STREQUAL "" AND record)
    # One per line, appended: a later install into the same prefix
    # creates nothing, and an earlier one's directories stay listed.
    list(JOIN tambrisk_created_dirs "\n" lines)
    file(APPEND "${record}" "${lines}\n")
  endif()
endif()
