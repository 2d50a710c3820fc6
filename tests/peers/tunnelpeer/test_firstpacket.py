"""Self-test of the server's first-packet check (python3 -m unittest in tests/peers). Valid packets
built by the client are read in the tunnel tests; here: what the check reports and when."""

import unittest

import ysma
from tunnelpeer.firstpacket import FirstPacketCheck


class RecordingControl:
    def __init__(self):
        self.events = []

    def emit(self, event, **fields):
        fields["event"] = event
        self.events.append(fields)


class Conn:
    def __init__(self, number):
        self.number = number


class FirstPacketCheckTest(unittest.TestCase):
    def setUp(self):
        self.control = RecordingControl()
        self.check = FirstPacketCheck(self.control)

    def test_keep_alives_before_the_first_packet_are_passed_over(self):
        conn = Conn(1)
        self.check.inspect(conn, b"LAPK")
        self.assertEqual([], self.control.events)
        self.check.inspect(conn, b"Sip0INVITE")
        self.check.inspect(conn, b"YSMA")
        self.assertEqual(1, len(self.control.events), "only the first packet of a connection is read")
        self.assertFalse(self.control.events[0]["valid"])
        self.assertIn("shorter than 34", self.control.events[0]["problems"])

    def test_each_connection_is_checked_once(self):
        for number in (1, 2, 1, 3):
            self.check.inspect(Conn(number), b"Sip0" + bytes(40))
        self.assertEqual([1, 2, 3], [event["conn"] for event in self.control.events])

    def test_compares_every_expected_field(self):
        password = b"\x00secret\xff"
        decoded = ysma.FirstPacket(7, ysma.data_hash(password), ysma.mac_hash("127.0.0.1"), b"x" * 255, 3, 0x5A, 0)
        cases = [
            ({}, []),
            ({"tunnel_id": 7, "password_hex": password.hex(), "name_hex": (b"x" * 300).hex(),
              "mac_text": "127.0.0.1"}, []),
            ({"tunnel_id": 8}, ["tunnel ID 7, expected 8"]),
            ({"password_hex": b"secret".hex()}, ["password hash"]),
            ({"name_hex": b"y".hex()}, ["name"]),
            ({"mac_text": "0.0.0.0"}, ["macHash"]),
        ]
        for expected, problems in cases:
            with self.subTest(expected=expected):
                self.check.cmd_expect(dict(expected, cmd="expect_first_packet", id=3))
                found = self.check.compare(decoded)
                self.assertEqual(len(problems), len(found), found)
                for wanted, got in zip(problems, found):
                    self.assertTrue(got.startswith(wanted), got)


if __name__ == "__main__":
    unittest.main()
