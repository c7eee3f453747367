# SPDX-License-Identifier: MIT
"""One wake-up in Python, for comparison: the same two sends and line."""
import socket
import sys

text = sys.argv[1]
mac = bytes(int(text[i:i + 2], 16) for i in range(0, 17, 3))
packet = b"\xff" * 6 + mac * 16
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.sendto(packet, ("255.255.255.255", 9))
    try:
        s.sendto(packet, ("255.255.255.255", 7))
    except OSError:
        pass
print(f"sent {text} via 255.255.255.255:9")
