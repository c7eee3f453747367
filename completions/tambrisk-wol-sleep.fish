# SPDX-License-Identifier: MIT
# fish completion for tambrisk-wol-sleep: options, a file after --key, a
# directory after --state-dir, interfaces as the words.

complete -c tambrisk-wol-sleep -f -a '(__fish_print_interfaces)'
complete -c tambrisk-wol-sleep -l to -x -d 'The relay to register with'
complete -c tambrisk-wol-sleep -l lease -x -d 'How long the relay stands in, in seconds'
complete -c tambrisk-wol-sleep -l key -r -F -d 'Sign the registration with this key'
complete -c tambrisk-wol-sleep -l force -d 'Register a card that will not wake on a magic packet'
complete -c tambrisk-wol-sleep -l state-dir -x -a '(__fish_complete_directories)' -d 'Where the sequence number is kept'
complete -c tambrisk-wol-sleep -s n -l dry-run -d 'Print what would be registered and send nothing'
complete -c tambrisk-wol-sleep -l json -d 'One JSON object per interface'
complete -c tambrisk-wol-sleep -s h -l help -d 'Show the help'
complete -c tambrisk-wol-sleep -l version -d 'Show the version'
