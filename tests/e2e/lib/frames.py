#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Test frames for the listener, each with the report it must give.

  frames.py list                 the case names
  frames.py expect [CASE...]     the reports, one per line, without the
                                 time and interface fields
  frames.py pcap FILE [CASE...]  the frames as a pcap file (Ethernet)
  frames.py send IFNAME [CASE...]  the frames, written into an interface

Addresses come from the documentation ranges only.
"""
import os
import socket
import struct
import time
import sys

# Each case's frame names its case: the last octet of the source
# address and the source port are 1 and 40001 for the first case, and
# so on, so that a report or a dissection says which frame it is about.
SRC = bytes.fromhex("020000000001")
BCAST = b"\xff" * 6
TARGET = bytes.fromhex("aabbccddeeff")
OTHER = bytes.fromhex("0a1b2c3d4e5f")


def mac(b):
    return ":".join("%02x" % x for x in b)


def magic(target, copies=16, ff=6):
    return b"\xff" * ff + target * copies


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ether(dst, ethertype, body, vlan=None):
    tag = struct.pack("!HH", 0x8100, vlan) if vlan is not None else b""
    return dst + SRC + tag + struct.pack("!H", ethertype) + body


def numbered(frame, n):
    """The frame with case number n written into its source address and
    its UDP or TCP source port (checksums are left zero or as they were:
    receivers of these frames are packet sockets and capture tools)."""
    f = bytearray(frame)
    f[11] = n
    at = 12
    while f[at:at + 2] == b"\x81\x00":
        at += 4
    ethertype = f[at:at + 2]
    ip = at + 2
    if ethertype == b"\x08\x00":
        transport = ip + (f[ip] & 0x0F) * 4
    elif ethertype == b"\x86\xdd":
        transport = ip + 40
    else:
        return bytes(f)
    f[transport:transport + 2] = struct.pack("!H", 40000 + n)
    return bytes(f)


def ipv4(src, dst, proto, payload):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, proto, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + payload


def udp(sport, dport, payload):
    return struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


def udp4(src, dst, sport, dport, payload, vlan=None, dmac=BCAST):
    return ether(dmac, 0x0800, ipv4(src, dst, 17, udp(sport, dport, payload)), vlan)


def udp6(src, dst, sport, dport, payload):
    datagram = udp(sport, dport, payload)
    header = struct.pack("!IHBB16s16s", 6 << 28, len(datagram), 17, 64,
                         socket.inet_pton(socket.AF_INET6, src),
                         socket.inet_pton(socket.AF_INET6, dst))
    return ether(bytes.fromhex("333300000001"), 0x86DD, header + datagram)


def tcp4(src, dst, payload):
    segment = struct.pack("!HHIIBBHHH", 40000, 80, 1, 0, 5 << 4, 0x18, 1024, 0, 0) + payload
    return ether(OTHER, 0x0800, ipv4(src, dst, 6, segment))


U4 = "aa:bb:cc:dd:ee:ff udp4 192.0.2.1:{port} -> "
E = "ethernet {src} -> " + mac(BCAST)

# name: (frame, [expected reports])
CASES = {
    "udp4_port9": (udp4("192.0.2.1", "192.0.2.255", 40000, 9, magic(TARGET)),
                   [U4 + "192.0.2.255:9"]),
    "udp4_unicast_any_port": (udp4("192.0.2.1", "192.0.2.2", 40000, 31337, magic(TARGET),
                                   dmac=OTHER), [U4 + "192.0.2.2:31337"]),
    "udp4_limited_broadcast": (udp4("192.0.2.1", "255.255.255.255", 40000, 7, magic(TARGET)),
                               [U4 + "255.255.255.255:7"]),
    "udp6": (udp6("2001:db8::1", "ff02::1", 40000, 9, magic(TARGET)),
             ["aa:bb:cc:dd:ee:ff udp6 [2001:db8::1]:{port} -> [ff02::1]:9"]),
    "ethertype_0842": (ether(BCAST, 0x0842, magic(TARGET)), ["aa:bb:cc:dd:ee:ff " + E]),
    "vlan_udp4": (udp4("192.0.2.1", "192.0.2.255", 40000, 9, magic(TARGET), vlan=5),
                  [U4 + "192.0.2.255:9 vlan 5"]),
    "vlan_0842": (ether(BCAST, 0x0842, magic(OTHER), vlan=4094),
                  ["0a:1b:2c:3d:4e:5f " + E + " vlan 4094"]),
    "password4_udp4": (udp4("192.0.2.1", "192.0.2.255", 40000, 9, magic(TARGET) + b"\xc0\x00\x02\x09"),
                       [U4 + "192.0.2.255:9 password c0:00:02:09"]),
    "password6_0842": (ether(BCAST, 0x0842, magic(TARGET) + bytes.fromhex("010203040506")),
                       ["aa:bb:cc:dd:ee:ff " + E + " password 01:02:03:04:05:06"]),
    "five_octets_after_no_password": (
        udp4("192.0.2.1", "192.0.2.255", 40000, 9, magic(TARGET) + b"12345"),
        [U4 + "192.0.2.255:9"]),
    "inside_tcp": (tcp4("192.0.2.1", "192.0.2.2", b"GET /" + magic(TARGET)),
                   ["aa:bb:cc:dd:ee:ff other 192.0.2.1 -> 192.0.2.2"]),
    "after_a_prefix_in_udp": (udp4("192.0.2.1", "192.0.2.255", 40000, 9, b"hello" + magic(TARGET)),
                              [U4 + "192.0.2.255:9"]),
    "address_opens_with_ff": (ether(BCAST, 0x0842, magic(bytes.fromhex("ffff00112233"))),
                              ["ff:ff:00:11:22:33 " + E]),
    "broadcast_address_as_target": (ether(BCAST, 0x0842, magic(BCAST)), ["ff:ff:ff:ff:ff:ff " + E]),
    "two_in_one": (ether(BCAST, 0x0842, magic(TARGET) + magic(OTHER)),
                   ["aa:bb:cc:dd:ee:ff " + E, "0a:1b:2c:3d:4e:5f " + E]),
    # Near misses: no card wakes on these.
    "near_five_ff": (udp4("192.0.2.1", "192.0.2.255", 40000, 9, magic(TARGET, ff=5)), []),
    "near_fifteen_copies": (udp4("192.0.2.1", "192.0.2.255", 40000, 9, magic(TARGET, copies=15)), []),
    "near_one_copy_differs": (udp4("192.0.2.1", "192.0.2.255", 40000, 9,
                                   b"\xff" * 6 + TARGET * 9 + OTHER + TARGET * 6), []),
    "near_ends_inside_sixteenth": (ether(BCAST, 0x0842, magic(TARGET)[:-3]), []),
    # A tag's priority bits are not its VLAN; a priority-tagged frame
    # (VLAN 0) is still tagged.
    "vlan_priority_bits": (ether(BCAST, 0x0842, magic(TARGET), vlan=0xA007),
                           ["aa:bb:cc:dd:ee:ff " + E + " vlan 7"]),
    "priority_tagged": (ether(BCAST, 0x0842, magic(TARGET), vlan=0x6000),
                        ["aa:bb:cc:dd:ee:ff " + E + " vlan 0"]),
    # The shortest frame a wake-up fits (the listener's kernel filter
    # must let it pass), and the 60-octet minimum, which it drops.
    "shortest_0842": (ether(BCAST, 0x0842, magic(TARGET)), ["aa:bb:cc:dd:ee:ff " + E]),
    "short_60": (ether(BCAST, 0x0800, bytes(46)), []),
}
CASES = {name: (numbered(f, n), [line.format(src=mac(SRC[:5] + bytes([n])), port=40000 + n)
                                  for line in lines])
         for n, (name, (f, lines)) in enumerate(CASES.items(), 1)}

# Where Wireshark's Wake-on-LAN dissector reports a case differently,
# and why; on every other case it must report what the listener does.
DISSECTOR_DIFFERS = {
    "udp4_limited_broadcast": "port 7 goes to the echo dissector",
    "inside_tcp": "the dissector looks at UDP and type 0x0842 only",
    "after_a_prefix_in_udp": "the dissector looks only at the start of a payload",
    "five_octets_after_no_password":
        "the dissector reads four of five trailing octets as a password; a card takes exactly four or six",
    "two_in_one": "the dissector reports the first wake-up only, with the second's first six octets as its "
                  "password; a card for either address wakes",
}


def pcap(frames):
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1)
    for i, f in enumerate(frames):
        out += struct.pack("<IIII", 1765900800 + i, 123456, len(f), len(f)) + f
    return out


def maybe_machines_netns():
    """Whether this process may be in the machine's own network namespace:
    it must be in another one than process 1 (where that can be read) and
    than the one the test started in (TAMBRISK_OUTER_NETNS, which
    tests/e2e/lib/peer.sh sets before it makes a namespace of its own)."""
    mine = os.readlink("/proc/self/ns/net")
    try:
        if os.readlink("/proc/1/ns/net") == mine:
            return True
    except OSError:
        pass
    return os.environ.get("TAMBRISK_OUTER_NETNS", mine) == mine


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "list":
        print("\n".join(CASES))
        return
    if command == "differs":
        for name, why in DISSECTOR_DIFFERS.items():
            print("%d\t%s\t%s" % (list(CASES).index(name) + 1, name, why))
        return
    if command == "hex":  # LINK [CASE...]: text2pcap input, frames as that link type shows them
        link, names = args[0], args[1:] or CASES
        for name in names:
            f = CASES[name][0]
            if link == "raw":  # UDP over IP: the other cases need link addresses to name them
                if f[12:14] not in (b"\x08\x00", b"\x86\xdd") or not CASES[name][1] \
                        or " udp" not in CASES[name][1][0]:
                    continue
                f = f[14:]
            elif link == "sll":
                f = struct.pack("!HHH8s", 0, 1, 6, f[6:12] + b"\0\0") + f[12:]
            for at in range(0, len(f), 16):
                print("%06x %s" % (at, " ".join("%02x" % b for b in f[at:at + 16])))
            print()
        return
    if command == "expect":
        for name in args or CASES:
            for line in CASES[name][1]:
                print(line)
        return
    if command == "pcap":
        with open(args[0], "wb") as f:
            f.write(pcap([CASES[n][0] for n in (args[1:] or CASES)]))
        return
    if command == "send":
        if maybe_machines_netns():
            sys.exit("frames.py: sends only in a network namespace that a test "
                     "made (see tests/e2e/lib/peer.sh)")
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
        s.bind((args[0], 0))
        for name in args[1:] or CASES:
            s.send(CASES[name][0])
        return
    if command == "bulk":  # IF COUNT: frames of 1000 octets, no wake-up among them
        if maybe_machines_netns():
            sys.exit("frames.py: sends only in a network namespace that a test "
                     "made (see tests/e2e/lib/peer.sh)")
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
        s.bind((args[0], 0))
        filler = ether(BCAST, 0x88B5, bytes(986))
        for _ in range(int(args[1])):
            s.send(filler)
        return
    if command == "tun":  # IF CASE...: the cases' IP packets, as received on tun interface IF
        if maybe_machines_netns():
            sys.exit("frames.py: sends only in a network namespace that a test "
                     "made (see tests/e2e/lib/peer.sh)")
        import fcntl
        fd = os.open("/dev/net/tun", os.O_RDWR)
        tunsetiff, iff_tun, iff_no_pi = 0x400454CA, 0x0001, 0x1000
        fcntl.ioctl(fd, tunsetiff, struct.pack("16sH", args[0].encode(), iff_tun | iff_no_pi))
        time.sleep(0.3)  # the carrier comes up with the open descriptor
        for name in args[1:]:
            os.write(fd, CASES[name][0][14:])
        time.sleep(0.3)
        os.close(fd)
        return
    sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
