# SPDX-License-Identifier: MIT
# fish completion for tambrisk-wol-listen: options, interface names after
# -i, files after -r, users after -u, and the hardware addresses in
# /etc/ethers.  Only words of the expected shape are offered.

function __tambrisk_wol_listen_interfaces
    for path in /sys/class/net/*
        set -l word (string replace -r '.*/' '' -- $path)
        string match -qr '^[A-Za-z0-9._@-]+$' -- $word; and echo $word
    end
end

function __tambrisk_wol_listen_addresses
    set -l ethers /etc/ethers
    set -q _tambrisk_wol_ethers; and set ethers $_tambrisk_wol_ethers
    test -f $ethers -a -r $ethers; or return
    string match -r '^[0-9A-Fa-f]{2}(?:[:-][0-9A-Fa-f]{2}){5}(?=[ \t\r]|$)' <$ethers
end

complete -c tambrisk-wol-listen -f
complete -c tambrisk-wol-listen -s i -l interface -x -a '(__tambrisk_wol_listen_interfaces)' -d 'Listen on this interface only'
complete -c tambrisk-wol-listen -s r -l read -r -F -d 'Read a capture file'
complete -c tambrisk-wol-listen -s c -l count -x -d 'Stop after this many reports'
complete -c tambrisk-wol-listen -s t -l timeout -x -d 'Stop after this many seconds'
complete -c tambrisk-wol-listen -l json -d 'One JSON object per line'
complete -c tambrisk-wol-listen -s q -l quiet -d 'No wake-on lines'
complete -c tambrisk-wol-listen -l ethers -r -F -d 'Names for targets'
complete -c tambrisk-wol-listen -s u -l user -x -a '(__fish_complete_users)' -d 'User to become when started as root'
complete -c tambrisk-wol-listen -s h -l help -d 'Show the help'
complete -c tambrisk-wol-listen -l version -d 'Show the version'
complete -c tambrisk-wol-listen -a '(__tambrisk_wol_listen_addresses)' -d 'Hardware address'
