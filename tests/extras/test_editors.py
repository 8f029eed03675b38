"""The Vim syntax and file-type detection, and the TextMate property list that
is made from the JSON grammar."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent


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


class TextMatePropertyList(unittest.TestCase):
    def test_property_list_matches_json_grammar(self):
        script = ROOT / "editors" / "textmate" / "make_tmlanguage.py"
        proc = subprocess.run([sys.executable, str(script), "--check"], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


if __name__ == "__main__":
    unittest.main()
