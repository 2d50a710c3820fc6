#!/usr/bin/python3
"""The RTP benchmark's reference: a plain UDP relay and, behind it, an echo, in one Python process, the
shape of the bridge's media path (phone -> relay -> far end that echoes -> relay -> phone) without SIP,
tunnel or framing. Prints "PORT <relay port>" and runs until standard input closes.

    python3 bench/udp_relay.py"""

import selectors
import socket
import sys

LOOPBACK = "127.0.0.1"


def main():
    relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # toward the phone
    relay.bind((LOOPBACK, 0))
    far = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # the relay's side toward the echo
    far.bind((LOOPBACK, 0))
    echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo.bind((LOOPBACK, 0))
    for sock in (relay, far, echo):
        sock.setblocking(False)
    phone = None
    selector = selectors.DefaultSelector()
    selector.register(relay, selectors.EVENT_READ, "from phone")
    selector.register(far, selectors.EVENT_READ, "from echo")
    selector.register(echo, selectors.EVENT_READ, "echo")
    selector.register(sys.stdin, selectors.EVENT_READ, "stdin")
    print("PORT %d" % relay.getsockname()[1], flush=True)
    while True:
        for key, _ in selector.select():
            if key.data == "stdin":
                if not sys.stdin.readline():
                    return
                continue
            try:
                data, source = key.fileobj.recvfrom(65536)
            except BlockingIOError:
                continue
            if key.data == "from phone":
                phone = source
                far.sendto(data, echo.getsockname())
            elif key.data == "echo":
                echo.sendto(data, source)
            elif phone is not None:
                relay.sendto(data, phone)


if __name__ == "__main__":
    main()
