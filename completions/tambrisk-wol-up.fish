# SPDX-License-Identifier: MIT
# fish completion for tambrisk-wol-up: options, files after -f, --ethers
# and --key, interfaces after -i, targets from /etc/ethers.

complete -c tambrisk-wol-up -f -a '(test -r /etc/ethers; and awk \'!/^[[:space:]]*#/ && NF >= 2 { print $2 }\' /etc/ethers)'
complete -c tambrisk-wol-up -s p -l port -x -d 'Up when a TCP connection to this port is accepted'
complete -c tambrisk-wol-up -s t -l timeout -x -d 'Give up after this many seconds'
complete -c tambrisk-wol-up -l interval -x -d 'Seconds between wake-ups'
complete -c tambrisk-wol-up -l stagger -x -d 'Seconds between starts'
complete -c tambrisk-wol-up -l force -d 'Wake even a machine that answers'
complete -c tambrisk-wol-up -l to -x -d 'Send the wake-ups there'
complete -c tambrisk-wol-up -s i -l interface -x -a '(__fish_print_interfaces)' -d 'Leave by this interface'
complete -c tambrisk-wol-up -l password -x -d 'A SecureOn password'
complete -c tambrisk-wol-up -l key -r -F -d 'Make keyed requests with this key'
complete -c tambrisk-wol-up -s f -l file -r -F -d 'Targets from a file'
complete -c tambrisk-wol-up -l ethers -r -F -d 'Names for targets'
complete -c tambrisk-wol-up -l json -d 'One JSON object per event'
complete -c tambrisk-wol-up -s h -l help -d 'Show the help'
complete -c tambrisk-wol-up -l version -d 'Show the version'
