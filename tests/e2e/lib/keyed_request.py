#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A keyed wake-up request, built as the relay's manual page describes it
# and with Python's own hmac and hashlib, apart from the relay's code:
#   keyed_request.py KEY-FILE MAC [PASSWORD-HEX [TIME [NONCE-HEX]]]
# prints the UDP payload in hex.  TIME defaults to now, the nonce to 16
# random octets.
import hashlib
import hmac
import os
import struct
import sys
import time


def main():
    key = open(sys.argv[1], "rb").read()
    target = bytes.fromhex(sys.argv[2].replace(":", ""))
    password = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else b""
    when = int(sys.argv[4]) if len(sys.argv) > 4 else int(time.time())
    nonce = bytes.fromhex(sys.argv[5]) if len(sys.argv) > 5 else os.urandom(16)
    signed = (b"\xff" * 6 + target * 16 + password + b"\x01" + hashlib.sha256(key).digest()[:8]
              + struct.pack(">Q", when) + nonce)
    print((signed + hmac.new(key, signed, hashlib.sha256).digest()[:16]).hex())


main()
