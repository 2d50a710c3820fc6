"""The PBX behind the tunnel, for the bridge's tests (tunnel_server.py --pbx HOST:PORT).

The tunnel server in front of the PBX puts a Via of its own on top of every request it forwards; the
PBX's responses keep it on top when they go back into the tunnel, where the bridge removes the top Via
of every response. Requests the PBX originates carry the PBX's Via under the server's. Like a live
server it answers every keep-alive with one (policy "keepalive"), so the tunnel is never idle.

"Sip0" in: every message is reported as a "sip" event (dir "in") with its full text. Requests are
answered by the policy ({"cmd": "pbx_policy", ...}): INVITE with "invite" (status codes sent in order,
"delay_ms" apart; default 100, 180, 200 with an SDP that names the call's own media address; [] sends
nothing; a 2xx is sent "ok_times" times, as a UAS whose ACK is slow repeats it), an in-dialog INVITE
with "reinvite", CANCEL with 200 and 487 to its unanswered INVITE (with "ok_crosses_cancel" the INVITE's
200 goes out first instead, as when it crossed the CANCEL, and no 487), other
methods by "methods" ({"BYE": 200, "OPTIONS": 486, "REGISTER": null (no answer)}; default 200, REFER
202). A retransmitted request gets the last response again. ACK and responses are only recorded; a 2xx
to the PBX's own INVITE is acknowledged unless "auto_ack" is false. An SDP answer follows the offer
(tunnelpeer/sdpanswer.py): the first audio stream with the first codec offered, other streams port 0.
Calls from the PBX: {"cmd": "pbx_call", "call_id": "c1", "to": "sip:100@127.0.0.1:5062", "sdp": true,
"request_uri": ..., "route": [...], "headers": [[name, value]], "max_forwards": 70 (null: none)}, then
"pbx_ack", "pbx_bye", "pbx_cancel", "pbx_reinvite", "pbx_update" with "call_id" (and "sdp",
"direction", "request_uri", "route" overrides). Every message sent is reported as a "sip" event
(dir "out"); in-dialog requests follow the dialog's route set, strict or loose, less the PBX's own
entries at its start (its proxy's Record-Route, which a header of "pbx_call" may add).

Media: an "RTP0" packet in is reported as an "rtp" event (its blocks, "complete" when the walk reached
the end); a block addressed to a call's PBX media address is echoed, in a block addressed to the phone's
media address from the phone's SDP (policy "echo"). Sent on command: "pbx_rtp" (blocks: {"dest":
"ip:port" or "call_id", "hex"/"text", "size"} or {"short": index, ...}), "pbx_loopback" ({"tag": "FWLP"
or "PLBK", "first": "ip:port", "second": "ip:port", "truncate": n}); "APDU" and any other packet go
through the server's own commands ("udp_apdu", "send"). "RTP0" datagrams of the acknowledged UDP
channel reach the PBX too (tunnelpeer/udpchannel.py), and their echo goes back as a datagram."""

import hashlib
import itertools

from . import framing
from . import rtpblocks
from .sdpanswer import media_lines
from .sipmsg import SipError, SipMessage, branch_of, host_port, make_response, tag_of, uri_of

SIP_TAG = b"Sip0"
DEFAULT_METHOD_CODES = {"REFER": 202}


class Policy:
    def __init__(self, invite=(100, 180, 200), delay_ms=0, reinvite=200, methods=None, auto_ack=True, echo=True,
                 other=200, keepalive=True, ok_times=1, ok_crosses_cancel=False):
        self.invite = list(invite)
        self.delay = delay_ms / 1000.0
        self.reinvite = reinvite
        self.methods = dict(DEFAULT_METHOD_CODES, **(methods or {}))
        self.auto_ack = auto_ack
        self.echo = echo
        self.other = other
        self.keepalive = keepalive
        self.ok_times = ok_times
        self.ok_crosses_cancel = ok_crosses_cancel

    def code_for(self, method):
        return self.methods.get(method, self.other)


class Call:
    """One dialog as the PBX sees it, whichever side began it."""

    def __init__(self, call_id, media):
        self.call_id = call_id
        self.local = ""  # our From/To value, tag included
        self.remote = ""  # the phone's, tag included once known
        self.remote_target = ""
        self.route_set = None  # learnt once: from the INVITE received, or from the answer to ours
        self.cseq = 0
        self.media = media  # (ip, port) the PBX's SDP names
        self.phone_media = None  # (ip, port) from the phone's SDP
        self.phone_sdp = ""  # the phone's last SDP, which the PBX answers when it was an offer
        self.sdp_version = 0
        self.invite = None  # the INVITE of the open INVITE transaction, received or sent
        self.invite_final = False
        self.invite_ours = False  # whether the PBX sent that INVITE
        self.answer_generation = 0  # scheduled answers of an older generation are void


def sdp_media_address(body):
    """(ip, port) of the first m= line: its own c= line, else the session's."""
    session_ip, media_ip, port = None, None, None
    for line in body.replace("\r\n", "\n").split("\n"):
        if line.startswith("c=") and port is None:
            session_ip = line.split()[-1]
        elif line.startswith("m=") and port is None:
            port = int(line.split()[1])
        elif line.startswith("c=") and media_ip is None:
            media_ip = line.split()[-1]
        elif line.startswith("m="):
            break
    ip = media_ip or session_ip
    return (ip, port) if ip and port is not None else None


def same_transaction(first, second):
    key = lambda message: (message.first("CSeq"), branch_of(message.first("Via")))
    return key(first) == key(second)


class Pbx:
    def __init__(self, send, emit, schedule, sip_address=("127.0.0.1", 5060), hop=lambda: ("127.0.0.1", 0),
                 media_ip="127.0.0.1", media_base=40000):
        """`send(payload)` puts one packet into the tunnel; `emit(event, **fields)` reports; `schedule(delay_s,
        action)` runs an action later; `hop()` is the tunnel server's own address for its Via."""
        self.send_packet = send
        self.emit = emit
        self.schedule = schedule
        self.sip_host, self.sip_port = sip_address
        self.hop = hop
        self.media_ip = media_ip
        self.media_ports = itertools.count(media_base, 2)
        self.policy = Policy()
        self.calls = {}
        self.answered = {}  # (Call-ID, CSeq, top branch) -> last response, for retransmissions
        self.sequence = itertools.count(1)

    def commands(self):
        return {"pbx_policy": self.cmd_policy, "pbx_call": self.cmd_call, "pbx_ack": self.cmd_ack,
                "pbx_bye": self.cmd_bye, "pbx_cancel": self.cmd_cancel, "pbx_reinvite": self.cmd_reinvite,
                "pbx_update": self.cmd_update, "pbx_rtp": self.cmd_rtp, "pbx_loopback": self.cmd_loopback}

    # --- packets from the tunnel ----------------------------------------------------------------

    def on_packet(self, conn, packet, reply=None):
        """`reply(payload)` answers the way the packet came; by default into the tunnel."""
        try:
            if packet[:4] == SIP_TAG:
                self.on_sip(packet[4:].decode("latin-1"))
            elif packet[:4] == rtpblocks.RTP_TAG:
                self.on_rtp(packet, reply or self.send_packet)
            elif packet == framing.KEEP_ALIVE and self.policy.keepalive:
                self.send_packet(framing.KEEP_ALIVE)
        except Exception as error:  # reported to the test, never fatal to the server
            self.emit("pbx_error", text="%s: %s" % (type(error).__name__, error), hex=packet[:200].hex())

    def on_sip(self, text):
        try:
            message = SipMessage.parse(text)
            fields = self.describe(message)
        except (SipError, ValueError, IndexError) as error:
            self.emit("sip_bad", text=text, problem=str(error))
            return
        self.emit("sip", dir="in", text=text, **fields)
        if message.is_request:
            self.on_request(message)
        else:
            self.on_response(message)

    @staticmethod
    def describe(message):
        return {"call_id": message.call_id, "cseq": message.first("CSeq"), "method": message.method,
                "status": message.status}

    # --- the PBX as the called party ------------------------------------------------------------

    def on_request(self, request):
        if request.method == "ACK":
            self.on_ack(request)
            return
        key = (request.call_id, request.first("CSeq"), branch_of(request.first("Via")))
        if key in self.answered:
            self.transmit(self.answered[key])
            return
        handler = {"INVITE": self.on_invite, "CANCEL": self.on_cancel, "BYE": self.on_bye,
                   "UPDATE": self.on_update}.get(request.method, self.on_other)
        handler(request)

    def on_invite(self, request):
        call = self.calls.get(request.call_id)
        if call is not None and call.invite is not None and same_transaction(call.invite, request):
            return  # repeated before any answer went out
        if call is None or not tag_of(request.first("To")):
            call = self.new_call(request.call_id)
            call.local = request.first("To") + ";tag=" + self.fresh("pbx")
            call.remote = request.first("From")
            call.remote_target = uri_of(request.first("Contact"))
            call.route_set = self.foreign(request.values("Record-Route"))
            codes = self.policy.invite
        else:
            codes = [self.policy.reinvite]
        call.invite, call.invite_final, call.invite_ours = request, False, False
        call.answer_generation += 1
        self.learn_phone_media(call, request.body)
        for step, code in enumerate(codes):
            self.later(step * self.policy.delay, lambda c=code, g=call.answer_generation:
                       self.answer_invite(call, request, c, g))

    def answer_invite(self, call, request, code, generation):
        if generation != call.answer_generation or call.invite_final or code is None:
            return
        body = self.sdp(call, offer=request.body) if 200 <= code < 300 else ""
        response = self.respond(request, code, call, body)
        call.invite_final = code >= 200
        if 200 <= code < 300:
            for repeat in range(1, self.policy.ok_times):
                self.later(repeat * self.policy.delay, lambda: self.transmit(response))

    def on_ack(self, request):
        call = self.calls.get(request.call_id)
        if call is not None:
            self.learn_phone_media(call, request.body)

    def on_cancel(self, request):
        call = self.calls.get(request.call_id)
        pending = call is not None and call.invite is not None and not call.invite_final and not call.invite_ours
        if pending and self.policy.ok_crosses_cancel:
            self.answer_invite(call, call.invite, 200, call.answer_generation)
        self.respond(request, 200)
        if not pending or call.invite_final:
            return
        call.invite_final = True
        self.respond(call.invite, 487, call)

    def on_bye(self, request):
        self.respond(request, self.policy.code_for("BYE"), self.calls.get(request.call_id))

    def on_update(self, request):
        call = self.calls.get(request.call_id)
        code = self.policy.code_for("UPDATE")
        body = ""
        if call is not None and request.body and code is not None and 200 <= code < 300:
            self.learn_phone_media(call, request.body)
            body = self.sdp(call, offer=request.body)
        self.respond(request, code, call, body)

    def on_other(self, request):
        self.respond(request, self.policy.code_for(request.method), self.calls.get(request.call_id))

    def respond(self, request, code, call=None, body=""):
        if code is None:
            return
        extra = [["Contact", "<%s>" % self.own_uri()]] if request.method in ("INVITE", "UPDATE") and code < 300 \
            and code > 100 else []
        to_tag = tag_of(call.local) if call is not None else self.fresh("pbx")
        response = make_response(request, code, to_tag=to_tag, body=body, extra=extra)
        response.set("Via", [self.hop_via(request)] + request.values("Via"))
        self.answered[(request.call_id, request.first("CSeq"), branch_of(request.first("Via")))] = response
        self.transmit(response)
        return response

    def hop_via(self, request):
        """The tunnel server's Via for one request: the same for its retransmissions."""
        seed = "%s|%s|%s" % (request.call_id, request.first("CSeq"), branch_of(request.first("Via")))
        return "SIP/2.0/TCP %s:%d;branch=z9hG4bKts%s" % (self.hop() + (hashlib.sha1(seed.encode("latin-1"))
                                                                        .hexdigest()[:16],))

    # --- the PBX as the calling party -----------------------------------------------------------

    def on_response(self, response):
        call = self.calls.get(response.call_id)
        if call is None or not call.invite_ours or response.cseq_method != "INVITE":
            return
        if response.status > 100 and tag_of(response.first("To")) and not tag_of(call.remote):
            call.remote = response.first("To")
        if response.status >= 300:
            call.invite_final = True
        if not 200 <= response.status < 300:
            return
        if not call.invite_final and response.first("Contact"):
            call.remote_target = uri_of(response.first("Contact"))
            if call.route_set is None:
                call.route_set = self.foreign(reversed(response.values("Record-Route")))
        call.invite_final = True
        self.learn_phone_media(call, response.body)
        if self.policy.auto_ack:
            self.send_ack(call, response.cseq_number, late_answer=not call.invite.body)

    def cmd_call(self, command):
        call_id = command.get("call_id") or self.fresh("pbxcall") + "@" + self.sip_host
        call = self.new_call(call_id)
        call.local = "<%s>;tag=%s" % (self.own_uri(), self.fresh("pbx"))
        call.remote = "<%s>" % command["to"]
        call.remote_target = command.get("request_uri", command["to"])
        call.cseq = 1
        body = self.sdp(call) if command.get("sdp", True) else ""
        request = self.request("INVITE", call, call.remote_target, command.get("route", []), body, command)
        call.invite, call.invite_final, call.invite_ours = request, False, True
        self.transmit(request)

    def cmd_ack(self, command):
        call = self.call_of(command)
        self.send_ack(call, call.invite.cseq_number, late_answer=not call.invite.body, command=command)

    def send_ack(self, call, cseq, late_answer, command=None):
        body = self.sdp(call, offer=call.phone_sdp) if late_answer else ""
        self.transmit(self.in_dialog("ACK", call, body, command or {}, cseq=cseq))

    def cmd_bye(self, command):
        call = self.call_of(command)
        call.cseq += 1
        self.transmit(self.in_dialog("BYE", call, "", command))

    def cmd_cancel(self, command):
        call = self.call_of(command)
        invite = call.invite
        cancel = SipMessage("CANCEL %s SIP/2.0" % invite.request_uri, [], "")
        for name in ("Via", "Max-Forwards", "Route", "From", "To", "Call-ID"):
            for value in invite.values(name):
                cancel.headers.append([name, value])
        cancel.headers.append(["CSeq", "%d CANCEL" % invite.cseq_number])
        self.transmit(cancel)

    def cmd_reinvite(self, command):
        self.offer_in_dialog("INVITE", command)

    def cmd_update(self, command):
        self.offer_in_dialog("UPDATE", command)

    def offer_in_dialog(self, method, command):
        call = self.call_of(command)
        call.cseq += 1
        body = self.sdp(call, command.get("direction")) if command.get("sdp", True) else ""
        request = self.in_dialog(method, call, body, command)
        if method == "INVITE":
            call.invite, call.invite_final, call.invite_ours = request, False, True
        self.transmit(request)

    def in_dialog(self, method, call, body, command, cseq=None):
        """A request inside the dialog, routed by its route set (RFC 3261 12.2.1.1) unless told otherwise."""
        routes, target = list(call.route_set or []), call.remote_target
        if routes and ";lr" not in uri_of(routes[0]):
            target, routes = uri_of(routes[0]), routes[1:] + ["<%s>" % call.remote_target]
        target = command.get("request_uri", target)
        routes = command.get("route", routes)
        return self.request(method, call, target, routes, body, command, cseq=cseq)

    def request(self, method, call, target, routes, body, command, cseq=None):
        branch = self.fresh("")
        headers = [["Via", "SIP/2.0/TCP %s:%d;branch=z9hG4bKts%s" % (self.hop() + (branch,))],
                   ["Via", "SIP/2.0/UDP %s:%d;branch=z9hG4bKpbx%s" % (self.sip_host, self.sip_port, branch)]]
        if command.get("max_forwards", 70) is not None:
            headers.append(["Max-Forwards", str(command.get("max_forwards", 70))])
        headers += [["Route", route] for route in routes]
        headers += [["From", call.local], ["To", call.remote], ["Call-ID", call.call_id],
                    ["CSeq", "%d %s" % (cseq if cseq is not None else call.cseq, method)]]
        if method != "ACK" or body:
            headers.append(["Contact", "<%s>" % self.own_uri()])
        headers += [list(header) for header in command.get("headers", [])]
        if body:
            headers.append(["Content-Type", "application/sdp"])
        return SipMessage("%s %s SIP/2.0" % (method, target), headers, body)

    def call_of(self, command):
        call = self.calls.get(command.get("call_id"))
        if call is None:
            raise KeyError("no call %r" % command.get("call_id"))
        return call

    # --- media ----------------------------------------------------------------------------------

    def on_rtp(self, packet, reply):
        blocks, complete = rtpblocks.parse(packet)
        echoes = []
        if self.policy.echo:
            for block in blocks:
                call = self.call_with_media(block.address)
                if call is not None and call.phone_media is not None:
                    echoes.append(rtpblocks.long_block(call.phone_media, block.data))
        self.emit("rtp", blocks=[block.describe() for block in blocks], complete=complete, echoed=len(echoes))
        if echoes:
            reply(rtpblocks.rtp_packet(echoes))

    def call_with_media(self, address):
        """The call whose PBX media address a block names; a short block names none."""
        matches = [call for call in self.calls.values() if address is not None and call.media == address]
        return matches[0] if matches else None

    def cmd_rtp(self, command):
        blocks = []
        for spec in command["blocks"]:
            data = bytes.fromhex(spec["hex"]) if "hex" in spec else spec.get("text", "").encode("latin-1")
            if "short" in spec:
                blocks.append(rtpblocks.short_block(spec["short"], data, spec.get("size")))
                continue
            if "call_id" in spec:
                destination = self.call_of(spec).phone_media
            else:
                destination = rtpblocks.parse_address(spec["dest"])
            blocks.append(rtpblocks.long_block(destination, data, spec.get("size")))
        self.send_packet(rtpblocks.rtp_packet(blocks))

    def cmd_loopback(self, command):
        packet = rtpblocks.address_packet(command.get("tag", "FWLP"), rtpblocks.parse_address(command["first"]),
                                          rtpblocks.parse_address(command["second"]))
        self.send_packet(packet[:command.get("truncate", len(packet))])

    def cmd_policy(self, command):
        settings = {key: value for key, value in command.items() if key not in ("cmd", "id")}
        self.policy = Policy(**settings)

    # --- helpers --------------------------------------------------------------------------------

    def new_call(self, call_id):
        call = Call(call_id, (self.media_ip, next(self.media_ports)))
        self.calls[call_id] = call
        return call

    def learn_phone_media(self, call, body):
        address = sdp_media_address(body) if body else None
        if address is not None:
            call.phone_media = address
            call.phone_sdp = body

    def sdp(self, call, direction=None, offer=""):
        """The PBX's offer, or its answer to `offer`."""
        call.sdp_version += 1
        ip, port = call.media
        lines = ["v=0", "o=pbx 1 %d IN IP4 %s" % (call.sdp_version, ip), "s=pbx", "c=IN IP4 %s" % ip,
                 "t=0 0"] + media_lines(port, offer)
        if direction:
            lines.append("a=" + direction)
        return "\r\n".join(lines) + "\r\n"

    def foreign(self, entries):
        """A route set without the PBX's own entries at its start: its own proxy layer consumes those, as
        the next hop. An own entry further down stays, as it would for a PBX whose proxy is its own
        host: a request routed along it leaves the tunnel toward the PBX's proxy address."""
        entries = list(entries)
        while entries and host_port(uri_of(entries[0])) == (self.sip_host, self.sip_port):
            entries.pop(0)
        return entries

    def own_uri(self):
        return "sip:pbx@%s:%d" % (self.sip_host, self.sip_port)

    def fresh(self, prefix):
        return "%s%06x" % (prefix, next(self.sequence))

    def later(self, delay, action):
        if delay <= 0:
            action()
        else:
            self.schedule(delay, action)

    def transmit(self, message):
        text = message.encode()
        self.send_packet(SIP_TAG + text.encode("latin-1"))
        self.emit("sip", dir="out", text=text, **self.describe(message))


def attach(server, sip_address, media_ip="127.0.0.1"):
    """Makes the test tunnel server act as the PBX: its packets go to the PBX, its commands gain the PBX's."""
    pbx = Pbx(send=lambda payload: server.write(server.current(), framing.encode(payload)),
              emit=server.control.emit, schedule=server.schedule, sip_address=sip_address,
              hop=lambda: (server.host, server.port), media_ip=media_ip)
    server.add_role(pbx)
    return pbx
