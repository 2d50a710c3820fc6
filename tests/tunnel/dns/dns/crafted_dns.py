#!/usr/bin/python3
"""A DNS server on UDP that answers exactly as the resolver tests need: records in a chosen order,
a name whose answers change with every query, answers that are empty, cut short or garbage, and
names it never answers. Usage: crafted_dns.py ADDRESS PORT. Standard library only."""

import socket
import struct
import sys
import threading

A, SRV = 1, 33
NOERROR, NXDOMAIN = 0, 3

SRV_RECORDS = {
    # (priority, weight, port, target), in answer order
    "_zuvazuvuvoze._daz.order.test": [(10, 5, 5001, "a.order.test"), (10, 20, 5002, "b.order.test"),
                                      (5, 0, 5003, "c.order.test"), (10, 20, 5004, "d.order.test")],
    "_zuvazuvuvoze._daz.other.test": [(1, 1, 6001, "e.order.test")],
    "_zuvazuvuvoze._daz.deadfirst.test": [(1, 0, 7001, "missing.order.test"), (2, 0, 7002, "b.order.test")],
    "_zuvazuvuvoze._daz.alldead.test": [(1, 0, 7001, "missing.order.test")],
}
A_RECORDS = {
    "a.order.test": ["10.0.1.1"],
    "b.order.test": ["10.0.1.2", "10.0.1.22"],
    "c.order.test": ["10.0.1.3"],
    "d.order.test": ["10.0.1.4"],
    "e.order.test": ["10.0.1.5"],
}
counter = {"value": 0}


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def parse_question(packet):
    """(id, flags, qname, qtype, end of question) or None when the query is malformed."""
    if len(packet) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount != 1:
        return None
    pos, labels = 12, []
    for _ in range(128):
        if pos >= len(packet):
            return None
        length = packet[pos]
        pos += 1
        if length == 0:
            break
        if length > 63 or pos + length > len(packet):
            return None
        labels.append(packet[pos:pos + length].decode("latin-1"))
        pos += length
    if pos + 4 > len(packet):
        return None
    qtype, _ = struct.unpack("!HH", packet[pos:pos + 4])
    return ident, flags, ".".join(labels), qtype, pos + 4


def response(packet, question_end, rcode, answers):
    ident = struct.unpack("!H", packet[:2])[0]
    rd = struct.unpack("!H", packet[2:4])[0] & 0x0100
    header = struct.pack("!HHHHHH", ident, 0x8080 | rd | rcode, 1, len(answers), 0, 0)
    body = b""
    for rtype, rdata in answers:
        body += struct.pack("!HHHIH", 0xC00C, rtype, 1, 60, len(rdata)) + rdata
    return header + packet[12:question_end] + body


def answer(packet):
    parsed = parse_question(packet)
    if parsed is None:
        return None
    _, _, qname, qtype, end = parsed
    name = qname.lower()
    if name.startswith("silent") or name.startswith("_zuvazuvuvoze._daz.silent"):
        return None
    if name == "empty.test" or name == "_zuvazuvuvoze._daz.empty.test":
        return response(packet, end, NOERROR, [])
    if name == "garbage.test":
        return packet[:2] + bytes(range(7, 200, 3))
    if name == "truncated.test":
        # Marked truncated: the resolver retries over TCP, where nothing listens.
        reply = bytearray(response(packet, end, NOERROR, []))
        reply[2] |= 0x02
        return bytes(reply)
    if name == "badrecords.test":
        # The question is echoed, but the one announced answer is cut off after its type.
        return response(packet, end, NOERROR, [])[:6] + b"\0\1\0\0\0\0" + packet[12:end] + b"\xc0\x0c\0"
    if name == "counter.test" and qtype == A:
        counter["value"] += 1
        return response(packet, end, NOERROR, [(A, socket.inet_aton("10.0.2.%d" % counter["value"]))])
    if qtype == SRV and name in SRV_RECORDS:
        rdatas = [(SRV, struct.pack("!HHH", p, w, port) + encode_name(t)) for p, w, port, t in SRV_RECORDS[name]]
        return response(packet, end, NOERROR, rdatas)
    if qtype == A and name in A_RECORDS:
        return response(packet, end, NOERROR, [(A, socket.inet_aton(a)) for a in A_RECORDS[name]])
    return response(packet, end, NXDOMAIN, [])


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((sys.argv[1], int(sys.argv[2])))
    while True:
        packet, peer = sock.recvfrom(4096)
        reply = answer(packet)
        if reply is None:
            continue
        parsed = parse_question(packet)
        if parsed and parsed[2].lower() == "late.test":
            threading.Timer(0.5, sock.sendto, (reply, peer)).start()
            continue
        sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
