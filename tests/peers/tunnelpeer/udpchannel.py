"""The server's side of the tunnel's UDP channel for media. Its datagram socket is bound to the TCP
listener's own address and port (the tunnel sends its token there), opened by the first UDP
command. Commands:
  {"cmd": "udp_apdu", "text": "token-1"}    "APDU" + the token ("hex" for raw bytes) over TCP on the
                                             newest connection; the token becomes the expected one
  {"cmd": "udp_answer", "mode": "echo"}     how token datagrams are answered: "echo" (the same
                                             bytes back), "wrong" (the packet given as "tag" and
                                             "text" or "hex", by default "APDUnot-the-token"),
                                             or "ignore"
  {"cmd": "udp_echo"}                       echoes the last token datagram now, whatever the mode
  {"cmd": "udp_send", "tag": "RTP0", "text": "..."}   one datagram ("hex"; "size" pads with "x")
                                             to the tunnel's UDP address, learnt from its last token
                                             datagram, or to "port" on the listener's host
  {"cmd": "udp_close"}                      closes the datagram socket: the system then answers the
                                             tunnel's datagrams with ICMP "port unreachable"
Events: udp_packet (tag, len, hex, port = the sender's port, token = equal to the
expected token) for every datagram received, udp_answered (hex) for every answer sent, udp_sent (tag,
len, hex, port) for every other datagram sent.

Once the expected token has been echoed to it, the tunnel is acknowledged until the next "udp_apdu":
its "RTP0" datagrams go to the server's roles (the PBX) like "RTP0" packets over TCP, and what a role
answers to them goes back to it as datagrams. "RTP0" from anywhere else is only reported."""

import selectors
import socket

from . import framing
from . import rtpblocks

TOKEN_TAG = b"APDU"
DEFAULT_WRONG_ANSWER = TOKEN_TAG + b"not-the-token"
MAX_DATAGRAM = 65535


def token_of(command):
    """The token's bytes after the tag: "hex", or "text"."""
    if "hex" in command:
        return bytes.fromhex(command["hex"])
    return command.get("text", "").encode("latin-1")


class UdpChannel:
    def __init__(self, control):
        self.control = control
        self.server = None
        self.sock = None
        self.mode = "echo"
        self.wrong_answer = DEFAULT_WRONG_ANSWER
        self.expected = None  # the "APDU" packet last sent over TCP
        self.peer = None  # where the tunnel's last token datagram came from
        self.last_token = None
        self.acknowledged = None  # the address the expected token was echoed to

    def install(self, server):
        """Adds the UDP commands to the server's handlers."""
        self.server = server
        server.handlers.update({
            "udp_apdu": self.cmd_apdu,
            "udp_answer": self.cmd_answer,
            "udp_echo": self.cmd_echo,
            "udp_send": self.cmd_send,
            "udp_close": self.cmd_close,
        })

    def open(self):
        """Binds the datagram socket beside the listener, once; the listener's port is known by now."""
        if self.sock is not None:
            return
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((self.server.host, self.server.port))
        sock.setblocking(False)
        self.sock = sock
        self.server.selector.register(sock, selectors.EVENT_READ, self.on_readable)

    # --- datagrams ------------------------------------------------------------------------------

    def on_readable(self, _):
        try:
            data, source = self.sock.recvfrom(MAX_DATAGRAM)
        except (BlockingIOError, ConnectionError):
            return
        is_token = data[:4] == TOKEN_TAG
        self.control.emit("udp_packet", tag=data[:4].decode("latin-1"), len=len(data), hex=data.hex(),
                          port=source[1], token=is_token and data == self.expected)
        if not is_token:
            if data[:4] == rtpblocks.RTP_TAG and source == self.acknowledged:
                self.hand_to_roles(data, source)
            return
        self.peer = source
        self.last_token = data
        if self.mode == "echo":
            self.answer(data)
        elif self.mode == "wrong":
            self.answer(self.wrong_answer)

    def answer(self, data):
        self.sock.sendto(data, self.peer)
        self.control.emit("udp_answered", hex=data.hex())
        if data == self.expected:
            self.acknowledged = self.peer

    def hand_to_roles(self, packet, source):
        """A datagram belongs to no TCP connection; the roles answer it by datagram."""
        for role in self.server.roles:
            role.on_packet(None, packet, reply=lambda payload: self.transmit(payload, source))

    def transmit(self, data, destination):
        self.sock.sendto(data, destination)
        self.control.emit("udp_sent", tag=data[:4].decode("latin-1"), len=len(data), hex=data.hex(),
                          port=destination[1])

    # --- commands -------------------------------------------------------------------------------

    def cmd_apdu(self, command):
        self.open()
        self.expected = TOKEN_TAG + token_of(command)
        self.acknowledged = None  # the tunnel sends its media over TCP until the new token is echoed
        self.server.write(self.server.current(), framing.encode(self.expected))

    def cmd_answer(self, command):
        mode = command["mode"]
        if mode not in ("echo", "wrong", "ignore"):
            raise ValueError("unknown answer mode " + mode)
        self.open()
        self.mode = mode
        if mode == "wrong":
            self.wrong_answer = self.server.payload_of(command) or DEFAULT_WRONG_ANSWER

    def cmd_echo(self, command):
        if self.last_token is None:
            raise RuntimeError("no token datagram received yet")
        self.answer(self.last_token)

    def cmd_send(self, command):
        self.open()
        if "port" in command:
            destination = (self.server.host, command["port"])
        elif self.peer is not None:
            destination = self.peer
        else:
            raise RuntimeError("no UDP address of the tunnel known yet")
        data = self.server.payload_of(command)
        self.transmit(data + b"x" * max(0, command.get("size", 0) - len(data)), destination)

    def cmd_close(self, command):
        if self.sock is None:
            return
        self.server.selector.unregister(self.sock)
        self.sock.close()
        self.sock = None
