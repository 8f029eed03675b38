"""The Windows zip is a product of its own: what a modder unpacks and reads."""

import os
import pathlib
import unittest
import zipfile

BUILD = pathlib.Path(os.environ["QBTOOL_WINDOWS_BUILD"])
VERSION = os.environ["QBTOOL_VERSION"]
SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent


class Zip(unittest.TestCase):
    def setUp(self):
        self.zip = zipfile.ZipFile(BUILD / f"qbtool-{VERSION}-win64.zip")
        top = f"qbtool-{VERSION}-win64/"
        self.files = {n[len(top):]: n for n in self.zip.namelist() if n.startswith(top) and not n.endswith("/")}

    def read(self, name):
        return self.zip.read(self.files[name])

    def test_contents(self):
        for name in ["qbtool.exe", "README.md", "qbtool.txt", "examples/example.qbs",
                     "examples/example.qbs_table.qbi", "examples/test.qb", "examples/test.qb_table.qbi"]:
            self.assertIn(name, self.files)
        self.assertEqual(self.read("examples/test.qb"), (SOURCE / "examples" / "test.qb").read_bytes())
        self.assertFalse([n for n in self.files if n.endswith((".py", ".sh"))])

    def test_manual_is_plain_ascii(self):
        text = self.read("qbtool.txt")
        self.assertGreater(len(text), 10000)
        self.assertTrue(all(b < 0x80 for b in text))
        self.assertNotIn(b"\x08", text)  # no overstrike left from the terminal form
        self.assertIn(b"qbtool -p put", text)

    def test_readme_speaks_to_cmd_and_powershell(self):
        readme = self.read("README.md").decode()
        for phrase in ("cmd", "PowerShell", "qbtool -o "):
            self.assertIn(phrase, readme)


if __name__ == "__main__":
    unittest.main()
