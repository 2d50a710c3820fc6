"""The media lines of the test PBX's SDP: its own offer (one PCMU audio stream), or its answer to a
phone's offer as RFC 3264 section 6 has it: one m= line per offered stream, in the offer's order. The
first audio stream offered with a port is taken, with the first codec the offer lists for it (the PBX
only echoes media, so any codec will do) and that codec's rtpmap and fmtp lines; every other stream is
declined with port 0 and the offer's formats."""

STATIC_RTPMAPS = {"0": "PCMU/8000", "3": "GSM/8000", "8": "PCMA/8000", "9": "G722/8000", "18": "G729/8000"}
NOT_A_CODEC = ("telephone-event/", "cn/")  # events and comfort noise ride along with a codec


class Stream:
    """One m= section of an offer: its kind, port, transport, formats and the attributes of each format."""

    def __init__(self, line):
        fields = line[2:].split()
        self.kind, self.port, self.transport, self.formats = fields[0], int(fields[1].split("/")[0]), fields[2], \
            fields[3:]
        self.rtpmaps, self.fmtps = {}, {}

    def learn(self, line):
        name, _, value = line[2:].partition(":")
        fmt, _, rest = value.partition(" ")
        if name in ("rtpmap", "fmtp"):
            getattr(self, name + "s")[fmt] = rest

    def codec(self):
        """The first format that is a codec; the first format when none is."""
        for fmt in self.formats:
            encoding = self.rtpmaps.get(fmt, STATIC_RTPMAPS.get(fmt, "")).lower()
            if not encoding.startswith(NOT_A_CODEC):
                return fmt
        return self.formats[0] if self.formats else "0"


def offered_streams(offer):
    streams = []
    for line in offer.replace("\r\n", "\n").split("\n"):
        if line.startswith("m="):
            streams.append(Stream(line))
        elif line.startswith("a=") and streams:
            streams[-1].learn(line)
    return streams


def media_lines(port, offer=""):
    """The m= sections of the PBX's SDP on `port`: its own offer, or its answer when `offer` has streams."""
    streams = offered_streams(offer) if offer else []
    if not streams:
        return ["m=audio %d RTP/AVP 0" % port, "a=rtpmap:0 PCMU/8000"]
    lines, taken = [], False
    for stream in streams:
        if stream.kind != "audio" or stream.port == 0 or taken:
            lines.append("m=%s 0 %s %s" % (stream.kind, stream.transport, " ".join(stream.formats)))
            continue
        taken, codec = True, stream.codec()
        lines.append("m=audio %d %s %s" % (port, stream.transport, codec))
        rtpmap = stream.rtpmaps.get(codec, STATIC_RTPMAPS.get(codec))
        if rtpmap:
            lines.append("a=rtpmap:%s %s" % (codec, rtpmap))
        if codec in stream.fmtps:
            lines.append("a=fmtp:%s %s" % (codec, stream.fmtps[codec]))
    return lines
