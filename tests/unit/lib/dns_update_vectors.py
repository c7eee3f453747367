#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes tests/unit/lib/dns_update_vectors.hpp: DNS Update messages as
# an independent encoder (python3-dnspython) builds them, for the wire
# unit's rows and the update fuzzer's seeds.  The time is fixed, so that
# the signatures are the same on every run:
#   python3 tests/unit/lib/dns_update_vectors.py >tests/unit/lib/dns_update_vectors.hpp
import sys

import dns.edns
import dns.message
import dns.name
import dns.opcode
import dns.rcode
import dns.rdata
import dns.rdataclass
import dns.rdatatype
import dns.renderer
import dns.tsig
import dns.tsigkeyring
import dns.update

TIME = 1800000000  # what every signature says (the rows check at this time)
KEY_NAME = "sleep-key."
SECRET = bytes(range(1, 33))  # 32 octets, as --new-key writes
KEYRING = {dns.name.from_text(KEY_NAME): dns.tsig.Key(KEY_NAME, SECRET, dns.tsig.HMAC_SHA256)}
PRIMARY = bytes.fromhex("020000000014")
WAKE = bytes.fromhex("020000000015")


class FixedTime:
    @staticmethod
    def time():
        return TIME


dns.renderer.time = FixedTime
dns.message.time = FixedTime


def lease(seconds, key_lease=None):
    data = seconds.to_bytes(4, "big") + (b"" if key_lease is None else key_lease.to_bytes(4, "big"))
    return dns.edns.GenericOption(2, data)


def owner(data):
    return dns.edns.GenericOption(4, data)


def registration(options, tsig=True, id=0x1234):
    u = dns.update.UpdateMessage("local.", id=id)
    u.delete("old.local.")  # every RRset of a name (class ANY, type ANY)
    u.add("nas.local.", 120, "A", "192.0.2.20")
    u.add("nas.local.", 120, "AAAA", "2001:db8::20")
    u.add("nas.local.", 120, "HINFO", '"x86" "linux"')  # (of a type not kept: counted)
    u.add("_ssh._tcp.local.", 4500, "PTR", r"Home\032NAS._ssh._tcp.local.")
    u.add(r"Home\032NAS._ssh._tcp.local.", 120, "SRV", "0 0 22 nas.local.")
    u.add(r"Home\032NAS._ssh._tcp.local.", 4500, "TXT", '"path=/" ""')
    u.add("20.2.0.192.in-addr.arpa.", 120, "PTR", "nas.local.")
    u.delete("nas.local.", "AAAA", "2001:db8::99")  # one record (class NONE)
    u.use_edns(0, 0, 1440, options=options)
    if tsig:
        u.use_tsig(KEYRING, KEY_NAME, fudge=300, algorithm=dns.tsig.HMAC_SHA256)
    return u


def small(options):
    u = dns.update.UpdateMessage("local.", id=0x0101)
    u.add("nas.local.", 120, "A", "192.0.2.20")
    u.use_edns(0, 0, 1440, options=options)
    return u


def capital_key():
    # the key's name in capitals as sent: signed over its lower-case form
    u = small([lease(60), owner(bytes([0, 6]) + PRIMARY)])
    u.use_tsig({dns.name.from_text("Sleep-Key."): SECRET}, "Sleep-Key.", fudge=300, algorithm=dns.tsig.HMAC_SHA256)
    return u.to_wire()


def main():
    full_owner = bytes([0, 7]) + PRIMARY + WAKE + bytes.fromhex("c0ffee000102")
    good = registration([lease(7200, 86400), owner(full_owner)])
    good_wire = good.to_wire()
    # the response the relay would send: its lease granted, signed with
    # the request's MAC (make_response carries the key and the MAC over)
    request = dns.message.from_wire(good_wire, keyring=KEYRING)  # (its signature checked)
    response = dns.message.make_response(request)
    response.use_edns(0, 0, 1440, options=[lease(3600)])
    refused = dns.message.make_response(request)
    refused.set_rcode(dns.rcode.REFUSED)
    vectors = {
        "kGoodUpdate": good_wire,
        "kGoodResponse": response.to_wire(),
        "kRefusedResponse": refused.to_wire(),
        "kUnsignedUpdate": registration([lease(7200), owner(bytes([0, 1]) + PRIMARY + WAKE)], tsig=False).to_wire(),
        "kOwnerPrimaryOnly": small([lease(60), owner(bytes([0, 2]) + PRIMARY)]).to_wire(),
        "kOwnerPassword4": small([owner(bytes([0, 3]) + PRIMARY + WAKE + b"\x01\x02\x03\x04")]).to_wire(),
        "kLeaseZero": small([lease(0), owner(bytes([0, 4]) + PRIMARY)]).to_wire(),
        "kLeaseMax": small([lease(0xFFFFFFFF), owner(bytes([0, 5]) + PRIMARY)]).to_wire(),
        "kLeaseSix": small([dns.edns.GenericOption(2, b"\0\0\x1c\x20\0\0")]).to_wire(),
        "kCapitalKeyUpdate": capital_key(),
    }
    bad_owners = [n for n in range(0, 26) if n not in (8, 14, 18, 20)]
    print("// SPDX-License-Identifier: MIT")
    print(f"// Made by tests/unit/lib/dns_update_vectors.py with python3-dnspython {dns.version.version}; do not edit.")
    print(f"// Signed with the key {KEY_NAME} (secret: octets 1 to 32) at {TIME}, fudge 300.")
    print("#ifndef TAMBRISK_WOL_TESTS_DNS_UPDATE_VECTORS_HPP")
    print("#define TAMBRISK_WOL_TESTS_DNS_UPDATE_VECTORS_HPP")
    print()
    print("#include <cstddef>")
    print("#include <cstdint>")
    print()
    print(f"inline constexpr std::uint64_t kVectorTime = {TIME};")
    for name, wire in vectors.items():
        print(f'inline constexpr const char {name}[] =')
        h = wire.hex()
        for k in range(0, len(h), 96):
            print(f'    "{h[k:k + 96]}"')
        print("    ;")
    print("// An update whose Owner option has each wrong length, 0 to 25 octets.")
    print("struct owner_length_vector {")
    print("  std::size_t length;")
    print("  const char* hex;")
    print("};")
    print("inline constexpr owner_length_vector kBadOwners[] = {")
    for n in bad_owners:
        wire = small([owner(bytes(n))]).to_wire()
        print(f'    {{{n}, "{wire.hex()}"}},')
    print("};")
    print()
    print("#endif  // TAMBRISK_WOL_TESTS_DNS_UPDATE_VECTORS_HPP")


import dns.version  # noqa: E402

main()
