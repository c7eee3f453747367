#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A host's raw frames for the stand-in's tests: ARP and TCP connection
# attempts written as a hostile or careless host may write them, put on
# an interface as they are.  Bounded: at most 100,000 frames and 20 s.
#   standin_frames.py arp IF MAC SENDER-IP TARGET-IP[-LAST] [COUNT [VLAN]]
#       ARP requests from MAC (a gratuitous one, a claim, when the two
#       addresses are the same), tagged for VLAN where one is given; with
#       -LAST, for each address from TARGET-IP to its network's LAST in
#       turn (a sweep); MAC "random": each from a card of its own, a new
#       one each (locally administered, unicast), as a flood that rotates
#       its source writes them
#   standin_frames.py reply IF MAC SENDER-IP TO-MAC TO-IP
#       one ARP reply: MAC says SENDER-IP is its own
#   standin_frames.py answer IF MAC IP SECONDS
#       a forger: every ARP request for IP heard in SECONDS (at most 20)
#       gets a reply saying IP is at MAC
#   standin_frames.py tunnel IF SRC-IP DST-IP PORT SECONDS
#       one SYN into tun interface IF (a tunnel's bare IP), then what
#       comes back to SRC-IP within SECONDS (at most 20): a reset's flags,
#       ack and TTL, or "nothing"
#   standin_frames.py syn IF MAC TO-MAC SRC-IP DST-IP PORT [COUNT [KIND]]
#       TCP SYN segments (source ports 40000 on); KIND ack: with ACK set
#       too (an answer, not a connection attempt); fragment: the
#       segment's octets as a later fragment of an IPv4 datagram; long:
#       a frame of 200 octets (data after the header, as Fast Open
#       sends it); timestamp: an IPv4 timestamp option (as ping -T
#       tsonly sends it); source-route: a loose source route through
#       198.51.100.1; bad-option: an option that runs past the header
#   standin_frames.py syn6 IF MAC TO-MAC SRC-IP6 DST-IP6 PORT [KIND]
#       one TCP SYN over IPv6 (source port 40000); KIND destination:
#       behind a destination options header (padding alone); routing:
#       behind a routing header of type 0 with a segment left
#   standin_frames.py advert IF MAC ADDRESS6 [TO-MAC TO-IP6]
#       one unsolicited neighbour advertisement to every node, Override
#       set: MAC says ADDRESS6 is its own; or to one host alone, as a
#       unicast advertisement goes
#   standin_frames.py solicit IF MAC SOURCE6 ADDRESS6[-LAST] [COUNT]
#       neighbour solicitations for ADDRESS6 from SOURCE6 (:: for
#       duplicate address detection) to its solicited-node group; with
#       -LAST (hex), for each address from ADDRESS6 to the one ending in
#       LAST in turn; MAC "random" as for arp
#   standin_frames.py mdns IF MAC SOURCE-IP [COUNT]
#       a busy link's multicast DNS chatter from SOURCE-IP: queries for
#       other hosts' names (host1.local to host50.local, A) and those
#       hosts' announcements (A records at 192.0.2.101 on), in turn, to
#       224.0.0.251:5353
#   standin_frames.py announce IF MAC SOURCE-IP COUNT
#       multicast DNS announcements from MAC and SOURCE-IP, as a forger
#       sends them in a machine's name: the Nth gives evilN.local
#       SOURCE-IP (A) and an SMB service evilN._smb._tcp.local on it
#       (PTR, SRV to port 445, an empty TXT), N from 1 to COUNT
#   standin_frames.py query IF MAC SOURCE-IP PORT NAME [SIZE [qu|tc|tc+IP]]
#       one multicast DNS query for NAME's A record from MAC and
#       SOURCE-IP:PORT (a legacy resolver's id 4660 where PORT is not
#       5353) to 224.0.0.251:5353, hop limit 255, the unicast-response bit
#       set with qu; padded to SIZE octets of message with an additional
#       record, and cut into IPv4 fragments as a host's stack cuts it where
#       IF's MTU is smaller; then each multicast DNS or LLMNR datagram that
#       comes in on IF within a second, sorted: "to MAC IP:PORT from
#       IP:PORT id ID"; with tc the TC bit set (its known answers go on in
#       the next packets), each line then ending with " after S" (the
#       seconds from the query to the datagram, to the hundredth), and
#       with tc+IP such a packet 100 ms after the query: no question, a
#       known answer of NAME's A record at IP with 120 s left
#   standin_frames.py datagram IF MAC SOURCE-IP PORT
#       one UDP datagram from MAC and SOURCE-IP to every host
#       (255.255.255.255, the Ethernet broadcast) at PORT, as most of a
#       busy link's broadcasts go
#   standin_frames.py prefix IF MAC PREFIX SECONDS
#       router advertisements for PREFIX/64 (autonomous: hosts take an
#       address in it, SLAAC), to every node three times a second for
#       SECONDS (at most 20); router lifetime 0 (no default route)
# STANDIN_RATE=N spaces the frames N a second (a steady flood, not a
# burst).  Sends only in a network namespace that a test made (the check
# is tests/e2e/lib/frames.py's).
import fcntl
import errno
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frames import checksum, maybe_machines_netns  # noqa: E402


def mac(text):
    return bytes.fromhex(text.replace(":", ""))


def arp(op, eth_to, eth_from, sender_mac, sender_ip, target_mac, target_ip):
    body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, op) + sender_mac + socket.inet_aton(sender_ip) + \
        target_mac + socket.inet_aton(target_ip)
    return (eth_to + eth_from + b"\x08\x06" + body).ljust(60, b"\0")


def syn(eth_to, eth_from, src, dst, sport, dport, kind=""):
    s4, d4 = socket.inet_aton(src), socket.inet_aton(dst)
    flags = 0x12 if kind == "ack" else 0x02
    tcp = struct.pack("!HHIIBBHHH", sport, dport, 1, 0, 5 << 4, flags, 64240, 0, 0)
    if kind == "long":
        tcp += bytes(200 - 14 - 20 - len(tcp))
    c = checksum(s4 + d4 + struct.pack("!BBH", 0, 6, len(tcp)) + tcp)
    tcp = tcp[:16] + struct.pack("!H", c) + tcp[18:]
    offset = 3 if kind == "fragment" else 0  # in units of eight octets
    options = IP_OPTIONS.get(kind, b"")
    ip = struct.pack("!BBHHHBBH4s4s", 0x45 + len(options) // 4, 0, 20 + len(options) + len(tcp), 1, offset, 64, 6,
                     0, s4, d4) + options
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return (eth_to + eth_from + b"\x08\x00" + ip + tcp).ljust(60, b"\0")


# IPv4 options by a SYN's KIND, each padded to whole words.
IP_OPTIONS = {
    "timestamp": struct.pack("!BBBB", 68, 12, 5, 0) + bytes(8),
    "source-route": struct.pack("!BBB", 131, 7, 4) + socket.inet_aton("198.51.100.1") + b"\0",
    "bad-option": struct.pack("!BBBB", 130, 40, 0, 0),
}


def syn6(eth_to, eth_from, src, dst, sport, dport, chain=()):
    """A TCP SYN over IPv6, behind the extension headers CHAIN (each a
    kind and its octets from the third on), the last naming TCP."""
    s6, d6 = socket.inet_pton(socket.AF_INET6, src), socket.inet_pton(socket.AF_INET6, dst)
    tcp = struct.pack("!HHIIBBHHH", sport, dport, 1, 0, 5 << 4, 0x02, 64240, 0, 0)
    c = checksum(s6 + d6 + struct.pack("!IxxxB", len(tcp), 6) + tcp)
    tcp = tcp[:16] + struct.pack("!H", c) + tcp[18:]
    headers = b""
    for i, (_, rest) in enumerate(chain):
        following = chain[i + 1][0] if i + 1 < len(chain) else 6
        headers += struct.pack("!BB", following, (len(rest) + 2) // 8 - 1) + rest
    first = chain[0][0] if chain else 6
    return eth_to + eth_from + b"\x86\xdd" + struct.pack("!IHBB", 6 << 28, len(headers) + len(tcp), first, 64) + \
        s6 + d6 + headers + tcp


# Extension header chains by a SYN's KIND over IPv6.
CHAINS = {
    "destination": ((60, b"\x01\x04\0\0\0\0"),),
    "routing": ((43, b"\0\x01\0\0\0\0" + socket.inet_pton(socket.AF_INET6, "2001:db8::99")),),
}


def nd(kind, own, source, target, to=None):
    """A neighbour solicitation (135) or advertisement (136) from OWN (an
    advertisement to TO, a card and an address, where given)."""
    src, tgt = socket.inet_pton(socket.AF_INET6, source), socket.inet_pton(socket.AF_INET6, target)
    if kind == 135:
        dst = bytes.fromhex("ff020000000000000000000000000001ff") + tgt[13:]
        option = b"" if source == "::" else b"\x01\x01" + own
        message = struct.pack("!BBHI", 135, 0, 0, 0) + tgt + option
    else:
        dst = socket.inet_pton(socket.AF_INET6, to[1]) if to else bytes.fromhex("ff020000000000000000000000000001")
        message = struct.pack("!BBHBxxx", 136, 0, 0, 0x20) + tgt + b"\x02\x01" + own
    c = checksum(src + dst + struct.pack("!IxxxB", len(message), 58) + message)
    message = message[:2] + struct.pack("!H", c) + message[4:]
    ip = struct.pack("!IHBB", 6 << 28, len(message), 58, 255) + src + dst
    return (mac(to[0]) if to else b"\x33\x33" + dst[12:]) + own + b"\x86\xdd" + ip + message


def router_advert(own, prefix):
    """A router advertisement from fe80::66 for PREFIX/64, autonomous."""
    src, dst = socket.inet_pton(socket.AF_INET6, "fe80::66"), socket.inet_pton(socket.AF_INET6, "ff02::1")
    message = struct.pack("!BBHBBHII", 134, 0, 0, 64, 0, 0, 0, 0) + b"\x01\x01" + own + \
        struct.pack("!BBBBIII", 3, 4, 64, 0xC0, 3600, 3600, 0) + socket.inet_pton(socket.AF_INET6, prefix)
    c = checksum(src + dst + struct.pack("!IxxxB", len(message), 58) + message)
    message = message[:2] + struct.pack("!H", c) + message[4:]
    ip = struct.pack("!IHBB", 6 << 28, len(message), 58, 255) + src + dst
    return b"\x33\x33\x00\x00\x00\x01" + own + b"\x86\xdd" + ip + message


def mdns(own, source, n):
    name = b"".join(bytes([len(x)]) + x for x in (b"host%d" % (n % 50 + 1), b"local")) + b"\0"
    if n % 2 == 0:
        message = struct.pack("!HHHHHH", 0, 0, 1, 0, 0, 0) + name + struct.pack("!HH", 1, 1)
    else:
        message = struct.pack("!HHHHHH", 0, 0x8400, 0, 1, 0, 0) + name + \
            struct.pack("!HHIH", 1, 0x8001, 120, 4) + socket.inet_aton("192.0.2.%d" % (101 + n % 50))
    return udp4_to_group(own, source, message)


def dns_name(text):
    return b"".join(bytes([len(x)]) + x for x in text.encode().split(b".")) + b"\0"


def udp4_to_group(own, source, message):
    udp = struct.pack("!HHHH", 5353, 5353, 8 + len(message), 0) + message
    pseudo = socket.inet_aton(source) + socket.inet_aton("224.0.0.251") + struct.pack("!BBH", 0, 17, len(udp))
    udp = udp[:6] + struct.pack("!H", checksum(pseudo + udp) or 0xFFFF) + udp[8:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 255, 17, 0, socket.inet_aton(source),
                     socket.inet_aton("224.0.0.251"))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\x01\x00\x5e\x00\x00\xfb" + own + b"\x08\x00" + ip + udp


def announcement(own, source, n):
    host, instance, stype = dns_name("evil%d.local" % n), dns_name("evil%d._smb._tcp.local" % n), \
        dns_name("_smb._tcp.local")

    def rr(name, rtype, rclass, data):
        return name + struct.pack("!HHIH", rtype, rclass, 120, len(data)) + data
    records = [rr(host, 1, 0x8001, socket.inet_aton(source)), rr(stype, 12, 1, instance),
               rr(instance, 33, 0x8001, struct.pack("!HHH", 0, 0, 445) + host), rr(instance, 16, 0x8001, b"\0")]
    return udp4_to_group(own, source, struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0) + b"".join(records))


def query(own, source, port, name, size, qu, tc=False, known=None):
    """The query's UDP datagram and addresses (KNOWN: a packet of that
    known answer alone, no question)."""
    if known:
        message = struct.pack("!HHHHHH", 0, 0, 0, 1, 0, 0) + dns_name(name) + struct.pack("!HHIH", 1, 1, 120, 4) + \
            socket.inet_aton(known)
    else:
        message = struct.pack("!HHHHHH", 0 if port == 5353 else 4660, 0x0200 if tc else 0, 1, 0, 0,
                              1 if size else 0) + dns_name(name) + struct.pack("!HH", 1, 0x8001 if qu else 1)
    if size:
        # A TXT record of strings of 255 octets (and one shorter) up to SIZE.
        pad = dns_name("pad.local")
        data_length = max(0, size - len(message) - len(pad) - 10)
        data = b""
        while len(data) < data_length:
            n = min(255, data_length - len(data) - 1)
            data += bytes([max(n, 0)]) + b"p" * max(n, 0)
        message += pad + struct.pack("!HHIH", 16, 1, 120, len(data)) + data
    s4, d4 = socket.inet_aton(source), socket.inet_aton("224.0.0.251")
    udp = struct.pack("!HHHH", port, 5353, 8 + len(message), 0) + message
    udp = udp[:6] + struct.pack("!H", checksum(s4 + d4 + struct.pack("!BBH", 0, 17, len(udp)) + udp) or 0xFFFF) + \
        udp[8:]
    return udp, s4, d4


def fragments(own, udp, s4, d4, mtu):
    """UDP in IPv4 datagrams of at most MTU octets each, from OWN to the group."""
    step = (mtu - 20) // 8 * 8
    out = []
    for at in range(0, len(udp), step):
        piece = udp[at:at + step]
        more = 0x2000 if at + step < len(udp) else 0
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(piece), 7, more | at // 8, 255, 17, 0, s4, d4)
        ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
        out.append(b"\x01\x00\x5e\x00\x00\xfb" + own + b"\x08\x00" + ip + piece)
    return out


SO_TIMESTAMPNS = 35  # (Linux's, which Python does not name)


def heard_answers(r, seconds, start=None):
    """Multicast DNS and LLMNR datagrams over IPv4 coming in on R's
    interface (START: each with the seconds since then)."""
    lines = set()
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0 or not select.select([r], [], [], left)[0]:
            break
        f, ancillary, _, a = r.recvmsg(65535, socket.CMSG_SPACE(16))
        # (When the kernel took it in, not when it is read.)
        stamp = [struct.unpack("@ll", d[:struct.calcsize("@ll")]) for level, kind, d in ancillary
                 if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS]
        at = stamp[0][0] + stamp[0][1] / 1e9 if stamp else time.time()
        if a[2] == socket.PACKET_OUTGOING or len(f) < 42 or f[12:14] != b"\x08\x00" or f[23] != 17:
            continue
        u = 14 + (f[14] & 15) * 4
        if len(f) < u + 10 or struct.unpack("!H", f[u:u + 2])[0] not in (5353, 5355):
            continue
        sport, dport = struct.unpack("!HH", f[u:u + 4])
        line = "to %s %s:%d from %s:%d id %d" % (":".join("%02x" % b for b in f[0:6]), socket.inet_ntoa(f[30:34]),
                                                 dport, socket.inet_ntoa(f[26:30]), sport,
                                                 struct.unpack("!H", f[u + 8:u + 10])[0])
        lines.add(line if start is None else "%s after %.2f" % (line, at - start))
    for line in sorted(lines):
        print(line)


def datagram(own, source, port):
    s4, d4 = socket.inet_aton(source), socket.inet_aton("255.255.255.255")
    udp = struct.pack("!HHHH", 40000, port, 8 + 8, 0) + b"tambrisk"
    udp = udp[:6] + struct.pack("!H", checksum(s4 + d4 + struct.pack("!BBH", 0, 17, len(udp)) + udp) or 0xFFFF) + udp[8:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0, s4, d4)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return (b"\xff" * 6 + own + b"\x08\x00" + ip + udp).ljust(60, b"\0")


def answer(s, own, ip, seconds):
    s.settimeout(0.1)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            f = s.recv(2048)
        except socket.timeout:
            continue
        if len(f) >= 42 and f[12:14] == b"\x08\x06" and f[20:22] == b"\x00\x01" and f[38:42] == ip:
            s.send(arp(2, f[6:12], own, own, socket.inet_ntoa(ip), f[22:28], socket.inet_ntoa(f[28:32])))


def wait_open(fd, src):
    """Until a datagram this host sends to SRC comes out of the tunnel
    FD (at most 5 s)."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    end = time.monotonic() + 5
    while time.monotonic() < end:
        try:
            probe.sendto(b"tunnel open?", (src, 7))
        except OSError:  # (no route yet: the same wait)
            pass
        deadline = time.monotonic() + 0.02
        while (left := deadline - time.monotonic()) > 0 and select.select([fd], [], [], left)[0]:
            p = os.read(fd, 2048)
            if len(p) >= 28 and p[0] == 0x45 and p[9] == 17 and p[28:] == b"tunnel open?":
                probe.close()
                return
    sys.exit("standin_frames.py: nothing sent into the tunnel came out of it within 5 s")


def tunnel(ifname, src, dst, port, seconds):
    """One SYN into tun interface IFNAME as if it came through a tunnel,
    then what comes back for SRC within SECONDS: "RST,ACK ack N ttl T"
    for a reset whose checksums are right, or "nothing"."""
    fd = os.open("/dev/net/tun", os.O_RDWR)
    tunsetiff, iff_tun, iff_no_pi = 0x400454CA, 0x0001, 0x1000
    fcntl.ioctl(fd, tunsetiff, struct.pack("16sH", ifname.encode(), iff_tun | iff_no_pi))
    # Attached, the tunnel has its carrier, but the kernel opens its
    # queue only later (its link watch, a work item that a loaded machine
    # runs late): until then whatever this host sends into the tunnel is
    # dropped, a reset too.  A real tunnel is long up when its first SYN
    # comes; this one is once a datagram sent into it comes out here.
    wait_open(fd, src)
    os.write(fd, syn(b"", b"", src, dst, 40000, port)[2:42])  # (no link header: the IP packet alone)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        p = os.read(fd, 2048)
        if len(p) < 40 or p[0] != 0x45 or p[9] != 6 or p[16:20] != socket.inet_aton(src):
            continue
        tcp = p[20:40]
        pseudo = p[12:20] + struct.pack("!BBH", 0, 6, 20)
        good = checksum(p[:20]) == 0 and checksum(pseudo + tcp) == 0
        flags = {0x14: "RST,ACK"}.get(tcp[13], "flags %#x" % tcp[13])
        print("%s ack %d ttl %d%s" % (flags, struct.unpack("!I", tcp[8:12])[0], p[8], "" if good else " bad checksum"))
        return
    print("nothing")


def main():
    if maybe_machines_netns():
        sys.exit("standin_frames.py: sends only in a network namespace that a test made (see tests/e2e/lib/peer.sh)")
    command, ifname, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    if command == "tunnel":
        tunnel(ifname, args[0], args[1], int(args[2]), min(float(args[3]), 20))
        return
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((ifname, 0))
    if command == "query":
        r = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        r.bind((ifname, 0x0003))
        r.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        # (SIOCGIFMTU: this namespace's interface, which /sys may not show.)
        mtu = struct.unpack("16xI", fcntl.ioctl(s, 0x8921, struct.pack("16sI", ifname.encode(), 0)))[0]
        kind = args[5] if len(args) > 5 else ""
        tc, _, known = kind.partition("+")
        udp, s4, d4 = query(mac(args[0]), args[1], int(args[2]), args[3], int(args[4]) if len(args) > 4 else 0,
                            kind == "qu", tc == "tc")
        start = time.time()  # (the wall clock: the kernel stamps frames by it)
        for f in fragments(mac(args[0]), udp, s4, d4, mtu):
            s.send(f)
        if known:
            time.sleep(0.1)
            for f in fragments(mac(args[0]), *query(mac(args[0]), args[1], int(args[2]), args[3], 0, False,
                                                    known=known), mtu):
                s.send(f)
        heard_answers(r, 1, start if tc == "tc" else None)
        return
    if command == "arp":
        first, _, last = args[2].partition("-")
        base, low = first.rsplit(".", 1)
        count = int(args[3]) if len(args) > 3 else 1
        cards = [bytes([0x02 | (c[0] & 0xFC)]) + c[1:] for c in (os.urandom(6) for _ in range(min(count, 100000)))] \
            if args[0] == "random" else [mac(args[0])]
        frames = [arp(1, b"\xff" * 6, card, card, args[1], b"\0" * 6, "%s.%d" % (base, n))
                  for card in cards for n in range(int(low), int(last or low) + 1)]
        if len(args) > 4:  # an 802.1Q tag after the addresses
            frames = [f[:12] + struct.pack("!HH", 0x8100, int(args[4])) + f[12:] for f in frames]
    elif command == "reply":
        frames = [arp(2, mac(args[2]), mac(args[0]), mac(args[0]), args[1], mac(args[2]), args[3])]
        count = 1
    elif command == "advert":
        frames, count = [nd(136, mac(args[0]), args[1], args[1], (args[2], args[3]) if len(args) > 3 else None)], 1
    elif command == "solicit":
        first, _, last = args[2].partition("-")
        base, low = first.rsplit(":", 1)
        count = int(args[3]) if len(args) > 3 else 1
        cards = [bytes([0x02 | (c[0] & 0xFC)]) + c[1:] for c in (os.urandom(6) for _ in range(min(count, 100000)))] \
            if args[0] == "random" else [mac(args[0])]
        frames = [nd(135, card, args[1], "%s:%x" % (base, n))
                  for card in cards for n in range(int(low, 16), int(last or low, 16) + 1)]
    elif command == "mdns":
        frames = [mdns(mac(args[0]), args[1], n) for n in range(100)]
        count = int(args[2]) if len(args) > 2 else 1
    elif command == "announce":
        count = min(int(args[2]), 100)
        frames = [announcement(mac(args[0]), args[1], n) for n in range(1, count + 1)]
    elif command == "datagram":
        frames, count = [datagram(mac(args[0]), args[1], int(args[2]))], 1
    elif command == "prefix":
        frame, end = router_advert(mac(args[0]), args[1]), time.monotonic() + min(float(args[2]), 20)
        while time.monotonic() < end:
            s.send(frame)
            time.sleep(1 / 3)
        return
    elif command == "answer":
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
        s.bind((ifname, 0x0806))
        answer(s, mac(args[0]), socket.inet_aton(args[1]), min(float(args[2]), 20))
        return
    elif command == "syn":
        count = int(args[5]) if len(args) > 5 else 1
        kind = args[6] if len(args) > 6 else ""
        frames = [syn(mac(args[1]), mac(args[0]), args[2], args[3], 40000 + i % 20000, int(args[4]), kind)
                  for i in range(min(count, 1000))]
    elif command == "syn6":
        frames, count = [syn6(mac(args[1]), mac(args[0]), args[2], args[3], 40000, int(args[4]),
                              CHAINS[args[5]] if len(args) > 5 else ())], 1
    else:
        sys.exit("standin_frames.py: arp, reply, advert, solicit, mdns, announce, query, datagram, syn or syn6")
    rate = float(os.environ.get("STANDIN_RATE", "0"))
    start = time.monotonic()
    end = start + 20
    for i in range(min(count, 100000)):
        if time.monotonic() > end:
            break
        if rate > 0:
            time.sleep(max(0.0, start + i / rate - time.monotonic()))
        try:
            s.send(frames[i % len(frames)])
        except OSError as e:
            # (A flood outruns the link's queue at times: that frame is
            # lost, as on a real link, and the flood goes on.)
            if e.errno != errno.ENOBUFS:
                raise


if __name__ == "__main__":
    main()
