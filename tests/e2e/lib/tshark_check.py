#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the listener's reading of a capture file against Wireshark's
Wake-on-LAN dissector, case by case (frames.py numbers each frame by its
source address and source port).

  tshark_check.py LISTENER FILE

On every case the dissector recognises, the listener must report the same
target and password; where frames.py says the dissector differs, they
must differ (else that note is stale).  Prints one line per case and
exits non-zero on any disagreement.
"""
import ipaddress
import json
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import frames  # noqa: E402

CASE_NAMES = list(frames.CASES)


def case_of_port(port):
    n = int(port) - 40000
    return n if 1 <= n <= len(CASE_NAMES) else None


def case_of_mac(text):
    n = int(text.split(":")[-1], 16)
    return n if text.startswith("02:00:00:00:00:") and 1 <= n <= len(CASE_NAMES) else None


def case_of_other(report):
    """The case whose expected lines hold this `other` report: such a
    report names the IP ends where there are any, not the numbered
    source address."""
    line = "%s other %s -> %s" % (report["mac"], report["from"], report["to"])
    for n, (_, lines) in enumerate(frames.CASES.values(), 1):
        if line in lines:
            return n
    return None


def password_hex(text):
    if re.fullmatch(r"\d+\.\d+\.\d+\.\d+", text):
        return ":".join("%02x" % b for b in ipaddress.IPv4Address(text).packed)
    return text.lower()


def dissector_view(path):
    """case number -> [(target, password)] for every frame it recognises."""
    out = subprocess.run(["tshark", "-r", path, "-Y", "wol", "-V"], check=True,
                         capture_output=True, text=True).stdout
    view = {}
    for block in re.split(r"\n(?=Frame \d+:)", out):
        targets = re.findall(r"^Wake On LAN, MAC: [^(]*\(([0-9a-f:]{17})\)", block, re.M)
        if not targets:
            continue
        port = re.search(r"^\s+Source Port: (\d+)", block, re.M)
        source = re.search(r"^\s+Source(?: MAC)?: [^(]*\((02:00:00:00:00:[0-9a-f]{2})\)", block, re.M)
        case = case_of_port(port.group(1)) if port else None
        if case is None and source:
            case = case_of_mac(source.group(1))
        password = re.search(r"^\s+Password: (\S+)", block, re.M)
        view.setdefault(case, []).append((targets[0], password_hex(password.group(1)) if password else None))
    return view


def listener_view(listener, path):
    out = subprocess.run([listener, "-r", path, "--json"], capture_output=True, text=True)
    if out.returncode not in (0, 1):
        sys.exit("listener failed on %s: %s" % (path, out.stderr))
    view = {}
    for line in out.stdout.splitlines():
        r = json.loads(line)
        origin = r["from"] or ""
        m = re.search(r":(\d+)$", origin)
        if m and r["carrier"] in ("udp4", "udp6"):
            case = case_of_port(m.group(1))
        elif r["carrier"] == "other" and not origin.startswith("02:"):
            case = case_of_other(r)
        else:
            case = case_of_mac(origin)
        view.setdefault(case, []).append((r["mac"], r.get("password")))
    return view


def main():
    listener, path = sys.argv[1], sys.argv[2]
    dissector, ours = dissector_view(path), listener_view(listener, path)
    if None in ours or None in dissector:
        print("FAIL: a report that names no case: %s / %s" % (ours.get(None), dissector.get(None)))
        return 1
    failed = 0
    seen = set(ours) | set(dissector)
    for n, name in enumerate(CASE_NAMES, 1):
        if n not in seen:
            continue
        a, b = sorted(dissector.get(n, [])), sorted(ours.get(n, []))
        why = frames.DISSECTOR_DIFFERS.get(name)
        if why is None and a == b:
            print("  same      %-30s %s" % (name, b))
        elif why is not None and a != b:
            print("  differs   %-30s dissector %s, listener %s: %s" % (name, a, b, why))
        else:
            failed += 1
            print("FAIL       %-30s dissector %s, listener %s%s" % (name, a, b, " (noted: %s)" % why if why else ""))
    recognised = sum(1 for n in dissector if n is not None)
    if recognised == 0:
        print("FAIL: the dissector recognised nothing in %s" % path)
        failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
