#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A hostile host's frames: one UDP datagram over IPv4 or IPv6, any
# source written in, put on an interface as a raw Ethernet frame, with
# correct checksums (a receiver's stack must not drop it for those).
#   forge.py IF DST-MAC SRC DST SPORT DPORT PAYLOAD-HEX
# Sends only in a network namespace that a test made (the check is
# tests/e2e/lib/frames.py's): never on the machine's own interfaces.
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frames import checksum, maybe_machines_netns  # noqa: E402


def main():
    if maybe_machines_netns():
        sys.exit("forge.py: sends only in a network namespace that a test made (see tests/e2e/lib/peer.sh)")
    ifname, dmac, src, dst, sport, dport, payload = sys.argv[1:8]
    payload = bytes.fromhex(payload)
    sport, dport = int(sport), int(dport)
    length = 8 + len(payload)
    if ":" in src:
        s6, d6 = socket.inet_pton(socket.AF_INET6, src), socket.inet_pton(socket.AF_INET6, dst)
        pseudo = s6 + d6 + struct.pack("!IxxxB", length, 17)
        udp = struct.pack("!HHHH", sport, dport, length, 0) + payload
        c = checksum(pseudo + udp) or 0xFFFF
        udp = udp[:6] + struct.pack("!H", c) + udp[8:]
        packet = struct.pack("!IHBB", 6 << 28, length, 17, 64) + s6 + d6 + udp
        ethertype = 0x86DD
    else:
        s4, d4 = socket.inet_aton(src), socket.inet_aton(dst)
        pseudo = s4 + d4 + struct.pack("!BBH", 0, 17, length)
        udp = struct.pack("!HHHH", sport, dport, length, 0) + payload
        c = checksum(pseudo + udp) or 0xFFFF
        udp = udp[:6] + struct.pack("!H", c) + udp[8:]
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + length, 1, 0, 64, 17, 0, s4, d4)
        header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
        packet = header + udp
        ethertype = 0x0800
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((ifname, 0))
    own = s.getsockname()[4]
    s.send(bytes.fromhex(dmac.replace(":", "")) + own + struct.pack("!H", ethertype) + packet)


main()
