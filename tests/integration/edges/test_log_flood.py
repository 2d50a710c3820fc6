#!/usr/bin/python3
"""What a flood costs the log, kind by kind: a LAN host or the tunnel server sends the same bad packet as
fast as it can for a few seconds, at the log level the example configuration uses. Each kind may write
its first line and a count (the few lines a 10 s period allows), and a call beside it keeps its media.
Each row prints its figures (lines of its kind, lines in all, media lost by the call beside)."""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bridge"))

import media_calls  # noqa: E402
import sbc_harness  # noqa: E402
from media_calls import rtp  # noqa: E402
from sbc_harness import LOOPBACK, phone_request  # noqa: E402
from tunnelpeer import rtpblocks  # noqa: E402

FLOOD_S = 3.0
MEDIA_GAP_S = 0.02
# Lines of the flood's kind one period may bring: its first line, and a failed read's explanation.
MOST_LINES_OF_KIND = 2
# Lines of other kinds in a row's window (statistics, keep-alives): none of them per packet.
MOST_OTHER_LINES = 10
MOST_MEDIA_LOSS = 0.1
# Another host than the phone's, as a LAN host would be.
FLOOD_SOURCE = "127.0.0.77"
TUNNEL_BATCH = 200


def without_call_id(text):
    return "".join(line + "\r\n" for line in text.split("\r\n")[:-1] if not line.startswith("Call-ID:")) + "\r\n"


def lan_sender(port_of, datagram):
    """Sends `datagram` from the flood's host to port_of(test) until stopped."""
    def run(test, stop):
        port = port_of(test)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((FLOOD_SOURCE, 0))
            sock.setblocking(False)
            while not stop.is_set():
                for _ in range(100):
                    try:
                        sock.sendto(datagram(test), (LOOPBACK, port))
                    except OSError:
                        pass  # a full buffer: the flood goes on
                    try:
                        sock.recv(65536)  # what the bridge answers is not kept
                    except OSError:
                        pass
                time.sleep(0.001)
    return run


def tunnel_sender(payload):
    """Has the tunnel server send the packet in batches until stopped."""
    def run(test, stop):
        packet = {"hex": payload.hex()}
        while not stop.is_set():
            test.server.command("send_many", packets=[packet] * TUNNEL_BATCH)
    return run


def rtp_socket(test):
    return test.bridge_media[1]


def sip_port(test):
    return test.bridge[1]


NOBODY = ("127.0.0.1", 9)
# (name, sender, the start of the kind's line as the log shows it after its level and source)
ROWS = [
    ("RTP from an unregistered source", lan_sender(rtp_socket, lambda test: rtp(7, 0xEE)),
     "which is not registered as a source"),
    ("RTP longer than a block carries", lan_sender(rtp_socket, lambda test: b"\x80" * 2045),
     "more than a packed RTP block can carry"),
    ("RTP longer than the read buffer", lan_sender(rtp_socket, lambda test: b"\x80" * 3000),
     "Error reading from RTP socket"),
    ("SIP that cannot be read", lan_sender(sip_port, lambda test: b"\x01\x02 not SIP\r\n\r\n"),
     "Dropped unparsable datagram"),
    ("SIP longer than the buffer", lan_sender(sip_port, lambda test: b"x" * 9000), "Datagram exceeded max length"),
    ("SIP without Call-ID", lan_sender(sip_port, lambda test: test.incomplete_request), "Dropping message from"),
    ("tunnel packet of an unknown tag", tunnel_sender(b"XYZW" + b"\x00" * 40), "Unknown packet: signature"),
    ("tunnel RTP for no phone", tunnel_sender(rtpblocks.rtp_packet([rtpblocks.long_block(NOBODY, b"\x80" * 20)] * 50)),
     "Has no registered RTP session"),
    ("tunnel SIP that cannot be read", tunnel_sender(b"Sip0\x01\x02 not SIP\r\n\r\n"), "Couldn't build SIP message"),
    ("tunnel SIP request without Call-ID", tunnel_sender(b"Sip0" + without_call_id(
        "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5080;branch=z9hG4bKflood\r\n"
        "From: <sip:200@10.0.0.5>;tag=f\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: flood@10.0.0.5\r\n"
        "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n").encode()), "has no Call-ID, dropped"),
    ("tunnel loopback packet too short", tunnel_sender(b"FWLP" + b"\x01" * 8), "Short packet: signature"),
]


class MediaBeside:
    """The call's phone sends its media through the bridge while a row runs; the PBX echoes it."""

    def __init__(self, media, bridge_media):
        self.media, self.bridge_media = media, bridge_media
        self.sent = 0
        self.sequence = 1000

    def run(self, stop):
        while not stop.is_set():
            self.media.send(rtp(self.sequence & 0xFFFF, 0x11), self.bridge_media)
            self.sequence += 1
            self.sent += 1
            time.sleep(MEDIA_GAP_S)

    def loss(self):
        """The share of this row's packets whose echo did not come back; resets the count."""
        echoes = self.media.collect(3, until=lambda got: len(got) >= self.sent)
        lost = 1 - min(len(echoes), self.sent) / max(1, self.sent)
        self.sent = 0
        return lost


def log_lines(sbc):
    """The log's lines that start an entry (a dump's continuation lines do not)."""
    return [line for line in sbc.log().split("\n") if " | " in line]


class LogFlood(media_calls.MediaCallTest):
    def test_each_flood_costs_a_few_lines_and_the_call_beside_keeps_its_media(self):
        self.bridge = self.start_bridge(log_level="INFO")
        media, self.bridge_media = self.pbx_call_to_phone(self.bridge, "beside")
        self.incomplete_request = without_call_id(
            phone_request("OPTIONS", self.bridge, 5999, "flood")).encode()
        beside = MediaBeside(media, self.bridge_media)
        figures = []
        for name, sender, line in ROWS:
            with self.subTest(name):
                before = len(log_lines(self.sbc))
                stop = threading.Event()
                threads = [threading.Thread(target=sender, args=(self, stop), daemon=True),
                           threading.Thread(target=beside.run, args=(stop,), daemon=True)]
                for thread in threads:
                    thread.start()
                time.sleep(FLOOD_S)
                stop.set()
                for thread in threads:
                    thread.join(timeout=10)
                loss = beside.loss()
                written = log_lines(self.sbc)[before:]
                of_kind = sum(1 for entry in written if line in entry)
                figures.append("%-36s %7d lines of the kind, %7d in all, media lost %5.1f%%" %
                               (name, of_kind, len(written), 100 * loss))
                sys.stderr.write(figures[-1] + "\n")
                others = [entry.split(" | ")[-1][:100] for entry in written if line not in entry]
                if others:
                    sys.stderr.write("    other lines, first ones: %r\n" % others[:4])
                self.assertGreaterEqual(of_kind, 1, "the flood was never seen")
                self.assertLessEqual(of_kind, MOST_LINES_OF_KIND)
                self.assertLessEqual(len(written), MOST_LINES_OF_KIND + MOST_OTHER_LINES,
                                     "\n".join(written[:20]))
                self.assertLessEqual(loss, MOST_MEDIA_LOSS)
        self.assertNotIn("Tunnel disconnected", self.sbc.log())


if __name__ == "__main__":
    sbc_harness.main()
