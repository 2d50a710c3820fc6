"""A scriptable tunnel server for the tests: listens on loopback, parses frames strictly and records
every packet with its arrival time. Modules:

  framing  - the frame format, written from the protocol description alone
  control  - the JSON-lines control channel (commands in on stdin, events out on stdout)
  server   - the listener, the client connections and the command handlers
  udpchannel - the UDP side channel: the "APDU" token, its echo and datagrams both ways

Later peers (first-packet decoding, secure negotiation, UDP channel, PBX role) add handlers to
server.TunnelServer and codecs beside framing.
"""
