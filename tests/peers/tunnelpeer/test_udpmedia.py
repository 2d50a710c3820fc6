"""Self-test of media on the test server's UDP channel: "RTP0" datagrams of the acknowledged tunnel reach
the PBX and are echoed by datagram, media over TCP is echoed over TCP, and "RTP0" datagrams from an
unacknowledged tunnel or a stranger reach nobody (python3 -m unittest in tests/peers; loopback only)."""

import socket
import time
import unittest

from tunnelpeer import framing, pbx, rtpblocks
from tunnelpeer.server import TunnelServer
from tunnelpeer.test_pbx import PHONE_SDP, phone_request
from tunnelpeer.udpchannel import UdpChannel

PBX_MEDIA = ("127.0.0.1", 40000)  # the first call's media address at the test PBX
PHONE_MEDIA = ("127.0.0.1", 6000)  # from PHONE_SDP
QUIET_S = 0.2


class Recorder:
    """The control channel's event side, kept for the test."""

    def __init__(self):
        self.events = []

    def emit(self, event, **fields):
        self.events.append(dict(fields, event=event))

    def named(self, name):
        return [event for event in self.events if event["event"] == name]


class Tunnel:
    """The client side: a TCP connection to the server and a UDP socket on the TCP socket's own address."""

    def __init__(self, port):
        self.tcp = socket.create_connection(("127.0.0.1", port), timeout=2)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(self.tcp.getsockname())
        self.deframer = framing.Deframer()

    def frames(self, seconds=QUIET_S):
        """The packets that arrive over TCP within `seconds`."""
        packets, deadline = [], time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.tcp.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                packets += self.deframer.feed(self.tcp.recv(65536))
            except socket.timeout:
                break
        return packets

    def datagrams(self, seconds=QUIET_S):
        received, deadline = [], time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.udp.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                received.append(self.udp.recv(65536))
            except socket.timeout:
                break
        return received

    def close(self):
        self.tcp.close()
        self.udp.close()


class UdpMedia(unittest.TestCase):
    def setUp(self):
        self.control = Recorder()
        self.server = TunnelServer(self.control)
        self.server.listen()
        self.channel = UdpChannel(self.control)
        self.channel.install(self.server)
        pbx.attach(self.server, ("127.0.0.1", 5080))
        self.addCleanup(self.close_server)
        self.tunnel = Tunnel(self.server.port)
        self.addCleanup(self.tunnel.close)
        self.pump(lambda: self.control.named("connected"), "the connection")
        self.tunnel.tcp.sendall(framing.encode(b"Sip0" + phone_request("INVITE", body=PHONE_SDP).encode()))
        self.pump(lambda: [e for e in self.control.named("sip") if e["dir"] == "out" and e["status"] == 200],
                  "the PBX's answer")
        self.tunnel.frames()

    def close_server(self):
        self.server.selector.close()
        for sock in [self.server.listener] + [conn.sock for conn in self.server.connections]:
            sock.close()
        if self.channel.sock is not None:
            self.channel.sock.close()

    def pump(self, condition, what, seconds=2):
        """Runs the server's loop until `condition()` holds."""
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                self.fail("%s: not within %g s; events %s" % (what, seconds, self.control.events[-5:]))
            for key, _ in self.server.selector.select(0.02):
                key.data(key.fileobj)
            self.server.run_due()

    def command(self, name, **fields):
        self.server.handlers[name](dict(fields, cmd=name))

    def handshake(self, mode="echo", token="token-1"):
        """The token over TCP, its datagram to the server and, when answered, the echo."""
        self.command("udp_answer", mode=mode)
        self.command("udp_apdu", text=token)
        (packet,) = self.tunnel.frames()
        self.assertEqual(b"APDU" + token.encode(), packet)
        start = len(self.control.events)
        self.tunnel.udp.sendto(packet, ("127.0.0.1", self.server.port))
        self.pump(lambda: [e for e in self.control.events[start:] if e["event"] == "udp_packet"], "the token")
        if mode == "echo":
            self.assertEqual([packet], self.tunnel.datagrams())

    def media(self, payload):
        return rtpblocks.rtp_packet([rtpblocks.long_block(PBX_MEDIA, payload)])

    def echo(self, payload):
        return rtpblocks.rtp_packet([rtpblocks.long_block(PHONE_MEDIA, payload)])

    def send_datagram(self, packet, sender=None):
        """Sends an "RTP0" datagram and runs the server until it has read it; the events it caused."""
        start = len(self.control.events)
        (sender or self.tunnel.udp).sendto(packet, ("127.0.0.1", self.server.port))
        self.pump(lambda: [e for e in self.control.events[start:] if e["event"] == "udp_packet"], "the datagram")
        return self.control.events[start:]

    def test_media_of_the_acknowledged_tunnel_is_echoed_by_datagram(self):
        self.handshake()
        events = self.send_datagram(self.media(b"\x80" * 20))
        self.assertEqual(["udp_packet", "rtp", "udp_sent"], [event["event"] for event in events])
        self.assertEqual(("%s:%d" % PBX_MEDIA, 1), (events[1]["blocks"][0]["dest"], events[1]["echoed"]))
        self.assertEqual((self.echo(b"\x80" * 20).hex(), self.tunnel.udp.getsockname()[1]),
                         (events[2]["hex"], events[2]["port"]))
        self.assertEqual([self.echo(b"\x80" * 20)], self.tunnel.datagrams())
        self.assertEqual([], self.tunnel.frames())

    def test_media_over_tcp_is_echoed_over_tcp_while_acknowledged(self):
        self.handshake()
        start = len(self.control.events)
        self.tunnel.tcp.sendall(framing.encode(self.media(b"tcp")))
        self.pump(lambda: [e for e in self.control.events[start:] if e["event"] == "rtp"], "the media")
        self.assertEqual([self.echo(b"tcp")], self.tunnel.frames())
        self.assertEqual([], self.tunnel.datagrams())
        self.assertEqual([], self.control.named("udp_sent"))

    def test_rtp_datagrams_reach_nobody_unless_the_tunnel_is_acknowledged(self):
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(stranger.close)
        stranger.bind(("127.0.0.1", 0))
        cases = [("token not echoed", lambda: self.handshake(mode="ignore"), None),
                 ("from another address", self.handshake, stranger),
                 ("a new token sent", lambda: (self.handshake(), self.command("udp_apdu", text="token-2"),
                                               self.tunnel.frames()), None)]
        for name, setup, sender in cases:
            setup()
            events = self.send_datagram(self.media(name.encode()), sender)
            self.assertEqual(["udp_packet"], [event["event"] for event in events], name)
            self.assertEqual(("RTP0", False), (events[0]["tag"], events[0]["token"]), name)
            self.assertEqual([], self.tunnel.datagrams(), name)
            self.assertEqual([], self.tunnel.frames(), name)


if __name__ == "__main__":
    unittest.main()
