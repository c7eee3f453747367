# SPDX-License-Identifier: MIT
# Installed like any command, in the places GNUInstallDirs names, and
# packaged by CPack: a Debian package for the distribution build, a
# tar.gz archive for a static build.  Directories are 0755 whatever the
# builder's umask (install_dirs.cmake), and archives take their timestamps from
# SOURCE_DATE_EPOCH (by default the last commit's time, see
# cpack_options.cmake.in), so two builds of one commit match byte for byte.
include(GNUInstallDirs)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
# Completions go where the shells look for the prefix installed to
# (completion_dirs.cmake decides at install time), unless the packager
# names a directory.
foreach(shell bash zsh fish)
  string(TOUPPER ${shell} upper)
  set(TAMBRISK_${upper}_COMPLETION_DIR "" CACHE STRING
      "Where ${shell} completions go, relative to the prefix or absolute (empty: where ${shell} looks for the prefix)")
endforeach()
# The service units likewise (systemd_units.cmake).
set(TAMBRISK_SYSTEMD_UNIT_DIR "" CACHE STRING
    "Where the systemd units go, relative to the prefix or absolute (empty: where systemd looks for the prefix)")
set(install_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${doc_dir})
if(NOT TAMBRISK_MUSL)
  list(APPEND install_dirs ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
endif()
install(CODE "set(bash_choice \"${TAMBRISK_BASH_COMPLETION_DIR}\")
set(zsh_choice \"${TAMBRISK_ZSH_COMPLETION_DIR}\")
set(fish_choice \"${TAMBRISK_FISH_COMPLETION_DIR}\")
include(${PROJECT_SOURCE_DIR}/cmake/completion_dirs.cmake)
set(unit_choice \"${TAMBRISK_SYSTEMD_UNIT_DIR}\")
set(musl \"${TAMBRISK_MUSL}\")
set(source \"${PROJECT_SOURCE_DIR}/systemd\")
set(examples \"${PROJECT_SOURCE_DIR}/examples\")
set(out \"${PROJECT_BINARY_DIR}/systemd\")
include(${PROJECT_SOURCE_DIR}/cmake/systemd_units.cmake)
set(dirs \"${install_dirs};\${tambrisk_bash_dir};\${tambrisk_zsh_dir};\${tambrisk_fish_dir};\${tambrisk_unit_dir}\")
set(record \"${PROJECT_BINARY_DIR}/install_dirs.txt\")
set(step before)
include(${PROJECT_SOURCE_DIR}/cmake/install_dirs.cmake)")

install(TARGETS tambrisk-wol tambrisk-wol-listen tambrisk-wol-relay tambrisk-wol-up tambrisk-wol-sleep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_pages_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(c ${PROJECT_SOURCE_DIR}/completions)
install(CODE "foreach(shell_files
    \"bash;${c}/tambrisk-wol;${c}/tambrisk-wol-listen;${c}/tambrisk-wol-relay;${c}/tambrisk-wol-up;${c}/tambrisk-wol-sleep\"
    \"zsh;${c}/_tambrisk-wol;${c}/_tambrisk-wol-listen;${c}/_tambrisk-wol-relay;${c}/_tambrisk-wol-up;${c}/_tambrisk-wol-sleep\"
    \"fish;${c}/tambrisk-wol.fish;${c}/tambrisk-wol-listen.fish;${c}/tambrisk-wol-relay.fish;${c}/tambrisk-wol-up.fish;${c}/tambrisk-wol-sleep.fish\")
  list(POP_FRONT shell_files shell)
  file(INSTALL DESTINATION \"\${tambrisk_\${shell}_dir}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \${shell_files})
endforeach()
file(INSTALL DESTINATION \"\${tambrisk_unit_dir}\" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \${tambrisk_units})
file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${doc_dir}\" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \${tambrisk_lab_unit})")
# The relay's example policy: documentation, not an active file in /etc,
# so that nothing is relayed until someone writes a policy.
install(FILES examples/relay.conf DESTINATION ${doc_dir} RENAME relay.conf.example)
install(FILES examples/tambrisk-wol-lab.timer DESTINATION ${doc_dir})
if(TAMBRISK_MUSL)
  # An archive for any Linux: the licence and the README travel with it.
  install(FILES LICENSE README.md CHANGELOG.md DESTINATION ${doc_dir})
else()
  install(FILES ${TAMBRISK_COPYRIGHT} ${TAMBRISK_CHANGELOG_GZ} DESTINATION ${doc_dir})
  # What lintian is told it need not say, each with its reason; the RPM
  # leaves it out (rpm_layout.cmake).
  install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${PROJECT_NAME})
endif()
install(CODE "set(step after)
include(${PROJECT_SOURCE_DIR}/cmake/install_dirs.cmake)")

# `cmake --build BUILD_DIR --target uninstall` takes back what the last
# `cmake --install` of this tree installed, and the directories it made.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The tambrisk-wol developers")
set(summary "wake a sleeping computer over the network")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${summary})
set(CPACK_PACKAGE_DESCRIPTION "tambrisk-wol sends a Wake-on-LAN magic packet to the computer with the
given hardware address, as a UDP datagram over IPv4: by default to the
limited broadcast address on port 9, and again on port 7. It reads only
its arguments, prints one line and reports the outcome in its exit
status, for use from shells, scripts and scheduled jobs.

tambrisk-wol-listen, run on the machine that should wake or on any
machine of its segment, reports every magic packet that arrives (over
UDP, Ethernet type 0x0842, VLANs or any other protocol), with its
sender, target and password, live or from pcap and pcapng capture
files, and says whether each card is set to wake on it.

tambrisk-wol-relay, run on an always-on machine of the target's segment,
carries wake-ups that arrive as UDP datagrams across routers onto the
segment of each target its policy names: one frame for each allowed
request, with rate limits, and nothing for anyone else.

tambrisk-wol-up wakes machines and waits until they answer (ICMP echo
or a TCP port), sending again while they do not, and says which are up:
one machine or a whole lab in one process.

tambrisk-wol-sleep, a sleep hook, registers the machine with the relay
on its segment as it goes to sleep (its addresses, name and listening
ports, as a DNS Update), and says where a card will not wake.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_modes.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/rpm_layout.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
configure_file(cmake/cpack_options.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

if(TAMBRISK_MUSL)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${TAMBRISK_ARCH})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAMBRISK_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

  # An RPM of the same files, for Fedora, openSUSE and RHEL: the same
  # summary (capitalised, as RPM wants it) and description, the changelog
  # from CHANGELOG.md, no directory of the file system's own, and the
  # timestamps of the .deb's (see cpack_options.cmake.in).
  set(TAMBRISK_RPM_RELEASE 1)
  set(CPACK_RPM_PACKAGE_RELEASE ${TAMBRISK_RPM_RELEASE})
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_URL ${PROJECT_HOMEPAGE_URL})
  set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
  string(SUBSTRING ${summary} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${summary} 1 -1 rest)
  set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/man /usr/share/man/man1 /usr/share/zsh /usr/share/zsh/vendor-completions
      /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/fish
      /usr/share/fish/vendor_completions.d /usr/lib/systemd /usr/lib/systemd/system
      /usr/share/lintian /usr/share/lintian/overrides)
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${TAMBRISK_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define source_date_epoch_from_changelog 0
%define _build_id_links none
%define debug_package %{nil}")
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
  set(CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  set(OUTPUT ${CPACK_RPM_CHANGELOG_FILE})
  set(PACKAGER ${TAMBRISK_MAINTAINER})
  include(${PROJECT_SOURCE_DIR}/cmake/rpm_changelog.cmake)
endif()
include(CPack)
