"""Tunnel frames: u16 little-endian payload length n, u16 little-endian n ^ 0xFFFF, n payload bytes."""

import struct

HEADER_SIZE = 4
MAX_PAYLOAD = 0xFFFF
KEEP_ALIVE = b"LAPK"


class BadHeader(Exception):
    def __init__(self, header):
        super().__init__("bad frame header " + header.hex())
        self.header = header


def encode(payload):
    if len(payload) > MAX_PAYLOAD:
        raise ValueError("payload of %d bytes cannot be framed" % len(payload))
    n = len(payload)
    return struct.pack("<HH", n, n ^ 0xFFFF) + payload


def raw_header(length, complement):
    """A header with any two halves, for sending malformed frames on purpose."""
    return struct.pack("<HH", length & 0xFFFF, complement & 0xFFFF)


class Deframer:
    """Cuts a byte stream into payloads. A header whose halves disagree raises BadHeader; nothing
    after it is trusted."""

    def __init__(self):
        self._buffer = bytearray()

    def feed(self, data):
        self._buffer += data
        packets = []
        while len(self._buffer) >= HEADER_SIZE:
            n, complement = struct.unpack_from("<HH", self._buffer, 0)
            if n != complement ^ 0xFFFF:
                raise BadHeader(bytes(self._buffer[:HEADER_SIZE]))
            if len(self._buffer) < HEADER_SIZE + n:
                break
            packets.append(bytes(self._buffer[HEADER_SIZE:HEADER_SIZE + n]))
            del self._buffer[:HEADER_SIZE + n]
        return packets

    def pending(self):
        return len(self._buffer)
