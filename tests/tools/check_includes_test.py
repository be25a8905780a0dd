#!/usr/bin/env python3
"""The include check: clean on the tree, and a shell header planted in the bridge fails it."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_includes.py"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


class IncludeCheck(unittest.TestCase):
    def test_the_tree_keeps_its_room_boundaries(self):
        result = run_check(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_shell_header_in_the_bridge_fails_with_its_place(self):
        with tempfile.TemporaryDirectory() as folder:
            copy = pathlib.Path(folder)
            shutil.copy(ROOT / "CMakeLists.txt", copy)
            for top in ("platform", "Hostkit", "graphics", "renderer", "recomp-host"):
                if (ROOT / top).is_dir():
                    shutil.copytree(ROOT / top, copy / top)
            planted = copy / "recomp-host" / "bridge" / "src" / "planted.cpp"
            planted.write_text('#include "osemu/renderer.h"\n#include "shell/cheats.h"\n')
            result = run_check(copy)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn(
                "recomp-host/bridge/src/planted.cpp:2: recomp-host/bridge may not include shell/cheats.h "
                "(room recomp-host/shell)",
                result.stdout,
            )
            self.assertNotIn("planted.cpp:1:", result.stdout)


if __name__ == "__main__":
    unittest.main()
