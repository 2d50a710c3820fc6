"""The server's side of the secure negotiation, written from the protocol description alone.

The client offers its methods in a plain "CSR0" frame (payload "CSR0" + one mode byte). The server
answers with a plain "SSA0" frame (payload "SSA0" + one byte of accepted methods) and, when a method
is shared, runs TLS on the same socket: the client's TLS records follow the answer directly, and
from then on every frame travels inside TLS.

What the server does with an offer is the test's policy, set with the "secure" command:
  answer       the methods byte of "SSA0"; null: no answer at all (the client times out)
  short        true: a four-byte "SSA0" without the methods byte
  tls          "tls1" (default): TLS 1.0 only; "tls1_2": TLS 1.2 only (the client's handshake fails);
               "stall": answer, then read nothing more (the client's handshake never completes);
               "none": answer and stay plain
  record_size  0 (default): every write is one TLS record; N: writes are cut into records of N bytes
  client_cert  true: ask for the client's certificate and report its subject
  server_cert  "server" (default): a certificate from the client's trust anchor; "untrusted": a
               self-signed one
"""

import ssl
import warnings

from . import framing

SECURE_OFFER = b"CSR0"
SECURE_ANSWER = b"SSA0"


class SecurePolicy:
    def __init__(self, **settings):
        self.answer = settings.get("answer", 1)
        self.short = settings.get("short", False)
        self.tls = settings.get("tls", "tls1")
        self.record_size = int(settings.get("record_size", 0))
        self.client_cert = settings.get("client_cert", False)
        self.credentials = settings.get("credentials")
        self.server_cert = settings.get("server_cert", "server")

    def answer_payload(self):
        if self.short:
            return SECURE_ANSWER
        return SECURE_ANSWER + bytes([self.answer & 0xFF])

    def context(self):
        versions = {"tls1": ssl.TLSVersion.TLSv1, "tls1_2": ssl.TLSVersion.TLSv1_2}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.minimum_version = versions[self.tls]
            context.maximum_version = versions[self.tls]
        # The tunnel client speaks TLS 1.0, which the library allows only at security level 0.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        name = self.credentials + "/" + self.server_cert
        context.load_cert_chain(name + ".pem", name + ".key")
        if self.client_cert:
            context.load_verify_locations(self.credentials + "/ca.pem")
            context.verify_mode = ssl.CERT_OPTIONAL
        return context


class SecureSession:
    """TLS on one client connection, server side, over a non-blocking socket."""

    def __init__(self, policy, raw_socket):
        self.policy = policy
        self.sock = policy.context().wrap_socket(raw_socket, server_side=True, do_handshake_on_connect=False)
        self.established = False

    def handshake(self):
        """True once established; None while it needs more bytes; raises ssl.SSLError on failure."""
        try:
            self.sock.do_handshake()
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            return None
        self.established = True
        return True

    def describe(self):
        subject = ""
        peer = self.sock.getpeercert()
        for entry in (peer or {}).get("subject", ()):
            for key, value in entry:
                if key == "commonName":
                    subject = value
        return {"version": self.sock.version(), "cipher": self.sock.cipher()[0], "peer_cn": subject}

    def receive(self):
        """Decrypted bytes available now (b"" when the client closed with close_notify); None when
        nothing is there yet. Raises ssl.SSLEOFError when the stream ended without close_notify."""
        data = bytearray()
        # Bounded by what the socket and the library hold now.
        while True:
            try:
                chunk = self.sock.recv(65536)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                break
            if not chunk:
                if not data:
                    return b""
                break
            data += chunk
            if not self.sock.pending():
                break
        return bytes(data) if data else None

    def write(self, data):
        """Whole data, blocking; cut into records of record_size bytes when the policy says so."""
        size = self.policy.record_size or len(data)
        self.sock.setblocking(True)
        try:
            for offset in range(0, len(data), size):
                self.sock.sendall(data[offset:offset + size])
        finally:
            self.sock.setblocking(False)


def answer_frame(policy):
    return framing.encode(policy.answer_payload())
