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
        root = self.tree({"tunnel/A.cpp": '#include "tunnel/A.h"\n#include "bridge/Bridge.h"\n',
                          "bridge/sip/B.cpp": '#include "app/Application.h"\n'})
        found = check_layers.violations(root)
        self.assertEqual(2, len(found))
        self.assertTrue(found[0].startswith("bridge/sip/B.cpp:1: includes app/Application.h"))
        self.assertTrue(found[1].startswith("tunnel/A.cpp:2: includes bridge/Bridge.h"))

    def test_downward_and_system_includes_pass(self):
        root = self.tree({"app/main.cpp": '#include "bridge/Bridge.h"\n#include <vector>\n',
                          "service/Log.cpp": '#include "resip/Log.h"\n#include "platform/Kernel.h"\n'})
        self.assertEqual([], check_layers.violations(root))


if __name__ == "__main__":
    unittest.main()
