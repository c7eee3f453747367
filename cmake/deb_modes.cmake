# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages.  CPack writes each member
# of a .deb (an ar archive) with the mode its temporary file happened to
# get from the builder's umask; here every member header is given mode
# 100644, so that the package's bytes do not depend on the umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} size)
  set(offset 8)  # past "!<arch>\n"
  while(offset LESS size)
    # A member header: name 16, mtime 12, uid 6, gid 6, mode 8, size 10, "`\n".
    file(READ ${package} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_at "${offset} + 40")
    execute_process(
      COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
              sh ${package} ${mode_at}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot set the member modes of ${package}")
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
