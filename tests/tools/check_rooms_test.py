#!/usr/bin/env python3
"""The room check: clean on the tree; a shell header or a renderer header behind the door planted in
the bridge, or a room that globs its sources, fails it."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_rooms.py"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


class RoomCheck(unittest.TestCase):
    def test_the_tree_keeps_its_room_boundaries(self):
        result = run_check(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_shell_header_in_the_bridge_and_a_glob_fail_with_their_places(self):
        with tempfile.TemporaryDirectory() as folder:
            copy = pathlib.Path(folder)
            shutil.copy(ROOT / "CMakeLists.txt", copy)
            for top in ("platform", "Hostkit", "graphics", "renderer", "recomp-host"):
                if (ROOT / top).is_dir():
                    shutil.copytree(ROOT / top, copy / top)
            with open(copy / "recomp-host" / "qvk" / "CMakeLists.txt", "a") as cmake:
                cmake.write("file(GLOB more CONFIGURE_DEPENDS *.cpp)\n")
            planted = copy / "recomp-host" / "bridge" / "src" / "planted.cpp"
            planted.write_text(
                '#include "osemu/renderer.h"\n#include "shell/cheats.h"\n#include "prism/renderer.h"\n'
                '#include "prism/state.h"\n'
            )
            result = run_check(copy)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn(
                "recomp-host/bridge/src/planted.cpp:2: recomp-host/bridge may not include shell/cheats.h "
                "(room recomp-host/shell)",
                result.stdout,
            )
            self.assertIn(
                "recomp-host/bridge/src/planted.cpp:4: recomp-host/bridge may not include prism/state.h "
                "(room renderer)",
                result.stdout,
            )
            self.assertNotIn("planted.cpp:1:", result.stdout)
            self.assertNotIn("planted.cpp:3:", result.stdout)
            self.assertIn("recomp-host/qvk/CMakeLists.txt: globs its sources; rooms list them", result.stdout)


if __name__ == "__main__":
    unittest.main()
