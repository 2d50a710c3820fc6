"""Media packets of the tunnel, written from the protocol description alone.

"RTP0": the tag, then blocks back to back. A block's header word (u16 little-endian) holds the block
size with its header in bits 0-10, two flags in bits 13 and 14 and the short form in bit 15. A long
block goes on with a port and an IPv4 address in network order (header 8 bytes); a short block with a
u16 little-endian word whose bits 5-15 are an index (header 4 bytes). The datagram follows.
"FWLP" / "PLBK": the tag and two 8-byte address fields (2 ignored bytes, port, IPv4 address)."""

import socket
import struct

RTP_TAG = b"RTP0"
LONG_HEADER = 8
SHORT_HEADER = 4
MAX_BLOCK = 0x7FF
SHORT_FORM = 0x8000
ADDRESS_PACKET_SIZE = 20


class Block:
    def __init__(self, data, address=None, index=0, flags=0):
        self.data = data
        self.address = address  # (ip text, port) of a long block; None for a short one
        self.index = index
        self.flags = flags  # bits 13 and 14 of the header word

    def describe(self):
        destination = "%s:%d" % self.address if self.address else ""
        return {"dest": destination, "len": len(self.data), "hex": self.data.hex(), "short": self.address is None,
                "index": self.index}


def long_block(address, data, size=None):
    """A long block; `size` overrides the size field to build a malformed one."""
    ip, port = address
    size = len(data) + LONG_HEADER if size is None else size
    if size > MAX_BLOCK:
        raise ValueError("a block holds at most %d bytes" % (MAX_BLOCK - LONG_HEADER))
    return struct.pack("<H", size) + struct.pack(">H", port) + socket.inet_aton(ip) + data


def short_block(index, data, size=None):
    size = len(data) + SHORT_HEADER if size is None else size
    if size > MAX_BLOCK:
        raise ValueError("a block holds at most %d bytes" % (MAX_BLOCK - SHORT_HEADER))
    return struct.pack("<HH", SHORT_FORM | size, (index & 0x7FF) << 5) + data


def parse(packet):
    """The blocks of an "RTP0" packet (tag included), and whether the walk reached the end cleanly: it
    stops at a size below the header's or a block that reaches past the end."""
    if packet[:4] != RTP_TAG:
        raise ValueError("not an RTP0 packet")
    area, offset, blocks = packet[4:], 0, []
    while offset < len(area):
        if offset + 2 > len(area):
            return blocks, False
        (word,) = struct.unpack_from("<H", area, offset)
        size, short = word & MAX_BLOCK, bool(word & SHORT_FORM)
        header = SHORT_HEADER if short else LONG_HEADER
        if size < LONG_HEADER or offset + size > len(area):
            return blocks, False
        flags = (word >> 13) & 3
        if short:
            (second,) = struct.unpack_from("<H", area, offset + 2)
            block = Block(area[offset + header:offset + size], index=second >> 5, flags=flags)
        else:
            (port,) = struct.unpack_from(">H", area, offset + 2)
            ip = socket.inet_ntoa(area[offset + 4:offset + 8])
            block = Block(area[offset + header:offset + size], address=(ip, port), flags=flags)
        blocks.append(block)
        offset += size
    return blocks, True


def rtp_packet(blocks):
    return RTP_TAG + b"".join(blocks)


def address_field(address):
    ip, port = address
    return b"\x02\x00" + struct.pack(">H", port) + socket.inet_aton(ip)


def address_packet(tag, first, second):
    """"FWLP" (second: the tunnel side's media address, first: the local phone paired with it) or "PLBK"."""
    return tag.encode("latin-1") + address_field(first) + address_field(second)


def parse_address(text):
    ip, port = text.rsplit(":", 1)
    return ip, int(port)
