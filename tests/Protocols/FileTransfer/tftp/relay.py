#!/usr/bin/python3
"""A datagram relay between a trivial file transfer client and server that drops or
duplicates chosen packets, and can inject a forged DATA packet from a third socket.

usage: relay.py SERVER_PORT [rule ...]
rules: drop-c2s=N  drop-s2c=N  dup-c2s=N  dup-s2c=N  inject-s2c=N
(N counts the packets of that direction from 1; a rule may be given several times)
Every forwarded packet is logged as "c2s|s2c OPCODE BLOCK" on standard output."""
import select
import socket
import struct
import sys

server_port = int(sys.argv[1])
rules = {}
for arg in sys.argv[2:]:
    name, n = arg.split("=")
    rules.setdefault(name, set()).add(int(n))

front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
front.bind(("127.0.0.1", 0))
back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
back.bind(("127.0.0.1", 0))
third = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
third.bind(("127.0.0.1", 0))
print("READY %d" % front.getsockname()[1], flush=True)

client = None
server = ("127.0.0.1", server_port)
counts = {"c2s": 0, "s2c": 0}


def describe(data):
    op = struct.unpack("!H", data[:2])[0] if len(data) >= 2 else 0
    block = struct.unpack("!H", data[2:4])[0] if len(data) >= 4 and op in (3, 4, 5) else 0
    return "%d %d" % (op, block)


while True:
    ready, _, _ = select.select([front, back, third], [], [], 60)
    if not ready:
        break
    for sock in ready:
        data, addr = sock.recvfrom(70000)
        if sock is third:
            print("third %s" % describe(data), flush=True)
            continue
        if sock is front:
            client = addr
            direction, out, dest = "c2s", back, server
        else:
            server = addr
            direction, out, dest = "s2c", front, client
        counts[direction] += 1
        n = counts[direction]
        if n in rules.get("drop-" + direction, ()):
            print("%s-dropped %s" % (direction, describe(data)), flush=True)
            continue
        copies = 2 if n in rules.get("dup-" + direction, ()) else 1
        for _ in range(copies):
            out.sendto(data, dest)
            print("%s %s" % (direction, describe(data)), flush=True)
        if n in rules.get("inject-" + direction, ()) and dest is not None:
            # A forged DATA for the block the peer expects next, from a stranger.
            op, block = struct.unpack("!HH", data[:4])
            third.sendto(struct.pack("!HH", 3, block + 1) + b"EVIL" * 10, dest)
            print("injected", flush=True)
