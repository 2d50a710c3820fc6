"""The tunnel client's first packet ("YSMA"), read strictly, for the test tunnel server.

Layout (little-endian): "YSMA", tunnel ID, scrambled password hash (w0, w1), macHash, 12 reserved
zero bytes, the name length n (at most 255), n name bytes, one zero byte. The scrambler's bit
positions are read from the client's own tables header (tunnel/dns/ScramblerTables.h), so both sides
always use the same values. Standard library only.
"""

import os
import re
import struct

TAG = b"YSMA"
FIXED_SIZE = 34
MAX_NAME = 255
START_POSITIONS = (0, 12, 38, 47)
MARKER_PAIRS = ((20, 39), (45, 52), (10, 16))  # (set when the row bit is 1, set when it is 0)
PARITY_POSITION = 63

DEFAULT_TABLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tunnel", "dns",
                              "ScramblerTables.h")
TABLE_SHAPES = {"hashBitPositions": 32, "checkBitPositions": 8, "randomBitPositions": 8}

# The SIP library's Data::hash: a four-lane Pearson hash over the bytes.
PEARSON = bytes([
    44, 9, 46, 184, 21, 30, 92, 231, 79, 7, 166, 237, 173, 72, 91, 123,
    212, 183, 16, 99, 85, 45, 190, 130, 118, 107, 169, 119, 100, 179, 251, 177,
    23, 125, 12, 101, 121, 246, 61, 38, 156, 114, 159, 57, 181, 145, 198, 182,
    58, 215, 174, 225, 82, 178, 150, 161, 63, 103, 32, 203, 68, 151, 139, 55,
    143, 2, 36, 110, 209, 154, 204, 89, 62, 17, 187, 226, 31, 105, 195, 208,
    49, 56, 238, 172, 37, 3, 234, 206, 134, 233, 19, 148, 64, 4, 10, 224,
    144, 88, 93, 191, 20, 131, 138, 199, 243, 244, 39, 50, 214, 87, 6, 84,
    185, 112, 171, 75, 192, 193, 239, 69, 106, 43, 194, 1, 78, 67, 116, 200,
    83, 70, 213, 25, 59, 137, 52, 13, 153, 42, 232, 0, 133, 210, 76, 33,
    255, 236, 124, 104, 65, 201, 53, 155, 140, 254, 54, 196, 120, 146, 216, 29,
    28, 86, 245, 90, 98, 26, 81, 115, 180, 66, 102, 136, 167, 51, 109, 132,
    77, 175, 14, 202, 222, 48, 223, 188, 40, 242, 157, 5, 128, 229, 71, 127,
    164, 207, 247, 8, 80, 149, 94, 160, 47, 117, 135, 176, 129, 142, 189, 97,
    11, 250, 221, 218, 96, 220, 35, 197, 152, 126, 219, 74, 170, 252, 163, 41,
    95, 27, 34, 22, 205, 230, 241, 186, 168, 228, 253, 249, 113, 108, 111, 211,
    235, 217, 165, 122, 15, 141, 158, 147, 240, 24, 162, 18, 60, 73, 227, 248,
])


class YsmaError(ValueError):
    """The packet is not a well-formed first packet."""


class FirstPacket:
    def __init__(self, tunnel_id, password_hash, mac_hash, name, row, random_byte, check_byte):
        self.tunnel_id = tunnel_id
        self.password_hash = password_hash
        self.mac_hash = mac_hash
        self.name = name
        self.row = row
        self.random_byte = random_byte
        self.check_byte = check_byte

    def __repr__(self):
        return ("FirstPacket(id=%d, password_hash=0x%08X, mac_hash=0x%08X, name=%r, row=%d)"
                % (self.tunnel_id, self.password_hash, self.mac_hash, self.name, self.row))


def data_hash(data):
    """Data::hash of bytes (or of a str, taken as UTF-8)."""
    if isinstance(data, str):
        data = data.encode()
    lanes = list(PEARSON[0:4])
    for byte in data:
        lanes = [PEARSON[byte ^ lane] for lane in lanes]
    return (lanes[0] << 24) | (lanes[1] << 16) | (lanes[2] << 8) | lanes[3]


def mac_hash(text):
    """macHash of a hardware address text (or of the "0.0.0.0" fall-back)."""
    return data_hash(text) | 0x80000000


def load_tables(path=DEFAULT_TABLES):
    """{table name: 8 rows of positions}, read from the C++ header, with its properties checked."""
    with open(path, encoding="ascii") as header:
        source = re.sub(r"//[^\n]*", "", header.read())
    tables = {}
    for name, width in TABLE_SHAPES.items():
        match = re.search(r"\b%s\s*\[\s*8\s*\]\s*\[\s*%d\s*\]\s*=\s*\{(.*?)\};" % (name, width), source, re.S)
        if not match:
            raise YsmaError("table %s[8][%d] not found in %s" % (name, width, path))
        rows = [[int(value) for value in re.findall(r"\d+", row)] for row in re.findall(r"\{([^{}]*)\}", match.group(1))]
        if len(rows) != 8 or any(len(row) != width for row in rows):
            raise YsmaError("table %s is not 8 rows of %d" % (name, width))
        tables[name] = rows
    fixed = set(START_POSITIONS) | {p for pair in MARKER_PAIRS for p in pair} | {PARITY_POSITION}
    for row in range(8):
        positions = tables["hashBitPositions"][row] + tables["checkBitPositions"][row] + tables["randomBitPositions"][row]
        if len(set(positions)) != 48 or set(positions) & fixed or max(positions) > 63:
            raise YsmaError("row %d of the tables breaks their rules" % row)
    return tables


_tables = None


def _default_tables():
    global _tables
    if _tables is None:
        _tables = load_tables()
    return _tables


def popcount(value):
    return bin(value).count("1")


def unscramble(w0, w1, tables=None):
    """(password hash, row, random byte, check byte) from the two words; YsmaError when any bit is
    out of place."""
    tables = tables or _default_tables()
    x = w0 | (w1 << 32)
    bit = lambda position: (x >> position) & 1

    for position in START_POSITIONS:
        if not bit(position):
            raise YsmaError("start position %d is clear" % position)
    row = 0
    for index, (when_one, when_zero) in enumerate(MARKER_PAIRS):
        if bit(when_one) == bit(when_zero):
            raise YsmaError("row marker pair %d/%d must have exactly one bit" % (when_one, when_zero))
        row |= bit(when_one) << index
    if bit(PARITY_POSITION) != popcount(row) % 2:
        raise YsmaError("parity bit does not match row %d" % row)

    hash_positions = tables["hashBitPositions"][row]
    check_positions = tables["checkBitPositions"][row]
    random_positions = tables["randomBitPositions"][row]
    masked = 0
    for i, position in enumerate(hash_positions):
        masked |= bit(position) << (31 - i)
    check = sum(bit(position) << (7 - j) for j, position in enumerate(check_positions))
    random_byte = sum(bit(position) << (7 - j) for j, position in enumerate(random_positions))

    used = set(START_POSITIONS) | set(hash_positions) | set(check_positions) | set(random_positions)
    used |= {pair[0] if (row >> index) & 1 else pair[1] for index, pair in enumerate(MARKER_PAIRS)}
    if row in (1, 2, 4, 7):
        used.add(PARITY_POSITION)
    stray = [position for position in range(64) if bit(position) and position not in used]
    if stray:
        raise YsmaError("bits set outside the row's positions: %s" % stray)

    mask = random_byte | (check << 8) | ((~check & 0xFF) << 16) | ((~random_byte & 0xFF) << 24)
    password_hash = masked ^ mask
    expected_check = ((popcount(password_hash) & 0x1F) << 3) | (popcount(random_byte) & 0x07)
    if check != expected_check:
        raise YsmaError("check byte 0x%02X, expected 0x%02X" % (check, expected_check))
    return password_hash, row, random_byte, check


def decode(payload, tables=None):
    """A FirstPacket from a whole "YSMA" payload (tag included); YsmaError unless every byte is
    where it belongs."""
    if len(payload) < FIXED_SIZE:
        raise YsmaError("%d bytes: shorter than %d" % (len(payload), FIXED_SIZE))
    if payload[0:4] != TAG:
        raise YsmaError("tag %r, expected %r" % (payload[0:4], TAG))
    tunnel_id, w0, w1, mac = struct.unpack_from("<IIII", payload, 4)
    if any(payload[20:32]):
        raise YsmaError("reserved bytes 20..31 are not zero")
    length = payload[32]
    if len(payload) != length + FIXED_SIZE:
        raise YsmaError("%d bytes for a name of %d: expected %d" % (len(payload), length, length + FIXED_SIZE))
    if payload[33 + length] != 0:
        raise YsmaError("name is not followed by a zero byte")
    if not mac & 0x80000000:
        raise YsmaError("macHash 0x%08X lacks bit 31" % mac)
    password_hash, row, random_byte, check = unscramble(w0, w1, tables)
    return FirstPacket(tunnel_id, password_hash, mac, bytes(payload[33:33 + length]), row, random_byte, check)


def expected_name(name):
    """The name bytes the packet carries for a configured bridge name."""
    if isinstance(name, str):
        name = name.encode()
    return name[:MAX_NAME]
