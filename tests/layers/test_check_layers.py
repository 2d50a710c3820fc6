"""The layer check itself: it must see an include that points upward, and pass a clean tree."""

import pathlib
import tempfile
import unittest

import check_layers


class LayerCheckTest(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name)
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return root

    def test_an_upward_include_is_reported_with_its_line(self):
        root = self.tree({"tunnel/link/A.cpp": '#include "tunnel/link/A.h"\n#include "bridge/Bridge.h"\n',
                          "bridge/sip/B.cpp": '#include "app/Application.h"\n',
                          "resip/sip/C.cpp": '#include "resip/stack/SipStack.h"\n'})
        found = check_layers.violations(root)
        self.assertEqual(3, len(found))
        self.assertTrue(found[0].startswith("bridge/sip/B.cpp:1: includes app/Application.h"))
        self.assertTrue(found[1].startswith("resip/sip/C.cpp:1: includes resip/stack/SipStack.h"))
        self.assertTrue(found[2].startswith("tunnel/link/A.cpp:2: includes bridge/Bridge.h"))

    def test_the_bridges_parts_include_only_downward_media_call_sip_then_its_own_files(self):
        root = self.tree({"bridge/media/M.cpp": '#include "bridge/call/CallSession.h"\n',
                          "bridge/call/C.cpp": '#include "bridge/media/MediaRelay.h"\n'
                                               '#include "bridge/sip/Sessions.h"\n',
                          "bridge/sip/S.cpp": '#include "bridge/call/CallHost.h"\n#include "bridge/Bridge.h"\n',
                          "bridge/Bridge.cpp": '#include "bridge/sip/SipRouting.h"\n'
                                               '#include "bridge/media/MediaRelay.h"\n'})
        self.assertEqual(
            ["bridge/call/C.cpp:2: includes bridge/sip/Sessions.h (bridge/sip is above bridge/call)",
             "bridge/media/M.cpp:1: includes bridge/call/CallSession.h (bridge/call is above bridge/media)",
             "bridge/sip/S.cpp:2: includes bridge/Bridge.h (bridge is above bridge/sip)"],
            check_layers.violations(root))

    def test_the_tunnels_parts_include_only_downward_framing_handoff_tls_dns_link(self):
        root = self.tree({"tunnel/framing/F.cpp": '#include "tunnel/handoff/DirectSend.h"\n',
                          "tunnel/tls/T.cpp": '#include "tunnel/framing/TunnelFrame.h"\n'
                                              '#include "tunnel/link/TunnelConnection.h"\n',
                          "tunnel/dns/D.cpp": '#include "tunnel/link/TunnelTcp.h"\n',
                          "tunnel/link/L.cpp": '#include "tunnel/dns/PointResolver.h"\n#include "tunnel/tls/TlsChannel.h"\n'
                                               '#include "tunnel/handoff/DirectSend.h"\n#include "tunnel/framing/PacketRing.h"\n'})
        self.assertEqual(
            ["tunnel/dns/D.cpp:1: includes tunnel/link/TunnelTcp.h (tunnel/link is above tunnel/dns)",
             "tunnel/framing/F.cpp:1: includes tunnel/handoff/DirectSend.h (tunnel/handoff is above tunnel/framing)",
             "tunnel/tls/T.cpp:2: includes tunnel/link/TunnelConnection.h (tunnel/link is above tunnel/tls)"],
            check_layers.violations(root))

    def test_a_file_outside_the_parts_of_a_layer_is_reported(self):
        root = self.tree({"resip/Loose.cpp": '#include "resip/rutil/Data.h"\n',
                          "tunnel/TunnelTcp.cpp": '#include "tunnel/link/TunnelTcp.h"\n',
                          "bridge/other/Stray.cpp": '#include "bridge/Bridge.h"\n'})
        self.assertEqual(["bridge/other/Stray.cpp: lies in none of the layers",
                          "resip/Loose.cpp: lies in none of the layers",
                          "tunnel/TunnelTcp.cpp: lies in none of the layers"],
                         [line.split(" platform")[0] for line in check_layers.violations(root)])

    def test_downward_and_system_includes_pass(self):
        root = self.tree({"app/main.cpp": '#include "bridge/Bridge.h"\n#include <vector>\n',
                          "resip/stack/SipStack.cpp": '#include "resip/sip/SipMessage.h"\n#include "resip/rutil/Log.h"\n',
                          "service/Log.cpp": '#include "resip/rutil/Log.h"\n#include "platform/Kernel.h"\n'})
        self.assertEqual([], check_layers.violations(root))


if __name__ == "__main__":
    unittest.main()
