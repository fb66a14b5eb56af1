#!/usr/bin/python3
"""Writes tests/Core/ZnRawPacketVectors.inc: packets made by scapy, against which the tests
check the header builders and the ICMP reply decoders. Run once after a change of the cases:
    /usr/bin/python3 tools/MakeRawPacketVectors.py > tests/Core/ZnRawPacketVectors.inc
Needs python3-scapy. Checksums are 0 where the builders leave them 0."""
import struct
import sys

from scapy.contrib.igmp import IGMP
from scapy.all import ARP, ICMP, IP, RIP, TCP, UDP, Ether, ICMPv6DestUnreach, \
    ICMPv6EchoReply, ICMPv6EchoRequest, ICMPv6PacketTooBig, ICMPv6ParamProblem, \
    ICMPv6TimeExceeded, ICMPv6ND_NS, IPv6, DNS, Raw, raw

PAYLOAD = b"\x01\x02\x03\x04"
# The decoders compare identifier, sequence and time stamp in host (little-endian) order, as
# our request writes them: scapy writes big-endian, so the values are given byte-swapped.
ID_LE, SEQ_LE = 0x1234, 3489
ID_BE = struct.unpack(">H", struct.pack("<H", ID_LE))[0]
SEQ_BE = struct.unpack(">H", struct.pack("<H", SEQ_LE))[0]
TICK = struct.pack("<I", 1000)
DATA = TICK + b"ping data"
ME, TARGET, ROUTER = "10.0.0.1", "10.0.0.9", "10.0.0.254"


def ip_hdr(**kw):
    return raw(IP(chksum=0, **kw))


def builders():
    ip_orig = dict(tos=0x10, id=0x4242, flags=0, frag=0, ttl=3, proto=1, src=ME, dst=TARGET)
    yield "udp", raw(UDP(sport=1024, dport=53, chksum=0) / PAYLOAD)
    yield "ip", raw(IP(len=28, tos=0, id=7, frag=0, ttl=64, proto=17, src=ME, dst=TARGET, chksum=0) /
                   (PAYLOAD * 2))
    yield "echo", raw(ICMP(type=8, code=0, chksum=0, id=0x0102, seq=0x0304) / PAYLOAD)
    yield "mask", raw(ICMP(type=17, code=0, chksum=0, id=5, seq=6, addr_mask="255.255.255.0") / PAYLOAD)
    yield "timestamp", raw(ICMP(type=13, code=0, chksum=0, id=5, seq=6, ts_ori=1, ts_rx=2, ts_tx=3) / PAYLOAD)
    yield "unreach", bytes([3, 1, 0, 0, 0, 0, 0, 0]) + ip_hdr(len=20, **ip_orig) + struct.pack("<i", 0x11223344)
    yield "timeexceed", bytes([11, 0, 0, 0, 0, 0, 0, 0]) + ip_hdr(len=20, **ip_orig) + PAYLOAD
    yield "redirect", bytes([5, 1, 0, 0]) + bytes([10, 0, 0, 254]) + ip_hdr(len=20, **ip_orig) + PAYLOAD
    yield "igmp", raw(IGMP(type=0x16, mrcode=0, chksum=0, gaddr="224.1.2.3")) + struct.pack("<H", 0x0A0B)
    yield "rip", raw(RIP(cmd=2, version=2, null=0x0102)) + struct.pack(">HHIIII", 2, 7, 0x0A000000, 0xFF000000,
                                                                      0x0A0000FE, 1) + PAYLOAD
    yield "tcp", raw(TCP(sport=1025, dport=80, seq=0x01020304, ack=0x05060708, dataofs=5, flags=0x12,
                         window=8192, chksum=0, urgptr=9) / PAYLOAD)
    yield "arp", raw(ARP(hwtype=1, ptype=0x0800, hwlen=6, plen=4, op=1, hwsrc="02:00:00:00:00:01",
                         psrc=ME, hwdst="00:00:00:00:00:00", pdst=TARGET) / PAYLOAD)
    yield "ethernet", raw(Ether(dst="ff:ff:ff:ff:ff:ff", src="02:00:00:00:00:01", type=0x0800) / PAYLOAD)
    yield "dns", raw(DNS(id=0xBEEF, qr=0, rd=1, qdcount=1, ancount=0, nscount=0, arcount=0))[:12] + PAYLOAD


def request(id_be=ID_BE, seq_be=SEQ_BE):
    return IP(src=ME, dst=TARGET, ttl=1) / ICMP(type=8, id=id_be, seq=seq_be) / Raw(DATA)


def v4_error(icmp_type, code, quote, second_word=b"\0\0\0\0"):
    # The first 8 bytes as the error types lay them out, whatever scapy makes of the type.
    return raw(IP(src=ROUTER, dst=ME, ttl=250, proto=1) / Raw(bytes([icmp_type, code, 0, 0]) + second_word + quote))


def decoders_v4():
    full = raw(request())
    yield "echo reply", raw(IP(src=TARGET, dst=ME, ttl=61) / ICMP(type=0, id=ID_BE, seq=SEQ_BE) / Raw(DATA))
    yield "echo from another host", raw(IP(src=ROUTER, dst=ME, ttl=61) / ICMP(type=0, id=ID_BE, seq=SEQ_BE) /
                                        Raw(DATA))
    yield "foreign identifier", raw(IP(src=TARGET, dst=ME) / ICMP(type=0, id=0x9999, seq=SEQ_BE) / Raw(DATA))
    yield "other sequence", raw(IP(src=TARGET, dst=ME) / ICMP(type=0, id=ID_BE, seq=SEQ_BE + 1) / Raw(DATA))
    yield "own request", raw(IP(src=ME, dst=TARGET) / ICMP(type=8, id=ID_BE, seq=SEQ_BE) / Raw(DATA))
    yield "type 37", raw(IP(src=TARGET, dst=ME) / ICMP(type=37, code=0) / Raw(full))
    yield "short", raw(IP(src=TARGET, dst=ME) / ICMP(type=0, id=ID_BE, seq=SEQ_BE))[:26]
    yield "header length past end", raw(IP(src=TARGET, dst=ME, ihl=15, options=[]) / ICMP(type=0))[:40]
    yield "ttl exceeded full quote", v4_error(11, 0, full)
    yield "ttl exceeded 8-byte quote", v4_error(11, 0, full[:28])
    yield "quote too short", v4_error(11, 0, full[:26])
    yield "quote foreign identifier", v4_error(11, 0, raw(request(id_be=0x9999)))
    yield "fragment reassembly", v4_error(11, 1, full)
    yield "source quench", v4_error(4, 0, full)
    yield "redirect host", v4_error(5, 1, full, bytes([10, 0, 0, 253]))
    yield "parameter problem", v4_error(12, 7, full)
    for code in range(16):
        yield "unreachable %d" % code, v4_error(3, code, full)
    yield "unreachable 16", v4_error(3, 16, full)
    for icmp_type, codes in ((13, 1), (14, 1), (15, 1), (16, 1), (17, 1), (18, 1), (30, 2), (31, 12), (32, 1),
                             (33, 1), (34, 1), (35, 1), (36, 1), (39, 1), (40, 6)):
        for code in range(codes):
            yield "type %d code %d" % (icmp_type, code), v4_error(icmp_type, code, full)


def v6(packet):
    # A raw ICMPv6 socket gives the message without the IPv6 header.
    return raw(IPv6(src="fd00::9", dst="fd00::1") / packet)[40:]


def decoders_v6():
    request6 = raw(IPv6(src="fd00::1", dst="fd00::9", hlim=1) / ICMPv6EchoRequest(id=ID_BE, seq=SEQ_BE, data=DATA))
    yield "echo reply", v6(ICMPv6EchoReply(id=ID_BE, seq=SEQ_BE, data=DATA))
    yield "own request", v6(ICMPv6EchoRequest(id=ID_BE, seq=SEQ_BE, data=DATA))
    yield "foreign identifier", v6(ICMPv6EchoReply(id=0x9999, seq=SEQ_BE, data=DATA))
    yield "neighbour solicitation", v6(ICMPv6ND_NS(tgt="fd00::1"))
    yield "short", v6(ICMPv6EchoReply(id=ID_BE, seq=SEQ_BE))[:6]
    yield "hop limit exceeded", v6(ICMPv6TimeExceeded(code=0) / Raw(request6))
    yield "reassembly exceeded", v6(ICMPv6TimeExceeded(code=1) / Raw(request6))
    yield "quote 8 bytes", v6(ICMPv6TimeExceeded(code=0) / Raw(request6[:48]))
    yield "quote too short", v6(ICMPv6TimeExceeded(code=0) / Raw(request6[:44]))
    yield "packet too big", v6(ICMPv6PacketTooBig(mtu=1280) / Raw(request6))
    for code in range(7):
        yield "unreachable %d" % code, v6(ICMPv6DestUnreach(code=code) / Raw(request6))
    for code in range(3):
        yield "parameter %d" % code, v6(ICMPv6ParamProblem(code=code, ptr=42) / Raw(request6))


def emit(name, rows):
    print("inline const std::vector<std::pair<std::string, std::string>> %s = {" % name)
    for label, data in rows:
        print('    {"%s", "%s"},' % (label, data.hex()))
    print("};")


print("// Made by tools/MakeRawPacketVectors.py with scapy; do not edit.")
emit("CBuilderVectors", builders())
emit("CDecoderVectorsIPv4", decoders_v4())
emit("CDecoderVectorsIPv6", decoders_v6())
