# SPDX-License-Identifier: MIT
# Run at install time (the prefix is known only then): the service units
# with the path of the installed programs written in, and where they go.
#   A static archive (a static build packed from the root): a systemd/
#   directory of its own, the programs in /usr/local/bin, where its
#   README says to unpack it; the user copies the units to
#   /etc/systemd/system.  A static build installed into a prefix is
#   installed as any other.
#   /usr (a distribution's prefix): /usr/lib/systemd/system (Debian's
#   package moves them to /lib/systemd/system, see deb_units.cmake).
#   Any other prefix: lib/systemd/system below it (systemd reads
#   /usr/local/lib/systemd/system).
#   A directory the builder set (TAMBRISK_SYSTEMD_UNIT_DIR, passed in as
#   unit_choice) wins.
#   source: the folder of the unit templates; out: where to write them;
#   musl: set in a static build.
#   examples: the folder of the lab's example unit.
# Sets tambrisk_unit_dir and tambrisk_units (the files to install), and
# tambrisk_lab_unit (the example, for the documentation's directory).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(musl AND prefix MATCHES "/_CPack_Packages/")
  # The archive: cpack stages it as a prefix of its own below there.
  set(tambrisk_unit_dir "${prefix}/systemd")
  set(BINDIR /usr/local/bin)
elseif(prefix STREQUAL "/usr")
  set(tambrisk_unit_dir /usr/lib/systemd/system)
  set(BINDIR /usr/bin)
else()
  set(tambrisk_unit_dir "${prefix}/lib/systemd/system")
  set(BINDIR "${prefix}/bin")
endif()
if(unit_choice)
  if(IS_ABSOLUTE "${unit_choice}")
    set(tambrisk_unit_dir "${unit_choice}")
  else()
    set(tambrisk_unit_dir "${prefix}/${unit_choice}")
  endif()
endif()
set(tambrisk_units "")
foreach(unit tambrisk-wol-relay.service tambrisk-wol-listen@.service tambrisk-wol-sleep.service)
  configure_file("${source}/${unit}.in" "${out}/${unit}" @ONLY)
  list(APPEND tambrisk_units "${out}/${unit}")
endforeach()
list(APPEND tambrisk_units "${source}/tambrisk-wol-relay.socket")
# The lab's example unit (documentation, copied by hand) names the same
# programs.
configure_file("${examples}/tambrisk-wol-lab.service.in" "${out}/tambrisk-wol-lab.service" @ONLY)
set(tambrisk_lab_unit "${out}/tambrisk-wol-lab.service")
