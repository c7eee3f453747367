# SPDX-License-Identifier: MIT
"""Multicast DNS for wake on demand's names rows, with Debian's
python3-zeroconf (run by /usr/bin/python3): the sleeping machine's own
responder, a resolver through zeroconf's own listener and cache, and
queries written by zeroconf's encoder but sent as a row needs them (a
hop limit other than 255, a legacy port, known answers, a claim).

  mdns_client.py respond ADDRESS NAME PORT [ADDRESS6]
      registers NAME (and its _ssh._tcp service on PORT, and "Home NAS"
      of _smb._tcp on 445) at ADDRESS (and ADDRESS6, announced over
      IPv4 as well) until SIGTERM, then says goodbye as zeroconf does
      when it closes
  mdns_client.py connect ADDRESS NAME PORT SECONDS
      resolves NAME as resolve does, then connects to PORT there:
      "connected RESOLVED TOTAL" (seconds from the query), "failed
      SECONDS REASON" or "unresolved"
  mdns_client.py browse ADDRESS TYPE SECONDS
      "found INSTANCE SERVER:PORT IP model=MODEL SECONDS" or "none": zeroconf's
      ServiceBrowser, the first instance it finds, then its SRV, TXT and
      address read as zeroconf's ServiceInfo asks for them
  mdns_client.py resolve ADDRESS NAME SECONDS [qu]
      "resolved IP SECONDS" or "unresolved": zeroconf's query, its
      answer read from its cache (qu: a unicast response asked for)
  mdns_client.py query ADDRESS NAME TTL PORT [KNOWN KNOWN_TTL]
      sends one A query from PORT (5353, or 0 for a legacy resolver's)
      with that IP TTL, a known answer KNOWN with KNOWN_TTL; prints
      each answer for NAME heard within a second: "from IP:PORT id ID ttl T A"
  mdns_client.py browsers ADDRESS... TYPE
      one PTR query for TYPE from each ADDRESS (port 5353, to the group),
      back to back: browsers that ask within the same few milliseconds
  mdns_client.py claim ADDRESS NAME CLAIMED     an answer: NAME is at CLAIMED
  mdns_client.py probe ADDRESS NAME CLAIMED     a probe (RFC 6762 §8.1): a
      query for NAME proposing that it is at CLAIMED, sent once
  mdns_client.py answered ADDRESS NAME FROM SECONDS
      a legacy A query for NAME every quarter of a second until FROM
      answers one: "answered T" (T the wall clock's seconds when that
      answer came), or "unanswered" after SECONDS
  mdns_client.py claim_service ADDRESS INSTANCE PORT HOST
      an answer: the service INSTANCE is on HOST's PORT (its SRV)
  mdns_client.py raw ADDRESS HEX                those octets to the group, as
      a hostile host sends them; prints each answer heard within a second
  mdns_client.py llmnr ADDRESS LABEL TTL        an LLMNR query (RFC 4795:
      written here, one question of type A) to 224.0.0.252:5355 with that
      IP TTL; prints each answer within a second: "from IP:PORT id ID ttl
      T hop H NAME A" (H: the IP TTL it arrived with)
  mdns_client.py query6 INTERFACE NAME [legacy]  one AAAA query to ff02::fb on
      INTERFACE (legacy: from an ephemeral port, with an id, as a
      resolver that is no responder asks); prints each answer for NAME
      heard within a second: "from IP [id ID] NAME AAAA"
  mdns_client.py connect6 INTERFACE NAME PORT SECONDS
      one AAAA query as query6 sends it, then a connection over IPv6 to
      PORT at the first address answered, its source the kernel's
      choice: "ADDRESS|connected SECONDS" (from the query), "ADDRESS|
      failed SECONDS REASON" or "unresolved"
  mdns_client.py llmnr6 INTERFACE LABEL         an LLMNR AAAA query to
      ff02::1:3 from an ephemeral port, hop limit 1; prints each answer
      within a second: "from IP id ID NAME AAAA"
"""
import signal
import socket
import struct
import sys
import time

from zeroconf import (DNSAddress, DNSIncoming, DNSOutgoing, DNSQuestion, DNSService, IPVersion, ServiceBrowser,
                      ServiceInfo, Zeroconf, const)

GROUP = ("224.0.0.251", 5353)


def fqdn(name):
    return name if name.endswith(".") else name + "."


def respond(address, name, port, address6=None):
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    addresses = [socket.inet_aton(address)] + ([socket.inet_pton(socket.AF_INET6, address6)] if address6 else [])
    info = ServiceInfo("_ssh._tcp.local.", name.split(".")[0] + "._ssh._tcp.local.", port=int(port),
                       addresses=addresses, server=fqdn(name))
    zc.register_service(info)
    zc.register_service(ServiceInfo("_smb._tcp.local.", "Home NAS._smb._tcp.local.", port=445,
                                    properties={"model": "Xserve"}, addresses=addresses, server=fqdn(name)))
    print("registered", flush=True)
    done = []
    signal.signal(signal.SIGTERM, lambda *_: done.append(1))
    end = time.monotonic() + 120
    while not done and time.monotonic() < end:
        time.sleep(0.05)
    zc.unregister_all_services()
    zc.close()


def lookup(zc, name, seconds, qu=None):
    """NAME's address as zeroconf's cache takes it from the answers to
    one query, or None after SECONDS."""
    t = time.monotonic()
    out = DNSOutgoing(const._FLAGS_QR_QUERY)
    q = DNSQuestion(fqdn(name), const._TYPE_A, const._CLASS_IN)
    q.unicast = qu == "qu"
    out.add_question(q)
    zc.send(out)
    while time.monotonic() - t < float(seconds):
        records = zc.cache.get_all_by_details(fqdn(name), const._TYPE_A, const._CLASS_IN)
        if records:
            return socket.inet_ntoa(records[0].address)
        time.sleep(0.005)
    return None


def resolve(address, name, seconds, qu=None):
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    t = time.monotonic()
    found = lookup(zc, name, seconds, qu)
    took = time.monotonic() - t
    zc.close()
    print("resolved %s %.2f" % (found, took) if found else "unresolved")


def connect(address, name, port, seconds):
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    t = time.monotonic()
    found = lookup(zc, name, seconds)
    resolved = time.monotonic() - t
    if not found:
        print("unresolved")
    else:
        s = socket.socket()
        s.settimeout(30)
        try:
            s.connect((found, int(port)))
            print("connected %.3f %.3f" % (resolved, time.monotonic() - t))
        except OSError as e:
            print("failed %.3f %s" % (time.monotonic() - t, e))
        s.close()
    zc.close()


def browse(address, stype, seconds):
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    found = []

    class Listener:
        def add_service(self, zc, type_, name):
            found.append(name)

        def update_service(self, zc, type_, name):
            pass

        def remove_service(self, zc, type_, name):
            pass

    t = time.monotonic()
    browser = ServiceBrowser(zc, fqdn(stype), Listener())
    while not found and time.monotonic() - t < float(seconds):
        time.sleep(0.005)
    took = time.monotonic() - t
    info = zc.get_service_info(fqdn(stype), found[0], timeout=2000) if found else None
    browser.cancel()
    zc.close()
    if not info:
        print("none" if not found else "found %s unresolved" % found[0])
        return
    print("found %s %s:%d %s model=%s %.2f" % (found[0], info.server, info.port, socket.inet_ntoa(info.addresses[0]),
                                        info.properties.get(b"model", b"").decode(), took))


def send_from(address, port, ttl, payload):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, int(port)))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, int(ttl))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    s.sendto(payload, GROUP)
    return s


def heard(socks, seconds=1):
    """Each datagram the sockets take within SECONDS, as (octets, sender)."""
    for sock in socks:
        sock.setblocking(False)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for sock in socks:
            try:
                yield sock.recvfrom(9000)
            except BlockingIOError:
                pass
        time.sleep(0.005)


def answers(socks, rtype, name=None, seconds=1):
    """Each answer record of RTYPE (for NAME, where given) in the
    responses heard within SECONDS, with its message and sender."""
    for data, sender in heard(socks, seconds):
        m = DNSIncoming(data)
        for a in m.answers if m.is_response() else []:
            if a.type == rtype and (name is None or a.name.lower() == fqdn(name).lower()):
                yield m, a, sender


def query(address, name, ttl, port, known=None, known_ttl=None):
    legacy = int(port) != 5353
    out = DNSOutgoing(const._FLAGS_QR_QUERY, multicast=not legacy, id_=0x1234 if legacy else 0)
    out.add_question(DNSQuestion(fqdn(name), const._TYPE_A, const._CLASS_IN))
    if known:
        out.add_answer_at_time(DNSAddress(fqdn(name), const._TYPE_A, const._CLASS_IN, int(known_ttl),
                                          socket.inet_aton(known)), 0)
    listen = None
    if int(port) == 5353:
        # (The group's answers: joined on the client's address.)
        listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listen.bind(("224.0.0.251", 5353))
        listen.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                          socket.inet_aton("224.0.0.251") + socket.inet_aton(address))
    s = send_from(address, port, ttl, out.packets()[0])
    for m, a, sender in answers([x for x in (s, listen) if x], const._TYPE_A, name):
        print("from %s:%d id %d ttl %d %s %s" % (sender[0], sender[1], m.id, a.ttl, a.name,
                                                 socket.inet_ntoa(a.address)))


def query6(interface, name, legacy=None):
    index = socket.if_nametoindex(interface)
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind(("::", 0 if legacy else 5353))
    if not legacy:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                     socket.inet_pton(socket.AF_INET6, "ff02::fb") + struct.pack("@I", index))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    out = DNSOutgoing(const._FLAGS_QR_QUERY, multicast=not legacy, id_=0x1234 if legacy else 0)
    out.add_question(DNSQuestion(fqdn(name), const._TYPE_AAAA, const._CLASS_IN))
    query = out.packets()[0]
    if legacy:  # (padded past the stand-in's snap of a frame it does not take whole)
        query = padded(query)
    s.sendto(query, ("ff02::fb", 5353, 0, index))
    for m, a, sender in answers([s], const._TYPE_AAAA, name):
        print("from %s%s %s AAAA %s" % (sender[0].split("%")[0], " id %d" % m.id if legacy else "", a.name,
                                        socket.inet_ntop(socket.AF_INET6, a.address)))


def connect6(interface, name, port, seconds):
    index = socket.if_nametoindex(interface)
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind(("::", 5353))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                 socket.inet_pton(socket.AF_INET6, "ff02::fb") + struct.pack("@I", index))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    out = DNSOutgoing(const._FLAGS_QR_QUERY)
    out.add_question(DNSQuestion(fqdn(name), const._TYPE_AAAA, const._CLASS_IN))
    t = time.monotonic()
    s.sendto(out.packets()[0], ("ff02::fb", 5353, 0, index))
    found = next((socket.inet_ntop(socket.AF_INET6, a.address) for _, a, _ in answers([s], const._TYPE_AAAA, name)),
                 None)
    if not found:
        print("unresolved")
        return
    c = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    c.settimeout(float(seconds))
    try:
        c.connect((found, int(port), 0, index))
        print("%s|connected %.2f" % (found, time.monotonic() - t))
    except OSError as e:
        print("%s|failed %.2f %s" % (found, time.monotonic() - t, e))
    c.close()


def padded(query):
    """QUERY with an EDNS0 OPT record holding 64 octets of padding
    (RFC 7830): a datagram longer than a frame's first 128 octets."""
    arcount = struct.unpack("!H", query[10:12])[0] + 1
    opt = b"\0" + struct.pack("!HHIH", 41, 1232, 0, 4 + 64) + struct.pack("!HH", 12, 64) + bytes(64)
    return query[:10] + struct.pack("!H", arcount) + query[12:] + opt


def llmnr6(interface, label):
    """An LLMNR query over IPv6, to ff02::1:3 from an ephemeral port, hop
    limit 1, padded as query6's legacy one is."""
    index = socket.if_nametoindex(interface)
    query = padded(struct.pack("!HHHHHH", 0x5151, 0, 1, 0, 0, 0) + bytes([len(label)]) + label.encode() + b"\0" +
                   struct.pack("!HH", 28, 1))
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.bind(("::", 0))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 1)
    s.sendto(query, ("ff02::1:3", 5355, 0, index))
    for m, a, sender in answers([s], const._TYPE_AAAA):
        print("from %s id %d %s AAAA %s" % (sender[0].split("%")[0], m.id, a.name,
                                           socket.inet_ntop(socket.AF_INET6, a.address)))


def llmnr(address, label, ttl):
    query = struct.pack("!HHHHHH", 0x5151, 0, 1, 0, 0, 0) + bytes([len(label)]) + label.encode() + b"\0" + \
        struct.pack("!HH", 1, 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, int(ttl))
    ip_recvttl = 12  # (Linux's IP_RECVTTL, which Python does not name)
    s.setsockopt(socket.IPPROTO_IP, ip_recvttl, 1)
    s.sendto(query, ("224.0.0.252", 5355))
    s.settimeout(0.1)
    end = time.monotonic() + 1
    while time.monotonic() < end:
        try:
            data, ancillary, _, sender = s.recvmsg(9000, socket.CMSG_SPACE(4))
        except socket.timeout:
            continue
        # (The IP TTL it arrived with: LLMNR answers with 1, RFC 4795 §2.5.)
        hop = [struct.unpack("@i", d[:4])[0] for level, kind, d in ancillary
               if level == socket.IPPROTO_IP and kind == socket.IP_TTL]
        m = DNSIncoming(data)
        for a in m.answers if m.is_response() else []:
            if a.type == const._TYPE_A:
                print("from %s:%d id %d ttl %d hop %s %s %s" % (sender[0], sender[1], m.id, a.ttl,
                                                                hop[0] if hop else "?", a.name,
                                                                socket.inet_ntoa(a.address)))


def raw(address, octets):
    s = send_from(address, 5353, 255, bytes.fromhex(octets))
    for _, sender in heard([s]):
        print("answered by %s" % sender[0])


def claim(address, name, claimed):
    out = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA)
    out.add_answer_at_time(DNSAddress(fqdn(name), const._TYPE_A, const._CLASS_IN | const._CLASS_UNIQUE, 120,
                                      socket.inet_aton(claimed)), 0)
    send_from(address, 5353, 255, out.packets()[0])


def browsers(*args):
    *addresses, rtype = args
    out = DNSOutgoing(const._FLAGS_QR_QUERY)
    out.add_question(DNSQuestion(fqdn(rtype), const._TYPE_PTR, const._CLASS_IN))
    socks = []
    for a in addresses:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((a, 5353))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(a))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        socks.append(s)
    for s in socks:
        s.sendto(out.packets()[0], GROUP)


def probe(address, name, claimed):
    out = DNSOutgoing(const._FLAGS_QR_QUERY)
    out.add_question(DNSQuestion(fqdn(name), const._TYPE_ANY, const._CLASS_IN))
    out.add_authorative_answer(DNSAddress(fqdn(name), const._TYPE_A, const._CLASS_IN, 120, socket.inet_aton(claimed)))
    send_from(address, 5353, 255, out.packets()[0])


def answered(address, name, source, seconds):
    end = time.monotonic() + min(float(seconds), 30)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    while time.monotonic() < end:
        out = DNSOutgoing(const._FLAGS_QR_QUERY, multicast=False, id_=0x1234)
        out.add_question(DNSQuestion(fqdn(name), const._TYPE_A, const._CLASS_IN))
        s.sendto(out.packets()[0], GROUP)
        for m, a, sender in answers([s], const._TYPE_A, name, 0.25):
            if sender[0] == source:
                print("answered %.3f" % time.time())
                return
    print("unanswered")


def claim_service(address, instance, port, host):
    out = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA)
    out.add_answer_at_time(DNSService(fqdn(instance), const._TYPE_SRV, const._CLASS_IN | const._CLASS_UNIQUE, 120, 0,
                                      0, int(port), fqdn(host)), 0)
    send_from(address, 5353, 255, out.packets()[0])


if __name__ == "__main__":
    {"respond": respond, "resolve": resolve, "browse": browse, "connect": connect, "query": query, "query6": query6, "llmnr": llmnr, "llmnr6": llmnr6,
     "claim": claim, "probe": probe, "answered": answered, "browsers": browsers, "claim_service": claim_service, "raw": raw,
     "connect6": connect6}[sys.argv[1]](*sys.argv[2:])
