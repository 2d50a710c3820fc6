"""A scriptable tunnel server for the tests: listens on loopback, parses frames strictly and records
every packet with its arrival time. Modules:

  framing  - the frame format, written from the protocol description alone
  control  - the JSON-lines control channel (commands in on stdin, events out on stdout)
  server   - the listener, the client connections and the command handlers
  udpchannel - the UDP side channel: the "APDU" token, its echo and datagrams both ways
  pbx      - the PBX behind the tunnel (--pbx): answers and places calls over "Sip0", echoes media
  sipmsg   - SIP message text as the PBX reads and writes it
  rtpblocks - "RTP0" blocks and the "FWLP" / "PLBK" address packets

Later peers (first-packet decoding, secure negotiation, UDP channel, PBX role) add handlers to
server.TunnelServer and codecs beside framing.
"""
