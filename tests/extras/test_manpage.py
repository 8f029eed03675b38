"""The man page is valid -man troff: groff finds nothing to warn about."""

import pathlib
import re
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
PAGE = ROOT / "man" / "qbtool.1"


class ManPage(unittest.TestCase):
    def test_groff_has_no_warnings(self):
        proc = subprocess.run(["groff", "-man", "-ww", "-z", str(PAGE)], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")

    def test_windows_text_has_no_warnings(self):
        # The Windows zip's qbtool.txt: the page with its Windows section in front.
        with tempfile.TemporaryDirectory() as tmp:
            text = pathlib.Path(tmp) / "qbtool.txt"
            subprocess.run(["cmake", "-DGROFF=groff", f"-DINPUT={PAGE}", f"-DWINDOWS={ROOT / 'man' / 'windows.roff'}",
                            f"-DOUTPUT={text}", "-P", str(ROOT / "cmake" / "man_to_text.cmake")], check=True)
            proc = subprocess.run(["groff", "-man", "-ww", "-z", f"{text}.roff"], capture_output=True, text=True)
            self.assertEqual((proc.returncode, proc.stderr), (0, ""))
            self.assertRegex(text.read_text(), r"\nNAME\n(.*\n)+WINDOWS\n(.*\n)+SYNOPSIS\n")

    def test_every_command_and_section_is_there(self):
        text = PAGE.read_text()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "\"EXIT STATUS\"", "DIAGNOSTICS", "EXAMPLES"):
            self.assertRegex(text, r"(?m)^\.SH " + re.escape(section) + r"\s*$")
        for command in (r"\-c", r"\-d", r"\-p new", r"\-p add", r"\-p addx", r"\-p list", r"\-p x", r"\-p jdc", r"\-t",
                        r"\-k", r"\-\-format"):
            self.assertRegex(text, r"(?m)^\.SS \"" + re.escape(command) + r"[ \"]")

    def test_version_is_the_project_version(self):
        # "qbtool --version" prints the CMake project version; the page shows the same.
        version = re.search(r"project\(qbtool VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
        self.assertRegex(PAGE.read_text(), r'(?m)^\.TH QBTOOL 1 \S+ "qbtool ' + re.escape(version) + '"')


if __name__ == "__main__":
    unittest.main()
