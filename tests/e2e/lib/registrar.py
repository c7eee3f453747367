#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A registration-taking fixture for tests/sleep_test.sh, built on
# dnspython apart from the toolkit's own DNS code: it reads each DNS
# Update that reaches ADDRESS:PORT, writes what it found as one JSON
# line to LOG (its records, the Owner and Update Lease options, its
# source, whether its signature held, its arrival on this fixture's
# monotonic clock), and answers as MODE says.
#   registrar.py ADDRESS PORT LOG MODE [KEYFILE]
# MODE: noerror (the lease granted), refused, silent (answers nothing).
# KEYFILE: the relay's register-key file: an update signed with another
# key is answered NOTAUTH.
import json
import socket
import sys
import time

import dns.edns
import dns.flags
import dns.message
import dns.name
import dns.opcode
import dns.rcode
import dns.rdata
import dns.rdataclass
import dns.rdatatype
import dns.tsig
import dns.tsigkeyring

KEY_NAME = "tambrisk-wol-register."


def records(section):
    # A record of this host's alone has the top bit of its class set
    # (multicast DNS's cache flush): dnspython then keeps its data raw,
    # read here as class IN's.
    out = []
    for rrset in section:
        for rd in rrset:
            data = rd.to_text()
            if rrset.rdclass & 0x7FFF == dns.rdataclass.IN and rrset.rdclass != dns.rdataclass.IN:
                raw = rd.to_digestable() if not isinstance(rd, dns.rdata.GenericRdata) else rd.data
                data = dns.rdata.from_wire(dns.rdataclass.IN, rrset.rdtype, raw, 0, len(raw)).to_text()
            out.append({"name": rrset.name.to_text(), "type": dns.rdatatype.to_text(rrset.rdtype),
                        "class": rrset.rdclass, "ttl": rrset.ttl, "data": data})
    return out


def main():
    address, port, log, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    keyring = None
    if len(sys.argv) > 5:
        with open(sys.argv[5], "rb") as f:
            keyring = {dns.name.from_text(KEY_NAME): dns.tsig.Key(KEY_NAME, f.read(), "hmac-sha256")}
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, socket.SOCK_DGRAM)
    # (IP_RECVTTL, 12 on Linux, is not among Python's names.)
    s.setsockopt(socket.IPPROTO_IP if family == socket.AF_INET else socket.IPPROTO_IPV6,
                 12 if family == socket.AF_INET else socket.IPV6_RECVHOPLIMIT, 1)
    s.bind((address, port))
    with open(log + ".ready", "w"):
        pass
    while True:
        wire, ancillary, _, source = s.recvmsg(65535, 256)
        got = {"at": time.monotonic(), "source": source[0], "octets": len(wire)}
        for level, kind, data in ancillary:
            got["ttl"] = int.from_bytes(data[:4], sys.byteorder)
        try:
            m = dns.message.from_wire(wire, keyring=keyring)
        except (dns.tsig.BadSignature, dns.tsig.BadTime, dns.tsig.BadAlgorithm, dns.message.UnknownTSIGKey,
                dns.tsig.PeerError) as e:
            # Answered NOTAUTH, unsigned, as a relay answers a key it
            # does not know or a signature that does not hold.
            got["tsig"] = type(e).__name__
            with open(log, "a") as f:
                f.write(json.dumps(got) + "\n")
            r = dns.message.Message(id=int.from_bytes(wire[:2], "big"))
            r.flags = dns.flags.QR
            r.set_opcode(dns.opcode.UPDATE)
            r.set_rcode(dns.rcode.NOTAUTH)
            s.sendto(r.to_wire(), source)
            continue
        except Exception as e:  # a fixture's record of what it could not read
            got["error"] = repr(e)
            with open(log, "a") as f:
                f.write(json.dumps(got) + "\n")
            continue
        got.update({"id": m.id, "opcode": m.opcode(), "signed": m.had_tsig, "verified": bool(keyring) and m.had_tsig,
                    "zone": [r.name.to_text() for r in m.sections[0]],
                    "update": records(m.sections[2]),
                    "options": {str(o.otype): o.to_wire().hex() if hasattr(o, "to_wire") else "" for o in m.options},
                    "payload": m.payload})
        with open(log, "a") as f:
            f.write(json.dumps(got) + "\n")
        if mode == "silent":
            continue
        answer = dns.message.make_response(m)
        answer.set_rcode(dns.rcode.NOERROR if mode == "noerror" else dns.rcode.REFUSED)
        s.sendto(answer.to_wire(), source)


main()
