#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A sleeping machine's registration as an independent encoder builds it
# (dnspython: UpdateMessage, GenericOption for the Update Lease (2) and
# Owner (4) options, TSIG hmac-sha256), sent to the relay over UDP with
# a TTL of 255 from the address given; prints the answer's rcode, the
# lease it grants and whether its signature is the key's:
#   register_update.py SOURCE RELAY KIND [key=FILE] [seq=N] [lease=N] [card=MAC]
#                      [name=NAME] [address=A] [aaaa=A] [ttl=N] [dump=FILE]
# KIND: good, owner-LENGTH (an Owner option of LENGTH octets), end (its
# records deleted), many (1,000 records), loop (a name that points at
# itself), othersig (signed, then an octet of the records changed),
# unsigned (no TSIG even where key= is given), query (a legacy resolver's
# query for the name, to the port: not an update).
import socket
import struct
import sys

import dns.edns
import dns.message
import dns.name
import dns.rcode
import dns.tsig
import dns.tsigkeyring
import dns.update

source, relay, kind = sys.argv[1], sys.argv[2], sys.argv[3]
args = dict(a.split("=", 1) for a in sys.argv[4:])
seq = int(args.get("seq", "1"))
lease = int(args.get("lease", "7200"))
card = bytes.fromhex(args.get("card", "02:00:00:00:00:20").replace(":", ""))
name = args.get("name", "nas")
address = args.get("address", source)
keyring = None
if "key" in args:
    with open(args["key"], "rb") as f:
        keyring = {dns.name.from_text("tambrisk-wol-register."): dns.tsig.Key("tambrisk-wol-register.", f.read(),
                                                                              dns.tsig.HMAC_SHA256)}

u = dns.update.UpdateMessage("local.")
host = f"{name}.local."
if kind == "end":
    u.delete(host)
else:
    u.add(host, 120, "A", address)
    if "aaaa" in args:
        u.add(host, 120, "AAAA", args["aaaa"])
    u.add("_ssh._tcp.local.", 4500, "PTR", f"{name}._ssh._tcp.local.")
    u.add(f"{name}._ssh._tcp.local.", 120, "SRV", f"0 0 22 {host}")
    u.add(f"{name}._ssh._tcp.local.", 4500, "TXT", '"path=/"')
    u.add(f"_tcp.{host}", 120, "SRV", f"0 0 8080 {host}")
    rev = ".".join(reversed(address.split("."))) + ".in-addr.arpa."
    u.add(rev, 120, "PTR", host)
if kind == "many":
    for i in range(1000):
        u.add(f"r{i}.local.", 120, "A", "192.0.2.250")
owner = bytes([0, seq]) + card
if kind.startswith("owner-"):
    length = int(kind[6:])
    owner = (owner + card + bytes(20))[:length]
u.use_edns(0, 0, 1440, options=[dns.edns.GenericOption(2, struct.pack("!I", lease)),
                                 dns.edns.GenericOption(4, owner)])
if keyring is not None and kind != "unsigned":
    u.use_tsig(keyring, keyname="tambrisk-wol-register.", algorithm=dns.tsig.HMAC_SHA256)
wire = bytearray(u.to_wire(max_size=65535))
if kind == "query":
    wire = bytearray(dns.message.make_query(host, "A").to_wire())
if kind == "othersig":
    wire[36] ^= 0x01  # (the first record's TTL: the MAC no longer covers these octets)
if kind == "loop":
    # The first update record's name replaced by a pointer to itself.
    at = 12 + len(dns.name.from_text("local.").to_wire()) + 4
    end = at
    while wire[end] != 0 and wire[end] & 0xC0 != 0xC0:
        end += 1 + wire[end]
    end += 1 if wire[end] == 0 else 2
    wire[at:end] = struct.pack("!H", 0xC000 | at)

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((source, 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, int(args.get("ttl", "255")))
s.settimeout(2)
s.sendto(bytes(wire), (relay, 5353))
try:
    answer, _ = s.recvfrom(65535)
except socket.timeout:
    print("no answer")
    sys.exit(0)
if "dump" in args:
    with open(args["dump"], "w") as f:
        f.write(bytes(wire).hex() + "\n" + answer.hex() + "\n")
rcode = dns.rcode.to_text(answer[3] & 0x0F)
granted = "-"
verified = "unsigned"
try:
    m = dns.message.from_wire(answer, keyring=keyring, request_mac=u.mac if keyring else b"")
    for o in m.options:
        if o.otype == 2:
            granted = str(struct.unpack("!I", o.to_wire()[:4])[0])
    if m.had_tsig:
        verified = "verified"
except Exception as e:  # (an answer unsigned where the key's is wanted, or its TSIG error)
    verified = type(e).__name__
print(rcode, granted, verified)
