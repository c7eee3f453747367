#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# What this toolkit's DNS Update builder writes, read by an independent
# decoder (python3-dnspython): the registration's records, its Update
# Lease and Owner options, its TSIG checked with the key at this time;
# the responses checked over the request's MAC.  A row a line; status 1
# when any fails.
# Usage: tests/unit/lib/dns_update_dnspython.py [EMULATOR...] BUILD-TOOL   (tests/unit/lib/wire_dns_build.cpp)
import subprocess
import sys
import time

import dns.edns
import dns.message
import dns.name
import dns.opcode
import dns.rcode
import dns.rdataclass
import dns.rdatatype
import dns.tsig
import dns.update

KEYRING = {dns.name.from_text("sleep-key."): dns.tsig.Key("sleep-key.", bytes(range(1, 33)), dns.tsig.HMAC_SHA256)}
failed = 0


def check(what, got, want):
    global failed
    if got == want:
        print(f"ok: {what}")
    else:
        print(f"FAIL: {what}: {got!r}, not {want!r}")
        failed = 1


now = int(time.time())
lines = dict(line.split() for line in subprocess.run(sys.argv[1:] + [str(now)], check=True, capture_output=True,
                                                      text=True).stdout.splitlines())
update = dns.message.from_wire(bytes.fromhex(lines["update"]), keyring=KEYRING)
check("an update", (update.opcode(), type(update).__name__), (dns.opcode.UPDATE, "UpdateMessage"))
check("signed with the key, now", (update.had_tsig, str(update.keyname), str(update.keyalgorithm)),
      (True, "sleep-key.", "hmac-sha256."))
check("its zone", [str(r.name) + " " + dns.rdatatype.to_text(r.rdtype) for r in update.zone], ["local. SOA"])
check("its records", sorted(r.to_text() for r in update.update), sorted([
    "old.local. ANY ANY",
    "nas.local. 120 CLASS32769 A \\# 4 c0000214",
    "nas.local. 120 CLASS32769 AAAA \\# 16 20010db8000000000000000000000020",
    "_ssh._tcp.local. 4500 IN PTR Home\\032NAS._ssh._tcp.local.",
    "Home\\032NAS._ssh._tcp.local. 120 CLASS32769 SRV \\# 17 000000000016036e6173056c6f63616c 00",
    "Home\\032NAS._ssh._tcp.local. 4500 CLASS32769 TXT \"path=/\" \"\"",
    "20.2.0.192.in-addr.arpa. 120 IN PTR nas.local.",
]))
check("its OPT", (update.edns, update.payload), (0, 1440))
check("its options", [(o.otype, o.to_wire().hex()) for o in update.options],
      [(2, "00001c2000015180"), (4, "0007020000000014020000000015c0ffee000102")])
for name in ("response", "refused"):
    answer = dns.message.from_wire(bytes.fromhex(lines[name]), keyring=KEYRING, request_mac=update.mac)
    check(f"the {name}: an update's, to its id, signed over the request's MAC",
          (answer.opcode(), answer.id, answer.flags & 0x8000 != 0, answer.had_tsig), (dns.opcode.UPDATE, 0x1234, True, True))
    check(f"the {name}'s code and lease", (dns.rcode.to_text(answer.rcode()), [o.to_wire().hex() for o in answer.options]),
          ("NOERROR", ["00000e10"]) if name == "response" else ("REFUSED", []))
# The same response checked over another request's MAC: dnspython refuses it.
try:
    dns.message.from_wire(bytes.fromhex(lines["response"]), keyring=KEYRING, request_mac=bytes(32))
    check("the response over another request's MAC: refused", "taken", "refused")
except dns.tsig.BadSignature:
    check("the response over another request's MAC: refused", "refused", "refused")
sys.exit(failed)
