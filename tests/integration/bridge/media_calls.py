"""Calls with media for the bridge tests: RTP packets as a phone sends them, the two ways a call gets its
media (a sipp phone calling the PBX, the PBX calling a bare UDP phone), and the check that the PBX's echo
of the phone's packets comes back through the bridge, packet by packet."""

import struct
import time

from sbc_harness import LOOPBACK, BridgeTest, free_even_port, phone_sdp, sdp_address, wait_for

PACKETS = 25
GAP_S = 0.02


def rtp(sequence, payload_byte):
    """An RTP packet: version 2, PCMU, the sequence number, a timestamp, an SSRC and 160 bytes of payload."""
    return struct.pack(">BBHII", 0x80, 0, sequence, sequence * 160, 0x5EED) + bytes([payload_byte]) * 160


class MediaCallTest(BridgeTest):
    def assert_echoed(self, media, bridge_media, first_sequence, payload_byte):
        """Sends packets from the phone's media socket and checks the echoes, packet by packet."""
        sent = [rtp(first_sequence + number, payload_byte) for number in range(PACKETS)]
        for packet in sent:
            media.send(packet, bridge_media)
            time.sleep(GAP_S)
        echoes = media.collect(5, until=lambda got: len(got) >= PACKETS)
        self.assertEqual([(packet, bridge_media) for packet in sent], echoes)
        return sent

    def sipp_call_to_pbx(self, bridge, hold_ms, scenario="phone_calls.xml"):
        """A sipp phone's answered call, held `hold_ms` before its BYE: (sipp, its media socket, the
        bridge's media address from the 200)."""
        media = self.udp_phone(free_even_port())
        phone = self.sipp(scenario, bridge, variables={"rtp_port": media.port}, extra=["-d", str(hold_ms)])
        answer = wait_for(lambda: phone.received("SIP/2.0 200 OK"), 10, "the phone's 200 OK")[0]
        self.server.wait_sip("in", method="ACK")
        return phone, media, sdp_address(answer)

    def pbx_call_to_phone(self, bridge, call_id):
        """The PBX's call answered by a bare UDP phone: (its media socket, the bridge's media address from
        the INVITE)."""
        phone, media = self.udp_phone(), self.udp_phone(free_even_port())
        self.server.command("pbx_call", call_id=call_id, to="sip:phone@%s:%d" % (LOOPBACK, phone.port))
        invite = phone.expect("INVITE ", call_id)
        phone.answer(bridge, invite, 200, phone_sdp(media.port))
        phone.expect("ACK ", call_id)
        return media, sdp_address(invite.encode())
