#!/usr/bin/python3
# A DNS responder for what real relays never send. It listens on 127.0.0.1:53 and [::1]:53, logs
# every question ("QNAME TYPE via 4|6 from ADDRESS") to the file named by its first argument, and
# answers according to the first label of the name asked for.
import select
import socket
import struct
import sys

from dnslib import DNSRecord

log = open(sys.argv[1], "a", buffering=1)


def header(query_id, flags=0x8180, qd=1, an=1, ns=0, ar=0):
    return struct.pack(">HHHHHH", query_id, flags, qd, an, ns, ar)


def labels(*parts):
    return b"".join(bytes([len(p)]) + p for p in parts) + b"\0"


def a_record(name=b"\xc0\x0c", rtype=1, data=b"\x0a\x09\x09\x09"):
    return name + struct.pack(">HHIH", rtype, 1, 60, len(data)) + data


def reply(kind, query_id, question):
    """Bytes to send back for this kind of fault, or None for silence."""
    ok = header(query_id) + question
    if kind == b"good":
        return ok + a_record()
    if kind == b"silent":
        return None
    if kind == b"shortheader":
        return header(query_id)[:7]
    if kind == b"manycount":
        return header(query_id, an=5) + question + a_record()
    if kind == b"noanswer":
        return header(query_id, an=0) + question
    if kind == b"loop":
        # The answer's owner name is a pointer to itself.
        at = 12 + len(question)
        return ok + struct.pack(">H", 0xC000 | at) + struct.pack(">HHIH", 1, 1, 60, 4) + b"\x0a\x09\x09\x09"
    if kind == b"chainloop":
        # Two pointers pointing at each other.
        at = 12 + len(question)
        return ok + struct.pack(">HH", 0xC000 | (at + 2), 0xC000 | at) + struct.pack(">HHIH", 1, 1, 60, 4) + b"\x0a\x09\x09\x09"
    if kind == b"pastend":
        return ok + b"\xff\xff" + struct.pack(">HHIH", 1, 1, 60, 4) + b"\x0a\x09\x09\x09"
    if kind == b"questionloop":
        return header(query_id) + b"\xc0\x0c" + b"\0\1\0\1" + a_record(name=b"\x01x\0")
    if kind == b"long300":
        return ok + a_record(name=labels(*([b"a" * 60] * 5)))
    if kind == b"long2000":
        # A label followed by a pointer back to it: 64 more characters on every turn.
        at = 12 + len(question)
        return ok + a_record(name=b"\x3f" + b"b" * 63 + struct.pack(">H", 0xC000 | at))
    if kind == b"zerolength":
        return ok + a_record(data=b"")
    if kind == b"shortaddress":
        return ok + a_record(data=b"\x0a\x09")
    if kind == b"lengthmismatch":
        return header(query_id, an=2) + question + a_record() + a_record(data=b"\x0a\x09\x09\x09\x09")
    if kind == b"truncateddata":
        return (ok + a_record())[:-2]
    if kind == b"servfail":
        return header(query_id, flags=0x8182, an=0) + question
    if kind == b"wrongid":
        return header(query_id ^ 1) + question + a_record()
    if kind == b"notresponse":
        return header(query_id, flags=0x0100) + question + a_record()
    return header(query_id, flags=0x8183, an=0) + question


sockets = []
for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((address, 53))
    sockets.append(s)

while True:
    ready, _, _ = select.select(sockets, [], [])
    for s in ready:
        data, peer = s.recvfrom(2048)
        try:
            query = DNSRecord.parse(data)
        except Exception:
            log.write("unparsable question\n")
            continue
        name = str(query.q.qname)
        via = "6" if s.family == socket.AF_INET6 else "4"
        log.write("%s %d via %s from %s\n" % (name, query.q.qtype, via, peer[0]))
        # The question section exactly as asked: the header's 12 bytes are followed by it.
        question = data[12:]
        answer = reply(name.split(".")[0].encode(), query.header.id, question)
        if answer is not None:
            s.sendto(answer, peer)
