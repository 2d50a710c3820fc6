"""Self-test of the test server's frame codec (python3 -m unittest in tests/peers)."""

import unittest

from tunnelpeer import framing


class DeframerTest(unittest.TestCase):
    def test_cuts_stream_into_payloads_across_feeds(self):
        stream = framing.encode(b"Sip0one") + framing.encode(b"LAPK") + framing.encode(b"")
        cases = [[stream], [stream[:1], stream[1:3], stream[3:9], stream[9:]], [bytes([b]) for b in stream]]
        for chunks in cases:
            deframer = framing.Deframer()
            packets = []
            for chunk in chunks:
                packets += deframer.feed(chunk)
            self.assertEqual(packets, [b"Sip0one", b"LAPK", b""], chunks)
            self.assertEqual(deframer.pending(), 0)

    def test_rejects_header_whose_halves_disagree(self):
        deframer = framing.Deframer()
        with self.assertRaises(framing.BadHeader) as raised:
            deframer.feed(bytes.fromhex("10000000") + b"Sip0")
        self.assertEqual(raised.exception.header, bytes.fromhex("10000000"))

    def test_encodes_little_endian_length_and_complement(self):
        self.assertEqual(framing.encode(b"LAPK"), bytes.fromhex("0400fbff") + b"LAPK")
        self.assertEqual(framing.encode(b"x" * 0xFFFF)[:4], bytes.fromhex("ffff0000"))
        with self.assertRaises(ValueError):
            framing.encode(b"x" * 0x10000)


if __name__ == "__main__":
    unittest.main()
