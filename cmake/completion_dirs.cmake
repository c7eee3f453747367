# SPDX-License-Identifier: MIT
# Run at install time (the prefix is known only then): where each
# shell's completions go for CMAKE_INSTALL_PREFIX, as absolute paths.
#   /usr (a distribution's prefix): the shells' vendor directories.
#   Any other prefix: zsh's site-functions below it (in the default
#   fpath for /usr/local), and for bash and fish the directories their
#   own pkg-config files give for that prefix, where they are installed.
#   A directory the builder set (TAMBRISK_*_COMPLETION_DIR, passed in as
#   bash_choice, zsh_choice, fish_choice) wins: relative to the prefix,
#   or absolute.
# Sets tambrisk_bash_dir, tambrisk_zsh_dir, tambrisk_fish_dir.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(share "${prefix}/share")
if(prefix STREQUAL "/usr")
  set(tambrisk_zsh_dir "${share}/zsh/vendor-completions")
else()
  set(tambrisk_zsh_dir "${share}/zsh/site-functions")
endif()
set(tambrisk_bash_dir "${share}/bash-completion/completions")
set(tambrisk_fish_dir "${share}/fish/vendor_completions.d")
find_program(pkg_config pkg-config)
foreach(shell_package bash:bash-completion fish:fish)
  string(REPLACE ":" ";" pair ${shell_package})
  list(GET pair 0 shell)
  list(GET pair 1 package)
  if(pkg_config)
    execute_process(COMMAND ${pkg_config} --define-variable=prefix=${prefix}
                            --variable=completionsdir ${package}
                    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    # Only a directory below the prefix: a .pc file that ignores the
    # prefix would send a /usr/local install into /usr.
    string(FIND "${dir}" "${prefix}/" below)
    if(NOT failed AND below EQUAL 0)
      set(tambrisk_${shell}_dir "${dir}")
    endif()
  endif()
endforeach()
foreach(shell bash zsh fish)
  if(${shell}_choice)
    if(IS_ABSOLUTE "${${shell}_choice}")
      set(tambrisk_${shell}_dir "${${shell}_choice}")
    else()
      set(tambrisk_${shell}_dir "${prefix}/${${shell}_choice}")
    endif()
  endif()
endforeach()
