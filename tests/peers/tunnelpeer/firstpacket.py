"""The server's check of every connection's opening: the first packet that is not a keep-alive must
be a valid "YSMA" (read strictly by ysma.py). Each connection gets one "first_packet" event with
the decoded fields, "valid" and the "problems" found. The command
  {"cmd": "expect_first_packet", "tunnel_id": 7, "password_hex": "...", "name_hex": "...",
   "mac_text": "127.0.0.1"}
sets what later packets are compared with (the password through the server's own Data::hash);
fields left out are not compared."""

import ysma

from . import framing

EXPECTED_FIELDS = ("tunnel_id", "password_hex", "name_hex", "mac_text")


class FirstPacketCheck:
    def __init__(self, control):
        self.control = control
        self.expected = {}
        self.checked = set()  # numbers of the connections whose first packet has been read

    def cmd_expect(self, command):
        self.expected = {key: command[key] for key in EXPECTED_FIELDS if key in command}

    def inspect(self, conn, packet):
        # A keep-alive queued while a slow connect was pending may precede the first packet.
        if conn.number in self.checked or packet == framing.KEEP_ALIVE:
            return
        self.checked.add(conn.number)
        try:
            decoded = ysma.decode(packet)
        except ysma.YsmaError as error:
            self.control.emit("first_packet", conn=conn.number, valid=False, problems=str(error))
            return
        problems = self.compare(decoded)
        self.control.emit("first_packet", conn=conn.number, valid=not problems, problems="; ".join(problems),
                          tunnel_id=decoded.tunnel_id, password_hash=decoded.password_hash,
                          mac_hash=decoded.mac_hash, name_hex=decoded.name.hex(), row=decoded.row)

    def compare(self, decoded):
        problems = []
        expected = self.expected
        if "tunnel_id" in expected and decoded.tunnel_id != expected["tunnel_id"]:
            problems.append("tunnel ID %d, expected %d" % (decoded.tunnel_id, expected["tunnel_id"]))
        if "password_hex" in expected:
            wanted = ysma.data_hash(bytes.fromhex(expected["password_hex"]))
            if decoded.password_hash != wanted:
                problems.append("password hash 0x%08X, expected 0x%08X" % (decoded.password_hash, wanted))
        if "name_hex" in expected:
            wanted = ysma.expected_name(bytes.fromhex(expected["name_hex"]))
            if decoded.name != wanted:
                problems.append("name %r, expected %r" % (decoded.name[:40], wanted[:40]))
        if "mac_text" in expected:
            wanted = ysma.mac_hash(expected["mac_text"])
            if decoded.mac_hash != wanted:
                problems.append("macHash 0x%08X, expected 0x%08X" % (decoded.mac_hash, wanted))
        return problems
