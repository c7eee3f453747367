# SPDX-License-Identifier: MIT
# fish completion for tambrisk-wol
#
#   tambrisk-wol hardware-address [broadcast [port]]
#
# Argument 1: the hardware addresses in /etc/ethers, described by their
#             host names, and in the neighbour table, described by the
#             neighbour's IP address and interface; fish matches what is
#             typed against the descriptions too, so a host name from
#             /etc/ethers, or its start, completes to that host's address.
# Argument 2: the broadcast address of each IPv4 interface, described by
#             the interface's name (so typing the name completes to it),
#             and 255.255.255.255, the local segment.
# Argument 3: 9 (discard) and 7 (echo).
#
# The candidates come from a file and from command output that this
# script does not control: only words of the expected shape are printed,
# as data.  $_tambrisk_wol_ethers may name another ethers file.

function __tambrisk_wol_argument --argument-names n
    test (count (commandline -opc)) -eq $n
end

function __tambrisk_wol_addresses
    set -l ethers /etc/ethers
    set -q _tambrisk_wol_ethers; and set ethers $_tambrisk_wol_ethers
    if test -r $ethers
        while read -l mac name rest
            string match -qr '^[0-9A-Fa-f]{1,2}([:-][0-9A-Fa-f]{1,2}){5}$' -- $mac; or continue
            string match -qr '^[A-Za-z0-9][A-Za-z0-9._-]*$' -- $name; or continue
            # One-digit groups, which ethers(5) allows, widened to two.
            set mac (string replace -ra '(^|[:-])([0-9A-Fa-f])(?=[:-]|$)' '${1}0$2' -- $mac)
            printf '%s\t%s\n' $mac $name
        end <$ethers
    end
    for line in (ip neigh show 2>/dev/null)
        set -l f (string split -n ' ' -- $line)
        set -l at (contains -i -- lladdr $f); or continue
        set -l dev (contains -i -- dev $f); or continue
        set -l mac $f[(math $at + 1)]
        set -l name $f[(math $dev + 1)]
        string match -qr '^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$' -- $mac; or continue
        string match -qr '^[0-9A-Fa-f.:]+$' -- $f[1]; or continue
        string match -qr '^[A-Za-z0-9._@-]+$' -- $name; or continue
        printf '%s\t%s on %s\n' $mac $f[1] $name
    end
end

function __tambrisk_wol_broadcasts
    for line in (ip -4 -o addr show 2>/dev/null)
        set -l f (string split -n ' ' -- $line)
        set -l at (contains -i -- brd $f); or continue
        test $at -lt (count $f); or continue
        set -l brd $f[(math $at + 1)]
        string match -qr '^([0-9]{1,3}\.){3}[0-9]{1,3}$' -- $brd; or continue
        string match -qr '^[A-Za-z0-9._@-]+$' -- $f[2]; or continue
        printf '%s\t%s\n' $brd $f[2]
    end
    printf '%s\t%s\n' 255.255.255.255 'local segment'
end

complete -c tambrisk-wol -f
complete -c tambrisk-wol -n '__tambrisk_wol_argument 1' -k -a '(__tambrisk_wol_addresses)'
complete -c tambrisk-wol -n '__tambrisk_wol_argument 2' -k -a '(__tambrisk_wol_broadcasts)'
complete -c tambrisk-wol -n '__tambrisk_wol_argument 3' -k -a '9\t"discard port" 7\t"echo port"'
