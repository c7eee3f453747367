# SPDX-License-Identifier: MIT
# fish completion for tambrisk-wol-relay: options, files after -f,
# --ethers, --new-key, --state and --metrics, users after -u.  It takes no other arguments.

complete -c tambrisk-wol-relay -f
complete -c tambrisk-wol-relay -s f -l config -r -F -d 'The policy file'
complete -c tambrisk-wol-relay -l ethers -r -F -d 'Host names for targets'
complete -c tambrisk-wol-relay -l check -d 'Check the policy, print it and exit'
complete -c tambrisk-wol-relay -l new-key -r -F -d 'Create a key file and exit'
complete -c tambrisk-wol-relay -l status -d "Print the stand-in targets' state and exit"
complete -c tambrisk-wol-relay -l state -r -F -d 'Where the running relay keeps its state'
complete -c tambrisk-wol-relay -l metrics -r -F -d "Keep the counters in Prometheus' text format"
complete -c tambrisk-wol-relay -l json -d 'Log lines as JSON objects'
complete -c tambrisk-wol-relay -s u -l user -x -a '(__fish_complete_users)' -d 'User to become when started as root'
complete -c tambrisk-wol-relay -s h -l help -d 'Show the help'
complete -c tambrisk-wol-relay -l version -d 'Show the version'
