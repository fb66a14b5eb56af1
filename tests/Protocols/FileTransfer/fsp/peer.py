#!/usr/bin/python3
"""A small FSP server for the client's tests, built from the packet layout alone.

Header: command (1), checksum (1), key (2), sequence (2), data length (2), position (4),
then data and extra data; numbers big-endian. A request's checksum is seeded with the
datagram's length; the server's replies are summed without the seed.

usage: peer.py [--version-packet N]
Prints "READY <port>", then one line per request: "REQ <cmd letter> <seq> <ms>".
Names with a meaning of their own:
  badsum3    the first three answers carry a wrong checksum
  badsum     every answer carries a wrong checksum
  oldseq     an answer with the previous sequence number comes first
  otherport  an answer from another port comes first (with another size)
  silent     never answered
  wrongpos   (file read) an answer for another position comes first
  /trunc     (directory) the last entry's name runs to the end of the reply
"""
import socket
import struct
import sys
import time

version_packet = 1500
if "--version-packet" in sys.argv:
    version_packet = int(sys.argv[sys.argv.index("--version-packet") + 1])

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
other.bind(("127.0.0.1", 0))
print("READY %d" % sock.getsockname()[1], flush=True)

files = {"/a.txt": b"abc", "/big": bytes(range(256)) * 20, "/wrongpos": b"0123456789" * 150}
dirs = {"/": None, "/sub": None, "/many": None}
for i in range(60):
    files["/many/entry-with-a-long-name-%03d" % i] = b"x" * i
uploads = bytearray()
last_key = None
prev_key = None
key = 0x1000
answered = {}
start = time.monotonic()


def fold(total):
    return (total + (total >> 8)) & 0xFF


def reply(addr, cmd, seq, data=b"", extra=b"", pos=0, bad=False, via=None, seq_override=None):
    s = seq if seq_override is None else seq_override
    packet = bytearray(struct.pack("!BBHHHI", cmd, 0, key, s, len(data), pos) + data + extra)
    packet[1] = fold(sum(packet))
    if bad:
        packet[1] ^= 0x5A
    (via or sock).sendto(bytes(packet), addr)


def text(data):
    return data.split(b"\0", 1)[0].decode("latin-1")


def norm(name):
    return name if name.startswith("/") else "/" + name


def entry(name, size, kind):
    raw = struct.pack("!IIB", 1000000000, size, kind) + name.encode() + b"\0"
    return raw + b"\0" * (-len(raw) % 4)


def listing(directory, pref):
    prefix = directory.rstrip("/") + "/"
    names = sorted(n for n in list(files) + list(dirs) if n != directory and n.startswith(prefix) and
                   "/" not in n[len(prefix):])
    blocks, block = [], b""
    for n in names:
        e = entry(n[len(prefix):], len(files.get(n, b"")), 2 if n in dirs else 1)
        if len(block) + len(e) + 12 > pref:
            skip = struct.pack("!IIB", 0, 0, 0x2A)
            blocks.append((block + skip).ljust(pref, b"\0"))
            block = b""
        block += e
    blocks.append(block + struct.pack("!IIB", 0, 0, 0) + b"\0" * 3)
    return b"".join(blocks)


while True:
    datagram, addr = sock.recvfrom(70000)
    if len(datagram) < 12:
        continue
    cmd, checksum, req_key, seq, dlen, pos = struct.unpack("!BBHHHI", datagram[:12])
    body = bytearray(datagram)
    body[1] = 0
    if fold(len(datagram) + sum(body)) != checksum:
        print("BADSUM", flush=True)
        continue
    data, extra = datagram[12:12 + dlen], datagram[12 + dlen:]
    print("REQ %s %d %d" % (chr(cmd) if cmd >= 0x40 else "V", seq, int((time.monotonic() - start) * 1000)),
          flush=True)
    # A resend after a lost answer still carries the key before the last one.
    if last_key is not None and req_key not in (last_key, prev_key) and cmd != 0x10:
        reply(addr, 0x40, seq, b"bad key\0")
        continue
    name = text(data)
    count = answered.get((name, cmd), 0)
    answered[(name, cmd)] = count + 1
    if name == "silent":
        continue
    if (name == "badsum3" and count < 3) or name == "badsum":
        # Garbled on the way: the client never sees this answer's key.
        reply(addr, cmd, seq, struct.pack("!IIB", 0, 0, 1), bad=True)
        continue
    key = (key + 7) & 0xFFFF
    prev_key, last_key = last_key, key
    pref = struct.unpack("!H", extra[:2])[0] if len(extra) >= 2 else 1012
    if name == "oldseq":
        reply(addr, cmd, seq, struct.pack("!IIB", 0, 99, 1), seq_override=(seq - 1) & 0xFFFF)
    if name == "otherport":
        reply(addr, cmd, seq, struct.pack("!IIB", 0, 99, 1), via=other)
    if cmd == 0x10:
        flags = 0x10 | 0x01
        reply(addr, cmd, seq, b"FSP test 1.0\0", struct.pack("!BIH", flags, 5000, version_packet))
    elif cmd == 0x41:
        d = norm(name)
        if d == "/trunc":
            body = entry("whole", 5, 1) + struct.pack("!IIB", 0, 7, 1) + b"cut-name"
            reply(addr, cmd, seq, body[pos:] if pos < len(body) else b"", pos=pos)
            continue
        if d not in dirs:
            reply(addr, 0x40, seq, b"no such directory\0")
            continue
        whole = listing(d, pref)
        reply(addr, cmd, seq, whole[pos:pos + pref], pos=pos)
    elif cmd == 0x42:
        f = norm(name)
        if f not in files:
            reply(addr, 0x40, seq, b"no such file\0")
            continue
        if f == "/wrongpos":
            reply(addr, cmd, seq, b"JUNK" * 10, pos=pos + 7)
        reply(addr, cmd, seq, files[f][pos:pos + pref], pos=pos)
    elif cmd == 0x43:
        uploads[pos:pos + len(data)] = data
        print("UPLOAD %d %d" % (pos, len(data)), flush=True)
        reply(addr, cmd, seq, pos=pos)
    elif cmd == 0x44:
        files[norm(name)] = bytes(uploads)
        stamp = struct.unpack("!I", extra[:4])[0] if len(extra) >= 4 else 0
        print("INSTALL %s %d %d" % (norm(name), len(uploads), stamp), flush=True)
        uploads = bytearray()
        reply(addr, cmd, seq)
    elif cmd == 0x4D:
        f = norm(name)
        if name in ("badsum3", "oldseq", "otherport"):
            reply(addr, cmd, seq, struct.pack("!IIB", 1000000000, 42, 1))
        elif f in files:
            reply(addr, cmd, seq, struct.pack("!IIB", 1000000000, len(files[f]), 1))
        elif f in dirs:
            reply(addr, cmd, seq, struct.pack("!IIB", 1000000000, 0, 2))
        else:
            reply(addr, cmd, seq, struct.pack("!IIB", 0, 0, 0))
    elif cmd in (0x47, 0x49):
        d = norm(name)
        if cmd == 0x49:
            dirs[d] = None
        reply(addr, cmd, seq, b"read me\0", b"\x55" if cmd == 0x47 else b"\x0f")
    elif cmd in (0x45, 0x46):
        table = files if cmd == 0x45 else dirs
        if norm(name) in table:
            del table[norm(name)]
            reply(addr, cmd, seq)
        else:
            reply(addr, 0x40, seq, b"no such file\0")
    elif cmd == 0x4E:
        old, new = data.split(b"\0", 1)
        old, new = norm(old.decode()), norm(new.decode())
        if old in files:
            files[new] = files.pop(old)
            print("RENAMED %s %s" % (old, new), flush=True)
            reply(addr, cmd, seq)
        else:
            reply(addr, 0x40, seq, b"no such file\0")
    elif cmd == 0x4A:
        reply(addr, cmd, seq)
        print("BYE", flush=True)
    else:
        reply(addr, 0x40, seq, b"unknown command\0")
