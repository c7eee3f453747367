#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Relays as the sleep hook's browse finds them, advertised by
# python3-zeroconf on ADDRESS: each INSTANCE:PORT a _sleep-proxy._udp
# service of that instance name and port, on the host relay.local.
# Writes READY once they are registered; runs until killed.
#   sleep_proxies.py ADDRESS READY INSTANCE:PORT...
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

address, ready = sys.argv[1], sys.argv[2]
zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
for spec in sys.argv[3:]:
    instance, port = spec.rsplit(":", 1)
    zc.register_service(ServiceInfo("_sleep-proxy._udp.local.", f"{instance}._sleep-proxy._udp.local.",
                                    addresses=[socket.inet_aton(address)], port=int(port), server="relay.local."))
open(ready, "w").close()
while True:
    time.sleep(60)
