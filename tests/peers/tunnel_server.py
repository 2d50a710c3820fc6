#!/usr/bin/python3
"""Test tunnel server. Listens on 127.0.0.1 (port 0 unless --port is given), prints
{"event": "listening", "port": N} and then takes JSON commands on stdin, one per line, e.g.
  {"cmd": "send", "tag": "Sip0", "text": "INVITE ..."}     one frame (hex payload with "hex")
  {"cmd": "send", "hex": "...", "split": [2, 5], "gap_ms": 100}
  {"cmd": "send_many", "packets": [{"tag": "RTP0", "text": "x"}, ...]}   frames in one write
  {"cmd": "send_raw", "hex": "10000000"}                     bytes as they stand (bad headers)
  {"cmd": "trickle", "raw": "...", "gap_ms": 20}             byte by byte
  {"cmd": "keepalive"} {"cmd": "stop_reading", "rcvbuf": 4096} {"cmd": "resume_reading"}
  {"cmd": "close"} {"cmd": "reset"} {"cmd": "refuse"} {"cmd": "accept"} {"cmd": "quit"}
  {"cmd": "secure", "answer": 1, "tls": "tls1", "record_size": 0, "client_cert": false}
                                 how "CSR0" offers are answered (tunnelpeer/secure.py); by default
                                 "SSA0" with methods 1 and then TLS 1.0 on the same socket
Events on stdout: listening, connected, packet (tag, len, hex, arrival time t, secure), bad_frame,
ssa_sent, tls_established (version, cipher, peer_cn), tls_failed, closed (reason: eof, reset,
close_notify, tls_eof, ...), ok / error (one per command). With --check-first-packet every
connection's first packet is decoded as "YSMA" and reported as a first_packet event (see
tunnelpeer/firstpacket.py), and the command {"cmd": "expect_first_packet", ...} sets the fields it
must carry. The UDP channel's commands (udp_apdu, udp_answer, udp_echo, udp_send) and events
(udp_packet, udp_answered, udp_sent) are described in tunnelpeer/udpchannel.py. With --pbx HOST:PORT the server
also acts as the PBX behind the tunnel (tunnelpeer/pbx.py: its "pbx_..." commands, "sip" and "rtp"
events). The server ends when stdin closes."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tunnelpeer.control import Control  # noqa: E402
from tunnelpeer.firstpacket import FirstPacketCheck  # noqa: E402
from tunnelpeer import pbx  # noqa: E402
from tunnelpeer.server import TunnelServer  # noqa: E402
from tunnelpeer.udpchannel import UdpChannel  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--check-first-packet", action="store_true")
    parser.add_argument("--pbx", metavar="HOST:PORT", help="act as the PBX with this SIP address (tunnelpeer/pbx.py)")
    args = parser.parse_args()
    if not args.host.startswith("127."):
        parser.error("the test server listens on loopback only")
    control = Control()
    inspector = FirstPacketCheck(control) if args.check_first_packet else None
    server = TunnelServer(control, args.host, args.port, inspector)
    UdpChannel(control).install(server)
    if args.pbx:
        host, port = args.pbx.rsplit(":", 1)
        pbx.attach(server, (host, int(port)))
    server.run()


if __name__ == "__main__":
    main()
