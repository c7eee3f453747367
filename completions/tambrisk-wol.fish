# SPDX-License-Identifier: MIT
# fish completion for tambrisk-wol
#
#   tambrisk-wol hardware-address [broadcast [port]]
#
# Argument 1: the hardware addresses in /etc/ethers, described by their
#             host names, and in the kernel's IPv4 neighbour table,
#             described by the neighbour's IP address and interface; a
#             host name from /etc/ethers, or its start, completes to that
#             host's address.
# Argument 2: the broadcast address of each IPv4 interface, described by
#             the interface's name (typing the name, or its start,
#             completes to it), and 255.255.255.255, the local segment.
# Argument 3: 9 (discard) and 7 (echo).
#
# What was typed stays on the line until it is unique: a start that fits
# one name or address becomes that address (fish puts an address in
# place of a name when the name is its description); one that fits
# several lists them (names where the name fitted, addresses where the
# address did).  fish's own looser matching only ever sees these.
#
# The candidates come from a file and from command output that this
# script does not control.  One awk program, the same in the bash, zsh
# and fish completions, reads them in one pass, keeps only words of the
# expected shape and matches them with what is typed as plain bytes
# (LC_ALL=C: the same names whatever the locale).  The ethers file is
# read only if it is a regular file, so a FIFO cannot block a Tab.
# $_tambrisk_wol_ethers may name another ethers file.

# The shared program: TAMBRISK_WOL_ARG (1, 2 or 3), TAMBRISK_WOL_TYPED and
# TAMBRISK_WOL_ETHERS in, the output of `ip -4 -o addr show` on standard
# input for argument 2 (the neighbours it reads from /proc/net/arp, so
# the first argument costs one process), and out a first line "one",
# "several" or "keep" followed by "word<TAB>label" lines:
#   one      the word replaces what was typed;
#   several  the words all start with what was typed;
#   keep     one name typed stands for several addresses: the words are
#            the addresses, and what was typed stays as it is.
# It holds no backslash and no single quote, so all three shells carry
# it as it is.
set -g __tambrisk_wol_program '
function hexpair(s) { return s ~ ("^" hex hex "?$") }
# An ethers address with one or two digits per group, colons or
# hyphens between, widened to two digits a group.
function widened(mac,   out, group, c, i) {
    out = ""; group = ""
    for (i = 1; i <= length(mac) + 1; i++) {
        c = substr(mac, i, 1)
        if (c == "" || c == ":" || c == "-") {
            if (!hexpair(group)) return ""
            if (length(group) == 1) group = "0" group
            out = out group c; group = ""
        } else group = group c
    }
    return out
}
function offer(value, name, note,   by_value, by_name) {
    by_value = index(value, typed) == 1
    by_name = typed != "" && name != "" && index(name, typed) == 1
    if (!(by_value || by_name) || (value in taken)) return
    taken[value] = 1
    n++; val[n] = value; nam[n] = name; lab[n] = name != "" ? name : note
    key[n] = by_value ? value : name
    if (name == typed && typed != "") exact = 1
}
BEGIN {
    tab = sprintf("%c", 9); cr = sprintf("%c", 13)
    hex = "[0-9A-Fa-f]"; mac = "^" hex hex; ethers_mac = mac
    for (i = 0; i < 5; i++) { mac = mac ":" hex hex; ethers_mac = ethers_mac "[:-]" hex hex }
    mac = mac "$"; ethers_mac = ethers_mac "$"
    ifname = "^[A-Za-z0-9._@-]+$"; ipv4 = "^[0-9]+[.][0-9]+[.][0-9]+[.][0-9]+$"
    typed = ENVIRON["TAMBRISK_WOL_TYPED"]; arg = ENVIRON["TAMBRISK_WOL_ARG"]
    file = ENVIRON["TAMBRISK_WOL_ETHERS"]
    # getline would take "-" for standard input.
    if (file != "" && substr(file, 1, 1) != "/") file = "./" file
    if (arg == 1 && file != "") {
        while ((getline line < file) > 0) {
            if (substr(line, length(line)) == cr) line = substr(line, 1, length(line) - 1)
            if ((i = index(line, "#")) > 0) line = substr(line, 1, i - 1)
            if (split(line, f) < 2 || f[2] !~ /^[A-Za-z0-9][A-Za-z0-9._-]*$/) continue
            if (length(f[1]) == 17 && f[1] ~ ethers_mac) offer(f[1], f[2], "")
            else if (f[1] ~ /^[0-9A-Fa-f:-]+$/ && split(f[1], g, /[:-]/) == 6 && (m = widened(f[1])) != "")
                offer(m, f[2], "")
        }
        close(file)
    }
    # The IPv4 neighbours the kernel holds with a complete (flag 0x2) address:
    # ADDRESS TYPE FLAGS MAC MASK NAME.
    if (arg == 1) {
        while ((getline line < "/proc/net/arp") > 0)
            if (split(line, f) == 6 && f[3] ~ /^0x[0-9A-Fa-f]*[2367ABEFabef]$/ && f[4] ~ mac &&
                f[4] != "00:00:00:00:00:00" && f[1] ~ ipv4 && f[6] ~ ifname)
                offer(f[4], "", f[1] " on " f[6])
        close("/proc/net/arp")
    }
    if (arg == 3) { offer("9", "", "discard port"); offer("7", "", "echo port") }
}
# ip -4 -o addr show: INDEX: NAME inet ADDRESS [peer ADDRESS] brd BROADCAST scope ...
arg == 2 && $3 == "inet" && $2 ~ ifname {
    for (i = 5; i < NF && $i != "scope"; i++)
        if ($i == "brd") {
            if ($(i + 1) ~ ipv4) offer($(i + 1), $2, "")
            break
        }
}
END {
    if (arg == 2) offer("255.255.255.255", "", "local segment")
    # A name typed in full stands for that name alone.
    m = 0
    for (i = 1; i <= n; i++)
        if (!exact || nam[i] == typed) { m++; val[m] = val[i]; nam[m] = nam[i]; lab[m] = lab[i]; key[m] = key[i] }
    if (m == 1) { print "one"; print val[1] tab lab[1]; exit }
    # Several: each offered by what fitted, a name once with all its
    # addresses as its label; one name with several addresses is kept.
    keys = 0
    for (i = 1; i <= m; i++) {
        if (!(key[i] in label)) { keys++; order[keys] = key[i]; label[key[i]] = key[i] == val[i] ? lab[i] : val[i] }
        else label[key[i]] = label[key[i]] ", " val[i]
    }
    if (keys > 1) { print "several"; for (i = 1; i <= keys; i++) print order[i] tab label[order[i]]; exit }
    if (m > 1) { print "keep"; for (i = 1; i <= m; i++) print val[i] tab lab[i] }
}
'

function __tambrisk_wol_candidates
    set -l arg (math (count (commandline -opc)))
    test $arg -ge 1 -a $arg -le 3; or return
    set -l ethers /etc/ethers
    set -q _tambrisk_wol_ethers; and set ethers $_tambrisk_wol_ethers
    test -f "$ethers" -a -r "$ethers"; or set ethers ''
    set -lx TAMBRISK_WOL_ARG $arg
    set -lx TAMBRISK_WOL_TYPED (commandline -ct)
    set -lx TAMBRISK_WOL_ETHERS $ethers
    set -l out
    if test $arg -eq 2; and command -q ip
        set out (command ip -4 -o addr show 2>/dev/null | LC_ALL=C awk $__tambrisk_wol_program 2>/dev/null)
    else
        set out (LC_ALL=C awk $__tambrisk_wol_program </dev/null 2>/dev/null)
    end
    # The first line says how the words stand to what was typed; fish
    # matches them itself.
    set -q out[2]; and printf '%s\n' $out[2..-1]
end

complete -c tambrisk-wol -f
complete -c tambrisk-wol -k -a '(__tambrisk_wol_candidates)'
