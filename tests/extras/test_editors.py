"""The Vim syntax and file-type detection, and the TextMate property list that
is made from the JSON grammar."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
QBTOOL = os.environ.get("QBTOOL") or str(ROOT / "build" / "release" / "qbtool")


def script_files():
    """Our fixtures and the bundled examples: compilable script text and tables."""
    files = sorted((HERE / "fixtures").glob("*.qb[si]"))
    files += sorted((ROOT / "examples").glob("*.qb[si]"))
    return files


class VimSyntax(unittest.TestCase):
    def test_vim_loads_and_highlights(self):
        files = script_files()
        self.assertIn(HERE / "fixtures" / "sample.qbs", files)
        with tempfile.TemporaryDirectory(prefix="qbtool-vim-") as tmp:
            out = pathlib.Path(tmp) / "result.txt"
            env = dict(os.environ, QBS_VIM_DIR=str(ROOT / "editors" / "vim"), QBS_VIM_OUT=str(out), HOME=tmp)
            proc = subprocess.run(
                ["vim", "-N", "-u", "NONE", "-i", "NONE", "-n", "-es", "-S", str(HERE / "vim_check.vim"),
                 *map(str, files)],
                cwd=tmp, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            report = out.read_text() if out.exists() else "(no report)"
            self.assertEqual(report.strip(), "ok", report + proc.stdout.decode(errors="replace"))
            self.assertEqual(proc.returncode, 0)


class Fixture(unittest.TestCase):
    def test_fixture_is_what_the_decompiler_prints(self):
        # The highlighting checks run on fixtures/sample.qbs, which must stay real
        # script text: it compiles, and decompiling the result with its name list
        # prints it again.
        with tempfile.TemporaryDirectory(prefix="qbtool-fixture-") as tmp:
            for name in ("sample.qbs", "sample.qbs.qb_table.qbi", "sample.names.txt"):
                shutil.copy(HERE / "fixtures" / name, tmp)
            run = lambda *args: subprocess.run([QBTOOL, *args], cwd=tmp, capture_output=True, timeout=60)
            compiled = run("-c", "sample.qbs")
            self.assertEqual(compiled.returncode, 0, compiled.stdout)
            decompiled = run("-n", "sample.names.txt", "-d", "sample.qbs.qb")
            self.assertEqual(decompiled.returncode, 0)
            self.assertEqual(decompiled.stdout, (HERE / "fixtures" / "sample.qbs").read_bytes())


class TextMatePropertyList(unittest.TestCase):
    def test_property_list_matches_json_grammar(self):
        script = ROOT / "editors" / "textmate" / "make_tmlanguage.py"
        proc = subprocess.run([sys.executable, str(script), "--check"], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


if __name__ == "__main__":
    unittest.main()
