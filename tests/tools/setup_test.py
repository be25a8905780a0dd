#!/usr/bin/env python3
"""scripts/setup against stand-ins for the package tools: it installs exactly what is missing, the
programs the host runs for the player (clang, zenity) among them, and nothing when all is there."""
import os
import pathlib
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SETUP = ROOT / "scripts" / "setup"

STAND_INS = {
    "id": "#!/bin/sh\necho 0\n",
    # dpkg-query -W -f=FORMAT PACKAGE: installed unless named in $MISSING; Mesa from backports.
    "dpkg-query": """#!/bin/sh
case " $MISSING " in *" $3 "*) exit 1 ;; esac
case "$2" in *Version*) echo "25.0.7-2~bpo12+1" ;; *) echo "install ok installed" ;; esac
""",
    "apt-get": '#!/bin/sh\necho "$@" >> "$APT_LOG"\n',
    "tee": "#!/bin/sh\ncat > /dev/null\n",
}


def run_setup(missing):
    with tempfile.TemporaryDirectory() as folder:
        bin_folder = pathlib.Path(folder) / "bin"
        bin_folder.mkdir()
        for name, text in STAND_INS.items():
            program = bin_folder / name
            program.write_text(text)
            program.chmod(0o755)
        log = pathlib.Path(folder) / "apt.log"
        env = dict(os.environ, PATH=f"{bin_folder}:/usr/bin:/bin", MISSING=" ".join(missing), APT_LOG=str(log))
        result = subprocess.run(["bash", str(SETUP)], capture_output=True, text=True, env=env)
        calls = log.read_text().splitlines() if log.exists() else []
        return result, calls


class Setup(unittest.TestCase):
    def test_installs_what_is_missing_with_the_players_programs(self):
        result, calls = run_setup(["zenity", "clang", "libunwind-14-dev"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(calls, ["update -q", "install -y -q --no-install-recommends clang zenity"])
        self.assertIn("scripts/setup: all packages present", result.stdout)

    def test_installs_nothing_when_everything_is_there(self):
        result, calls = run_setup(["libunwind-14-dev"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main()
