#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A farm of sleeping machines on one link, for the waker's tests and
# benchmark: one process, one packet socket, N machines with hardware
# addresses 02:00:00:01:HH:LL and IPv4 addresses BASE+i.  Asleep, a
# machine sends and answers nothing; DELAY seconds after the first
# wake-up for its address reaches the link it is awake: it announces
# itself (a gratuitous ARP, unless --silent) and answers ARP requests
# and ICMP echo requests for its address.
#
#   farm.py IF COUNT BASE DELAY LOG [--silent] [--seconds S]
#
# LOG gets one JSON object a line: the wall-clock time of each
# machine's first wake-up seen, each wake-up's count, and when it woke.
# Sends only in a network namespace that a test made.
import json
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frames import checksum, maybe_machines_netns  # noqa: E402

ETH_P_ALL = 0x0003


def mac_of(i):
    return bytes([0x02, 0, 0, 1, i >> 8 & 0xFF, i & 0xFF])


def main():
    if maybe_machines_netns():
        sys.exit("farm.py: sends only in a network namespace that a test made (see tests/e2e/lib/peer.sh)")
    ifname, count, base, delay, log = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5]
    silent = "--silent" in sys.argv
    seconds = float(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 120
    first = struct.unpack("!I", socket.inet_aton(base))[0]
    address = {socket.inet_aton(socket.inet_ntoa(struct.pack("!I", first + i))): i for i in range(count)}
    by_mac = {mac_of(i): i for i in range(count)}
    ip_of = {i: a for a, i in address.items()}
    woken_at = {}   # machine: the time it wakes (first wake-up + DELAY)
    awake = set()
    wakeups = {}
    out = open(log, "w", buffering=1)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((ifname, 0))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        now = time.monotonic()
        for i, at in list(woken_at.items()):
            if i not in awake and now >= at:
                awake.add(i)
                if not silent:
                    announce = (b"\xff" * 6 + mac_of(i) + b"\x08\x06" + bytes.fromhex("0001080006040001") +
                                mac_of(i) + ip_of[i] + b"\x00" * 6 + ip_of[i])
                    s.send(announce)
                out.write(json.dumps({"event": "awake", "machine": i, "time": time.time()}) + "\n")
        due = [at for i, at in woken_at.items() if i not in awake]
        timeout = max(0.0, min(due) - time.monotonic()) if due else 0.2
        if not select.select([s], [], [], min(timeout, 0.2))[0]:
            continue
        try:
            frame, meta = s.recvfrom(2048)
        except OSError:
            return  # the link is gone: the test is over
        if meta[2] == socket.PACKET_OUTGOING or len(frame) < 14:
            continue
        kind = frame[12:14]
        if kind == b"\x08\x06" and len(frame) >= 42:
            # An ARP request for an awake machine's address: its reply.
            if frame[20:22] == b"\x00\x01" and address.get(frame[38:42]) in awake:
                i = address[frame[38:42]]
                reply = (frame[22:28] + mac_of(i) + b"\x08\x06" + bytes.fromhex("0001080006040002") + mac_of(i) +
                         frame[38:42] + frame[22:32])
                s.send(reply)
            continue
        if kind != b"\x08\x00" or len(frame) < 34 or frame[14] >> 4 != 4:
            continue
        ihl = (frame[14] & 0x0F) * 4
        total = struct.unpack("!H", frame[16:18])[0]
        ip = frame[14:14 + min(total, len(frame) - 14)]
        if ihl < 20 or len(ip) < ihl + 8:
            continue
        proto, source, dest = ip[9], ip[12:16], ip[16:20]
        if proto == 1 and ip[ihl] == 8 and address.get(dest) in awake:
            # An echo request: its reply, from the machine.
            i = address[dest]
            icmp = bytearray(ip[ihl:])
            icmp[0], icmp[2:4] = 0, b"\x00\x00"
            icmp[2:4] = struct.pack("!H", checksum(bytes(icmp)))
            header = bytearray(ip[:20])
            header[0], header[8], header[12:16], header[16:20] = 0x45, 64, dest, source
            header[2:4] = struct.pack("!H", 20 + len(icmp))
            header[10:12] = b"\x00\x00"
            header[10:12] = struct.pack("!H", checksum(bytes(header)))
            s.send(frame[6:12] + mac_of(i) + b"\x08\x00" + bytes(header) + bytes(icmp))
            continue
        if proto == 17:
            # A wake-up: the sync stream and sixteen copies of a farm machine's address.
            payload = ip[ihl + 8:]
            at = payload.find(b"\xff" * 6)
            while at >= 0 and len(payload) >= at + 102:
                mac = payload[at + 6:at + 12]
                if mac in by_mac and payload[at + 6:at + 102] == mac * 16:
                    i = by_mac[mac]
                    wakeups[i] = wakeups.get(i, 0) + 1
                    if i not in woken_at:
                        woken_at[i] = time.monotonic() + delay
                    out.write(json.dumps({"event": "wakeup", "machine": i, "time": time.time(),
                                          "port": struct.unpack("!H", ip[ihl + 2:ihl + 4])[0]}) + "\n")
                    break
                at = payload.find(b"\xff" * 6, at + 1)


if __name__ == "__main__":
    main()
