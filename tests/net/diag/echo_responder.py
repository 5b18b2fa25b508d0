#!/usr/bin/python3
# Answers ping's echo requests in the peer namespace (whose kernel is told not to) with what a
# kernel never sends, around one good reply each:
#   a reply with another identifier, one for a sequence never sent, a truncated one, an IPv4
#   reply whose header carries options with the ICMP part cut short, the good reply (for IPv4
#   behind 40 bytes of header options), for sequence 0 the good reply once more (a duplicate),
#   and after sequence 1 a Time Exceeded message carrying ping's identifier (as long as a
#   request, which ping asks of every message).
# With "repeat" as third argument it sends each good reply 200 times instead (duplicates as fast
# as the link carries them).
# usage: echo_responder.py 4|6 LOG [repeat]
import socket
import struct
import sys

family = sys.argv[1]
log = open(sys.argv[2], "a", buffering=1)
repeat = len(sys.argv) > 3 and sys.argv[3] == "repeat"


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(">%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def icmp4(ident, seq, payload):
    body = struct.pack(">BBHHH", 0, 0, 0, ident, seq) + payload
    return body[:2] + struct.pack(">H", checksum(body)) + body[4:]


def ip4(source, destination, icmp, options=b""):
    ihl = (20 + len(options)) // 4
    header = struct.pack(">BBHHHBBH4s4s", 0x40 | ihl, 0, 20 + len(options) + len(icmp), 0, 0, 64, 1, 0,
                         socket.inet_aton(source), socket.inet_aton(destination)) + options
    header = header[:10] + struct.pack(">H", checksum(header)) + header[12:]
    return header + icmp


def icmp6(ident, seq, payload, kind=129):
    return struct.pack(">BBHHH", kind, 0, 0, ident, seq) + payload   # the kernel fills the checksum


def time_exceeded4(ident, seq):
    body = struct.pack(">BBHHH", 11, 0, 0, ident, seq) + b"\0" * 56
    return body[:2] + struct.pack(">H", checksum(body)) + body[4:]


if family == "4":
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
else:
    s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
log.write("ready\n")

while True:
    packet, peer = s.recvfrom(65535)
    if family == "4":
        ihl = (packet[0] & 15) * 4
        local = socket.inet_ntoa(packet[16:20])
        message = packet[ihl:]
    else:
        message = packet
    if len(message) < 8 or message[0] != (8 if family == "4" else 128):
        continue
    ident, seq = struct.unpack(">HH", message[4:8])
    payload = message[8:]
    log.write("request seq=%d\n" % seq)
    if family == "4":
        make = icmp4
        send = lambda icmp, options=b"": s.sendto(ip4(local, peer[0], icmp, options), (peer[0], 0))
    else:
        make = icmp6
        send = lambda icmp, options=b"": s.sendto(icmp, peer)
    if repeat:
        for _ in range(200):
            send(make(ident, seq, payload))
        continue
    send(make(ident ^ 0x5555, seq, payload))
    send(make(ident, (seq + 500) & 0xFFFF, payload))
    send(make(ident, seq, payload)[:6])
    if family == "4":
        send(make(ident, seq, payload)[:4], b"\1" * 40)
        send(make(ident, seq, payload), b"\1" * 40)
    else:
        send(make(ident, seq, payload))
    if seq == 0:
        send(make(ident, seq, payload))
    if seq == 1:
        send(time_exceeded4(ident, seq) if family == "4" else icmp6(ident, seq, b"\0" * 56, kind=3))
