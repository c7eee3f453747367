#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Relays as the sleep hook's browse finds them, advertised by
# python3-zeroconf on ADDRESS: each INSTANCE:PORT a _sleep-proxy._udp
# service of that instance name and port, on the host relay.local.; or
# with TYPE/ before it, a service of that type (with the TXT path=/), as
# the machine's own responder announces its services.  Writes READY
# once they are registered; runs until killed.
#   sleep_proxies.py ADDRESS READY [TYPE/]INSTANCE:PORT...
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

address, ready = sys.argv[1], sys.argv[2]
zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
for entry in sys.argv[3:]:
    kind, _, instance = entry.rpartition("/")
    instance, port = instance.rsplit(":", 1)
    kind = kind or "_sleep-proxy._udp.local."
    zc.register_service(ServiceInfo(kind, f"{instance}.{kind}", addresses=[socket.inet_aton(address)],
                                    port=int(port), server="relay.local.",
                                    properties={} if kind.startswith("_sleep-proxy") else {"path": "/"}))
open(ready, "w").close()
while True:
    time.sleep(60)
