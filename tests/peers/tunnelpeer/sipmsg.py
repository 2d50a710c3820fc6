"""SIP message text as the test PBX reads and writes it: the start line, the header lines in their
order (values kept byte for byte, so tests can compare them with what the bridge wrote), the body.
Only what the PBX needs: no URI grammar beyond the angle brackets, the tag and the branch."""

import re

COMPACT_NAMES = {"v": "Via", "f": "From", "t": "To", "i": "Call-ID", "m": "Contact", "l": "Content-Length",
                 "c": "Content-Type", "k": "Supported", "s": "Subject", "e": "Content-Encoding"}
# Headers whose comma-separated values are separate entries (each may also have its own line).
LIST_HEADERS = {"via", "route", "record-route", "contact"}
REASONS = {100: "Trying", 180: "Ringing", 183: "Session Progress", 200: "OK", 202: "Accepted", 403: "Forbidden",
           404: "Not Found", 480: "Temporarily Unavailable", 481: "Call/Transaction Does Not Exist", 486: "Busy Here",
           487: "Request Terminated", 488: "Not Acceptable Here", 491: "Request Pending",
           500: "Server Internal Error", 503: "Service Unavailable", 603: "Decline"}
MAGIC_COOKIE = "z9hG4bK"
LIBRARY_COOKIE = "-524287-"


class SipError(ValueError):
    pass


def canonical(name):
    name = name.strip()
    return COMPACT_NAMES.get(name.lower(), name) if len(name) == 1 else name


def split_list(value):
    """Splits a header value at the commas that stand outside quotes and angle brackets."""
    parts, depth, quoted, start = [], 0, False, 0
    for index, char in enumerate(value):
        if char == '"':
            quoted = not quoted
        elif not quoted and char == "<":
            depth += 1
        elif not quoted and char == ">":
            depth = max(0, depth - 1)
        elif not quoted and depth == 0 and char == ",":
            parts.append(value[start:index].strip())
            start = index + 1
    parts.append(value[start:].strip())
    return [part for part in parts if part]


def uri_of(name_addr):
    """The URI of a name-addr ("Name" <uri>;params) or of a bare addr-spec (uri;params)."""
    if "<" in name_addr:
        return name_addr[name_addr.index("<") + 1:name_addr.index(">", name_addr.index("<"))]
    return name_addr.split(";", 1)[0].strip()


def params_of(name_addr):
    """The header parameters: what follows the angle brackets, or the whole addr-spec."""
    rest = name_addr[name_addr.index(">") + 1:] if ">" in name_addr else name_addr
    return rest


def tag_of(name_addr):
    found = re.search(r";\s*tag=([^;,\s]+)", params_of(name_addr))
    return found.group(1) if found else ""


def branch_of(via):
    found = re.search(r";\s*branch=([^;,\s]+)", via)
    return found.group(1) if found else ""


def transaction_id(branch):
    """The transaction id within a branch, split as the bridge's SIP library splits it."""
    if branch[:len(MAGIC_COOKIE)].lower() != MAGIC_COOKIE.lower():
        return branch
    rest = branch[len(MAGIC_COOKIE):]
    if rest.startswith(LIBRARY_COOKIE):
        fields = rest[len(LIBRARY_COOKIE):].split("-", 3)
        if len(fields) == 4 and fields[0].isdigit() and len(fields[0]) <= 9:
            return fields[3]
    return rest


def host_port(uri):
    """(host, port or None) of a sip: URI."""
    hostpart = uri.split(":", 1)[1] if ":" in uri else uri
    hostpart = hostpart.split("@", 1)[-1].split(";", 1)[0].split("?", 1)[0]
    if ":" in hostpart:
        host, port = hostpart.rsplit(":", 1)
        return host, int(port)
    return hostpart, None


class SipMessage:
    def __init__(self, start, headers, body=""):
        self.start = start
        self.headers = headers  # [name, value] in message order
        self.body = body

    @classmethod
    def parse(cls, text):
        head, separator, body = text.partition("\r\n\r\n")
        if not separator:
            head, separator, body = text.partition("\n\n")
        lines = [line.rstrip("\r") for line in head.split("\n")]
        if not lines or not lines[0]:
            raise SipError("no start line")
        headers = []
        for line in lines[1:]:
            if line[:1] in (" ", "\t") and headers:
                headers[-1][1] += " " + line.strip()
                continue
            name, colon, value = line.partition(":")
            if not colon:
                raise SipError("header line without colon: %r" % line)
            headers.append([canonical(name), value.strip()])
        if not re.match(r"^([A-Za-z]+ \S+ SIP/2\.0|SIP/2\.0 \d{3} .*)$", lines[0]):
            raise SipError("not a SIP start line: %r" % lines[0])
        return cls(lines[0], headers, body)

    # --- start line -----------------------------------------------------------------------------

    @property
    def is_request(self):
        return not self.start.startswith("SIP/")

    @property
    def method(self):
        return self.start.split(" ", 1)[0] if self.is_request else self.cseq_method

    @property
    def request_uri(self):
        return self.start.split(" ")[1]

    @property
    def status(self):
        return 0 if self.is_request else int(self.start.split(" ")[1])

    # --- headers --------------------------------------------------------------------------------

    def lines(self, name):
        """The raw values of every line of the header, in order."""
        return [value for header, value in self.headers if header.lower() == name.lower()]

    def values(self, name):
        """The header's entries in order; list headers are split at their commas."""
        lines = self.lines(name)
        if name.lower() not in LIST_HEADERS:
            return lines
        return [entry for line in lines for entry in split_list(line)]

    def first(self, name, default=""):
        values = self.values(name)
        return values[0] if values else default

    def set(self, name, values):
        """Replaces every line of the header by one line per value, where the first line stood."""
        positions = [index for index, (header, _) in enumerate(self.headers) if header.lower() == name.lower()]
        at = positions[0] if positions else len(self.headers)
        for index in reversed(positions):
            del self.headers[index]
        for offset, value in enumerate(values):
            self.headers.insert(at + offset, [name, value])

    @property
    def call_id(self):
        return self.first("Call-ID")

    @property
    def cseq_number(self):
        return int(self.first("CSeq").split()[0])

    @property
    def cseq_method(self):
        return self.first("CSeq").split()[1]

    def encode(self):
        """The text with a Content-Length that matches the body, written last like the bridge does."""
        lines = [self.start] + ["%s: %s" % (name, value) for name, value in self.headers
                                if name.lower() != "content-length"]
        lines.append("Content-Length: %d" % len(self.body.encode("latin-1")))
        return "\r\n".join(lines) + "\r\n\r\n" + self.body


def make_response(request, code, reason=None, to_tag="", body="", content_type="application/sdp",
                  extra=()):
    """A response built the way a UAS builds one: Vias, From, To (tagged above 100), Call-ID, CSeq, and
    Record-Route for the dialog-making 1xx/2xx."""
    headers = [["Via", via] for via in request.values("Via")]
    if 100 < code < 300:
        headers += [["Record-Route", entry] for entry in request.values("Record-Route")]
    to = request.first("To")
    if code > 100 and to_tag and not tag_of(to):
        to += ";tag=" + to_tag
    headers += [["From", request.first("From")], ["To", to], ["Call-ID", request.call_id],
                ["CSeq", request.first("CSeq")]]
    headers += [list(header) for header in extra]
    if body:
        headers.append(["Content-Type", content_type])
    return SipMessage("SIP/2.0 %d %s" % (code, reason or REASONS.get(code, "Unknown")), headers, body)
