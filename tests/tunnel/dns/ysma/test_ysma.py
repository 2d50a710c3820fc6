#!/usr/bin/python3
"""The test server's "YSMA" decoder against first packets built by the client's own code.
Usage: test_ysma.py PATH_TO_YSMA_PACKET_TOOL"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "peers"))
import ysma  # noqa: E402

TOOL = None


def packets(tunnel_id, password, name, mac_text, count):
    password = password.encode() if isinstance(password, str) else password
    name = name.encode() if isinstance(name, str) else name
    result = subprocess.run([TOOL, str(tunnel_id), password.hex(), name.hex(), mac_text, str(count)],
                            check=True, capture_output=True, timeout=30)
    return [bytes.fromhex(line) for line in result.stdout.decode().split()]


class DecodesClientPackets(unittest.TestCase):
    CASES = [
        # (tunnel ID, password, name, hardware address text)
        (1, "password", "", "0.0.0.0"),
        (7, "secret123", "Bridge", "00:1A:2B:3C:4D:5E"),
        (0xFFFFFFFF, "", "x" * 255, "0.0.0.0"),
        (42, "a", "n" * 300, "00:11:22:33:44:55:66:77"),
        (123456, "p\xe4ss w\u00f6rd", "Office \u00fcber", "AA:BB:CC:DD:EE:FF"),
        (99, b"\x00\xff\x80binary", b"name\x01\x7f", "0.0.0.0"),
    ]

    def test_every_field_reads_back(self):
        for tunnel_id, password, name, mac_text in self.CASES:
            with self.subTest(tunnel_id=tunnel_id, name=name[:20]):
                for packet in packets(tunnel_id, password, name, mac_text, 20):
                    decoded = ysma.decode(packet)
                    self.assertEqual(tunnel_id, decoded.tunnel_id)
                    self.assertEqual(ysma.data_hash(password), decoded.password_hash)
                    self.assertEqual(ysma.mac_hash(mac_text), decoded.mac_hash)
                    self.assertEqual(ysma.expected_name(name), decoded.name)
                    self.assertEqual(len(ysma.expected_name(name)) + 34, len(packet))

    def test_known_password_hashes(self):
        for password, expected in [("password", 0x971E92A0), ("secret123", 0xA3C6BA1C), ("", 0x2C092EB8)]:
            decoded = ysma.decode(packets(5, password, "B", "0.0.0.0", 1)[0])
            self.assertEqual(expected, decoded.password_hash, password)
        self.assertEqual(0x43DB5ED6 | 0x80000000, ysma.mac_hash("0.0.0.0"))

    def test_every_row_and_fresh_random_bits(self):
        decoded = [ysma.decode(p) for p in packets(3, "password", "B", "0.0.0.0", 400)]
        self.assertEqual(set(range(8)), {d.row for d in decoded})
        self.assertGreater(len({d.random_byte for d in decoded}), 64)

    def test_lengths_at_the_name_limit(self):
        for length, expected_size in [(0, 34), (254, 288), (255, 289), (256, 289), (300, 289)]:
            packet = packets(1, "pw", "q" * length, "0.0.0.0", 1)[0]
            self.assertEqual(expected_size, len(packet), length)
            self.assertEqual(min(length, 255), packet[32])
            self.assertEqual(0, packet[-1])


class RejectsMalformedPackets(unittest.TestCase):
    def setUp(self):
        self.good = bytearray(packets(77, "password", "Bridge", "0.0.0.0", 1)[0])
        ysma.decode(bytes(self.good))

    def assertRejected(self, packet, reason):
        with self.assertRaises(ysma.YsmaError, msg=reason):
            ysma.decode(bytes(packet))

    def test_framing_faults(self):
        cases = {
            "too short": self.good[:33],
            "wrong tag": b"YSMB" + self.good[4:],
            "reserved byte set": self.good[:25] + b"\x01" + self.good[26:],
            "name longer than its length": self.good + b"\x00",
            "missing terminator": self.good[:-1] + b"\x41",
            "truncated name": self.good[:-2],
        }
        for reason, packet in cases.items():
            self.assertRejected(packet, reason)

    def test_mac_hash_without_bit_31(self):
        packet = bytearray(self.good)
        packet[19] &= 0x7F
        self.assertRejected(packet, "macHash bit 31")

    def test_every_single_flipped_bit_of_the_password_words(self):
        for position in range(64):
            packet = bytearray(self.good)
            packet[8 + position // 8] ^= 1 << (position % 8)
            try:
                decoded = ysma.decode(bytes(packet))
            except ysma.YsmaError:
                continue
            # A flip the structure cannot see must at least change the password hash read.
            self.assertNotEqual(ysma.data_hash("password"), decoded.password_hash, position)


class TablesFile(unittest.TestCase):
    def test_broken_tables_are_refused(self):
        import tempfile
        with open(ysma.DEFAULT_TABLES, encoding="ascii") as header:
            source = header.read()
        broken = source.replace("{18, 21, 35, 9, 29, 13, 17, 56}", "{18, 21, 35, 9, 29, 13, 17, 0}")
        self.assertNotEqual(source, broken)
        with tempfile.NamedTemporaryFile("w", suffix=".h", delete=False) as copy:
            copy.write(broken)
        try:
            with self.assertRaises(ysma.YsmaError):
                ysma.load_tables(copy.name)
        finally:
            os.unlink(copy.name)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
