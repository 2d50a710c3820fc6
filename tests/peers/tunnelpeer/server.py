"""The test tunnel server: one listener on loopback, any number of client connections (commands act
on the newest one), and a timeline of scheduled writes so that bytes can be trickled or split."""

import heapq
import itertools
import os
import selectors
import socket
import ssl
import struct
import time

from . import framing
from . import secure

CREDENTIALS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "credentials")


class Connection:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.deframer = framing.Deframer()
        self.reading = True
        self.open = True
        self.secure = None  # a secure.SecureSession once the negotiation has started TLS


class TunnelServer:
    def __init__(self, control, host="127.0.0.1", port=0, inspector=None):
        self.control = control
        # Sees every packet received, with its connection (the first-packet check).
        self.inspector = inspector
        self.host = host
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.listener = None
        # While connects are refused: the port bound but not listening, so that no local socket
        # (a client's own, say) is given it and then connects to itself.
        self.port_holder = None
        self.connections = []
        self.numbers = itertools.count(1)
        self.timeline = []  # heap of (due, sequence, action)
        self.sequence = itertools.count()
        self.running = True
        self.secure_policy = secure.SecurePolicy(credentials=CREDENTIALS)
        self.handlers = {
            "secure": self.cmd_secure,
            "send": self.cmd_send,
            "send_many": self.cmd_send_many,
            "send_raw": self.cmd_send_raw,
            "keepalive": self.cmd_keepalive,
            "trickle": self.cmd_trickle,
            "stop_reading": self.cmd_stop_reading,
            "resume_reading": self.cmd_resume_reading,
            "close": self.cmd_close,
            "reset": self.cmd_reset,
            "refuse": self.cmd_refuse,
            "accept": self.cmd_accept,
            "quit": self.cmd_quit,
        }
        if inspector is not None:
            self.handlers["expect_first_packet"] = inspector.cmd_expect
        self.roles = []  # what the server stands for behind the tunnel (the PBX): sees every packet

    def add_role(self, role):
        self.roles.append(role)
        self.handlers.update(role.commands())

    # --- listener -------------------------------------------------------------------------------

    def listen(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((self.host, self.port))
        sock.listen(16)
        sock.setblocking(False)
        self.port = sock.getsockname()[1]
        self.listener = sock
        self.selector.register(sock, selectors.EVENT_READ, self.on_accept)

    def on_accept(self, sock):
        client, _ = sock.accept()
        client.setblocking(False)
        conn = Connection(next(self.numbers), client)
        self.connections.append(conn)
        self.selector.register(client, selectors.EVENT_READ, lambda s, c=conn: self.on_readable(c))
        self.control.emit("connected", conn=conn.number)

    # --- client connections ---------------------------------------------------------------------

    def on_readable(self, conn):
        # A command handled earlier in the same select round may have closed it.
        if not conn.open:
            return
        if conn.secure is not None:
            self.on_secure_readable(conn)
            return
        try:
            data = conn.sock.recv(65536)
        except BlockingIOError:
            return
        except ConnectionError as error:
            self.drop(conn, "reset", str(error))
            return
        if not data:
            self.drop(conn, "eof", "")
            return
        self.take_bytes(conn, data)

    def take_bytes(self, conn, data):
        arrival = time.monotonic()
        try:
            packets = conn.deframer.feed(data)
        except framing.BadHeader as bad:
            self.control.emit("bad_frame", conn=conn.number, header=bad.header.hex())
            self.drop(conn, "bad_frame", "", close=True)
            return
        for packet in packets:
            self.control.emit("packet", conn=conn.number, t=arrival, tag=packet[:4].decode("latin-1"),
                              len=len(packet), hex=packet.hex(), secure=conn.secure is not None)
            if self.inspector is not None:
                self.inspector.inspect(conn, packet)
            for role in self.roles:
                role.on_packet(conn, packet)
            if packet[:4] == secure.SECURE_OFFER and conn.secure is None:
                self.on_secure_offer(conn)
                return  # what follows the offer belongs to the TLS handshake

    # --- secure negotiation ---------------------------------------------------------------------

    def on_secure_offer(self, conn):
        policy = self.secure_policy
        if policy.answer is None:
            return
        self.write(conn, secure.answer_frame(policy))
        self.control.emit("ssa_sent", conn=conn.number, hex=policy.answer_payload().hex())
        if policy.tls == "none" or not conn.open:
            return
        self.selector.unregister(conn.sock)
        if policy.tls == "stall":
            conn.reading = False
            return
        conn.secure = secure.SecureSession(policy, conn.sock)
        conn.sock = conn.secure.sock
        self.selector.register(conn.sock, selectors.EVENT_READ, lambda s, c=conn: self.on_readable(c))

    def on_secure_readable(self, conn):
        session = conn.secure
        if not session.established:
            try:
                if not session.handshake():
                    return
            except (ssl.SSLError, OSError) as error:
                self.control.emit("tls_failed", conn=conn.number, text=str(error))
                self.drop(conn, "tls_failed", str(error))
                return
            self.control.emit("tls_established", conn=conn.number, **session.describe())
        try:
            data = session.receive()
        except ssl.SSLEOFError as error:
            self.drop(conn, "tls_eof", str(error))
            return
        except (ssl.SSLError, OSError) as error:
            self.drop(conn, "reset", str(error))
            return
        if data == b"":
            self.drop(conn, "close_notify", "")
        elif data is not None:
            self.take_bytes(conn, data)

    def drop(self, conn, reason, text, close=True):
        if not conn.open:
            return
        conn.open = False
        if conn.reading:
            self.selector.unregister(conn.sock)
        if close:
            conn.sock.close()
        self.control.emit("closed", conn=conn.number, reason=reason, text=text)

    def current(self):
        for conn in reversed(self.connections):
            if conn.open:
                return conn
        raise RuntimeError("no open connection")

    def write(self, conn, data):
        if not conn.open:
            return
        if conn.secure is not None:
            try:
                conn.secure.write(data)
            except (ssl.SSLError, OSError) as error:
                self.drop(conn, "reset", str(error))
            return
        conn.sock.setblocking(True)
        try:
            conn.sock.sendall(data)
        except ConnectionError as error:
            self.drop(conn, "reset", str(error))
            return
        finally:
            if conn.open:
                conn.sock.setblocking(False)

    def schedule(self, delay, action):
        heapq.heappush(self.timeline, (time.monotonic() + delay, next(self.sequence), action))

    def schedule_chunks(self, conn, chunks, gap):
        """Writes the chunks one after the other, `gap` seconds apart, the first at once."""
        for index, chunk in enumerate(chunks):
            self.schedule(index * gap, lambda c=conn, b=chunk: self.write(c, b))

    # --- commands -------------------------------------------------------------------------------

    @staticmethod
    def payload_of(command):
        if "hex" in command:
            return bytes.fromhex(command["hex"])
        return command.get("tag", "").encode("latin-1") + command.get("text", "").encode("latin-1")

    def cmd_send(self, command):
        """One frame; "split": byte counts of the first pieces, written "gap_ms" apart."""
        frame = framing.encode(self.payload_of(command))
        pieces, offset = [], 0
        for size in command.get("split", []):
            pieces.append(frame[offset:offset + size])
            offset += size
        pieces.append(frame[offset:])
        self.schedule_chunks(self.current(), [p for p in pieces if p], command.get("gap_ms", 0) / 1000.0)

    def cmd_send_many(self, command):
        """Several frames in one write."""
        data = b"".join(framing.encode(self.payload_of(p)) for p in command["packets"])
        self.write(self.current(), data)

    def cmd_send_raw(self, command):
        self.write(self.current(), bytes.fromhex(command["hex"]))

    def cmd_keepalive(self, command):
        self.write(self.current(), framing.encode(framing.KEEP_ALIVE))

    def cmd_trickle(self, command):
        """Raw bytes ("hex") or one frame, byte by byte, "gap_ms" apart."""
        data = bytes.fromhex(command["raw"]) if "raw" in command else framing.encode(self.payload_of(command))
        self.schedule_chunks(self.current(), [data[i:i + 1] for i in range(len(data))],
                             command.get("gap_ms", 20) / 1000.0)

    def cmd_stop_reading(self, command):
        conn = self.current()
        if conn.reading:
            self.selector.unregister(conn.sock)
            conn.reading = False
        if "rcvbuf" in command:
            conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, command["rcvbuf"])

    def cmd_resume_reading(self, command):
        conn = self.current()
        if not conn.reading:
            conn.reading = True
            self.selector.register(conn.sock, selectors.EVENT_READ, lambda s, c=conn: self.on_readable(c))

    def cmd_close(self, command):
        self.drop(self.current(), "closed_by_server", "")

    def cmd_reset(self, command):
        conn = self.current()
        # Linger 0: close() sends a reset instead of a FIN.
        conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.drop(conn, "reset_by_server", "")

    def cmd_refuse(self, command):
        """Closes the listener and keeps its port: connects are refused until "accept"."""
        if self.listener is None:
            return
        self.selector.unregister(self.listener)
        self.listener.close()
        self.listener = None
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind((self.host, self.port))
        self.port_holder = holder

    def cmd_accept(self, command):
        if self.listener is not None:
            return
        if self.port_holder is not None:
            self.port_holder.close()
            self.port_holder = None
        self.listen()

    def cmd_secure(self, command):
        """The policy for the next "CSR0" offers (see secure.py)."""
        settings = {key: value for key, value in command.items() if key not in ("cmd", "id")}
        self.secure_policy = secure.SecurePolicy(credentials=CREDENTIALS, **settings)

    def cmd_quit(self, command):
        self.running = False

    # --- loop -----------------------------------------------------------------------------------

    def on_control(self, _):
        commands = self.control.read_commands()
        if commands is None:
            self.running = False
            return
        for command in commands:
            name = command.get("cmd", "")
            try:
                self.handlers[name](command)
                self.control.emit("ok", cmd=name, id=command.get("id", 0))
            except Exception as error:  # reported to the test, never fatal to the server
                self.control.emit("error", cmd=name, id=command.get("id", 0), text=str(error))

    def run_due(self):
        now = time.monotonic()
        while self.timeline and self.timeline[0][0] <= now:
            _, _, action = heapq.heappop(self.timeline)
            action()

    def run(self):
        self.listen()
        self.selector.register(self.control.fileno(), selectors.EVENT_READ, self.on_control)
        self.control.emit("listening", port=self.port)
        while self.running:
            timeout = None
            if self.timeline:
                timeout = max(0.0, self.timeline[0][0] - time.monotonic())
            for key, _ in self.selector.select(timeout if timeout is not None else 1.0):
                key.data(key.fileobj)
            self.run_due()
        for conn in self.connections:
            if conn.open:
                conn.sock.close()
