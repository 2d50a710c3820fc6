#!/usr/bin/python3
"""A flood of bad datagrams from another loopback address on the bridge's SIP port and on every RTP port: random bytes,
datagrams of the largest size, SIP texts cut short or with a header too long to read, and RTP-sized
packets from addresses no call knows. Throughout it the tunnel keeps going: the server hears from the
bridge at least every two seconds (its keep-alives while no call runs), the connection is never lost,
and a call placed in the middle of the flood is answered, carries its media both ways and ends."""

import os
import random
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bridge"))

import sbc_harness  # noqa: E402
from sbc_harness import LOOPBACK, BridgeTest, free_even_port, phone_request, rtp_ports, sdp_address  # noqa: E402
from tunnelpeer.sipmsg import tag_of, uri_of  # noqa: E402

FLOOD_S = 15
BURST = 40  # datagrams per port and burst
BURST_GAP_S = 0.01  # a few thousand datagrams a second on each port
LARGEST_DATAGRAM = 65507
MOST_SILENCE_S = 2.0
MEDIA_PACKETS = 25
# Another host than the phones': a sender on a phone's own address may take over that phone's media
# stream by design (the bridge learns a phone's actual RTP port from its first datagram).
FLOOD_SOURCE = "127.0.0.77"


def rtp(sequence, payload_byte):
    return struct.pack(">BBHII", 0x80, 0, sequence, sequence * 160, 0x5EED) + bytes([payload_byte]) * 160


def bad_datagrams(bridge, seed):
    """An endless, reproducible mix of datagrams that no phone sends."""
    chooser = random.Random(seed)
    invite = phone_request("INVITE", bridge, 5999, "flood", body="v=0\r\n")
    shapes = [
        lambda: bytes(chooser.getrandbits(8) for _ in range(chooser.randint(1, 1400))),
        lambda: b"\x00" * LARGEST_DATAGRAM,
        lambda: invite[:chooser.randint(1, len(invite) - 1)].encode(),
        lambda: invite.replace("Max-Forwards: 70", "Max-Forwards: 70\r\nX-Long: " + "a" * 60000).encode(),
        lambda: b"SIP/2.0 200 OK\r\n\r\n",
        lambda: rtp(chooser.getrandbits(16), 0xEE),
        lambda: b"\r\n\r\n",
    ]
    while True:
        yield chooser.choice(shapes)()


class Flood:
    """Senders on loopback, one thread per destination port, until stopped; counts what left."""

    def __init__(self, bridge, ports):
        self.stop = threading.Event()
        self.sent = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.send_to, args=(bridge, port, number), daemon=True)
                        for number, port in enumerate(ports)]

    def start(self):
        for thread in self.threads:
            thread.start()

    def send_to(self, bridge, port, seed):
        datagrams = bad_datagrams(bridge, seed)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((FLOOD_SOURCE, 0))
            sock.setblocking(False)
            while not self.stop.is_set():
                sent = 0
                for _ in range(BURST):
                    try:
                        sock.sendto(next(datagrams), (LOOPBACK, port))
                        sent += 1
                    except OSError:
                        pass  # a full buffer or a refused port: the flood goes on
                    try:
                        sock.recv(65536)  # what the bridge answers is not kept
                    except OSError:
                        pass
                with self.lock:
                    self.sent += sent
                time.sleep(BURST_GAP_S)

    def end(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=5)


class DatagramFlood(BridgeTest):
    def test_tunnel_and_a_call_survive_a_flood_on_the_sip_and_rtp_ports(self):
        bridge = self.start_bridge()
        ports = [bridge[1]] + rtp_ports(self.sbc.log())
        self.assertEqual(5, len(ports), ports)
        flood = Flood(bridge, ports)
        self.addCleanup(flood.end)
        start_index, started = len(self.server.snapshot()), time.monotonic()
        flood.start()

        time.sleep(FLOOD_S / 3)
        phone, media = self.udp_phone(), self.udp_phone(free_even_port())
        phone.send(phone_request("INVITE", bridge, phone.port, "flooded", body=sbc_harness.phone_sdp(media.port)),
                   bridge)
        ok = phone.expect("SIP/2.0 200 ", "flooded", seconds=10)
        phone.send(phone_request("ACK", bridge, phone.port, "flooded", to_tag=tag_of(ok.first("To")),
                                 request_uri=uri_of(ok.first("Contact")), routes=ok.values("Record-Route")), bridge)
        bridge_media = sdp_address(ok.encode())
        self.server.wait_sip("in", method="ACK", call_id="flooded")
        for number in range(MEDIA_PACKETS):
            media.send(rtp(number, 0x11), bridge_media)
            time.sleep(0.02)
        echoes = media.collect(5, until=lambda got: len(got) >= MEDIA_PACKETS)
        phone.send(phone_request("BYE", bridge, phone.port, "flooded", cseq=2, to_tag=tag_of(ok.first("To")),
                                 request_uri=uri_of(ok.first("Contact")), routes=ok.values("Record-Route")), bridge)
        phone.expect("SIP/2.0 200 ", "flooded", seconds=10)

        time.sleep(max(0.0, FLOOD_S - (time.monotonic() - started)))
        flood.end()
        ended = time.monotonic()
        self.assertGreater(flood.sent, 10000)

        # The phone's media is a trickle among the flood's packets on the same socket: most of it gets
        # through, and every echo is one of the phone's packets.
        sent = {rtp(number, 0x11) for number in range(MEDIA_PACKETS)}
        self.assertGreaterEqual(len(echoes), MEDIA_PACKETS * 0.8, len(echoes))
        self.assertTrue(all(data in sent and source == bridge_media for data, source in echoes))

        events = self.server.snapshot()[start_index:]
        self.assertEqual([], [e for e in events if e["event"] == "closed"])
        arrivals = [e["t"] for e in events if e["event"] == "packet"]
        keepalives = [e["t"] for e in events if e["event"] == "packet" and e["tag"] == "LAPK"]
        gaps = [later - earlier for earlier, later in zip([started] + arrivals, arrivals + [ended])]
        self.assertLess(max(gaps), MOST_SILENCE_S, "longest silence of the tunnel during the flood")
        self.assertGreaterEqual(len(keepalives), FLOOD_S / MOST_SILENCE_S - 2, len(keepalives))
        self.assertNotIn("Tunnel disconnected", self.sbc.log())


if __name__ == "__main__":
    sbc_harness.main()
