"""The forms for people who do not type commands: one file or folder alone (a
drop on the program), and -c/-d of a whole folder."""

import pathlib
import unittest

from clitest import CliCase
from test_archive import archive, record

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent.parent / "examples"


class Drop(CliCase):
    def setUp(self):
        super().setUp()
        self.original = (EXAMPLES / "test.qb").read_bytes()
        self.write("mods/x.qb", self.original)

    def test_a_qb_file_round_trip_beside_it(self):
        # Run from another folder: everything lands beside the file.
        r = self.run_tool("mods/x.qb")
        self.assertEqual((r.text, r.status), ("Wrote 'mods/x.qbs' and 'mods/x.qb_table.qbi'\n", 0))
        self.assertIn(b'%include "x.qb_table.qbi"', self.read("mods/x.qbs"))
        # Dropped again, nothing is overwritten.
        r = self.run_tool("mods/x.qb")
        self.assertEqual((r.text, r.status), ("Wrote 'mods/x (2).qbs' and 'mods/x (2).qb_table.qbi'\n", 0))
        # The text back: compiled from its own folder, beside the original.
        r = self.run_tool("mods/x.qbs")
        self.assertEqual((r.text, r.status), ("Including: 'x.qb_table.qbi'\n...done.\nWrote 'mods/x (2).qb'\n", 0))
        self.assertEqual(self.read("mods/x (2).qb"), self.original)
        self.assertEqual(self.read("mods/x.qb"), self.original)

    def test_other_script_text_and_failures(self):
        self.write("mods/s.txt", ":i :end")
        r = self.run_tool("mods/s.txt")
        self.assertEqual((r.text, r.status), ("Wrote 'mods/s.txt.qb'\n", 0))
        self.assertEqual(self.read("mods/s.txt.qb"), b"\x01\x00")
        self.write("mods/bad.qbs", ":i ?")
        r = self.run_tool("mods/bad.qbs")
        self.assertEqual((r.text, r.status), ("Unkown how to handle '?' at line 1\n", 1))
        self.assertEqual(self.read("mods/temp.dump"), b"\x01")  # in the script's folder
        self.assertFalse(self.exists("mods/bad.qb"))

    def test_an_archive_and_a_folder(self):
        members = archive(record("scripts\\a.qb", b"a"), record("b.qb", b"bb"), version=0xABCD0002)
        self.write("mods/g.pre", members)
        r = self.run_tool("mods/g.pre")
        self.assertEqual(r.status, 0, r.text)
        self.assertTrue(r.text.endswith("The members are in 'mods/g'\n"), r.text)
        self.assertEqual((self.read("mods/g/scripts/a.qb"), self.read("mods/g/b.qb")), (b"a", b"bb"))
        self.assertTrue(self.run_tool("mods/g.pre").text.endswith("The members are in 'mods/g (2)'\n"))
        # The folder back into an archive beside it, never over the old one.
        r = self.run_tool("mods/g")
        self.assertEqual(r.status, 0, r.text)
        self.assertTrue(r.text.endswith("Done...\nWrote 'mods/g (2).pre'\n"), r.text)
        self.assertEqual(self.read("mods/g.pre"), members)
        listing = self.run_tool("-p", "list", "mods/g (2).pre").text
        self.assertEqual([line.split(" ")[0] for line in listing.splitlines()], ["b.qb", "scripts\\a.qb"])

    def test_a_folder_without_a_name(self):
        r = self.run_tool(".")
        self.assertEqual((r.text, r.status), ("Give the folder by its name to pack it, not as '.'\n", 1))


class Folders(CliCase):
    def test_decompile_and_compile_a_folder(self):
        good = (EXAMPLES / "test.qb").read_bytes()
        self.write("mod/a.qb", good)
        self.write("mod/sub/b.QB", good)
        self.write("mod/sub/bad.qb", b"\x01\x2a")
        self.write("mod/notes.txt", "not a script")
        r = self.run_tool("-d", "mod")
        self.assertEqual(r.status, 1)
        lines = r.text.splitlines()
        self.assertEqual(lines[:2], ["Decompiled 'mod/a.qb' to 'mod/a.qbs'", "Decompiled 'mod/sub/b.QB' to 'mod/sub/b.qbs'"])
        self.assertTrue(lines[2].startswith("Failed 'mod/sub/bad.qb': "), lines[2])
        self.assertEqual(lines[3:], ["2 decompiled, 1 failed"])
        self.assertTrue(self.exists("mod/a.qbs") and self.exists("mod/sub/b.QB_table.qbi"))
        self.assertFalse(self.exists("mod/sub/bad.qbs"))

        self.write("mod/sub/broken.qbs", ":i ?")
        r = self.run_tool("-c", "mod")
        self.assertEqual(r.text.splitlines(), [
            "Compiled 'mod/a.qbs' to 'mod/a.qbs.qb'",
            "Compiled 'mod/sub/b.qbs' to 'mod/sub/b.qbs.qb'",
            "Failed 'mod/sub/broken.qbs': Unkown how to handle '?' at line 1",
            "2 compiled, 1 failed",
        ])
        self.assertEqual(r.status, 1)
        self.assertEqual((self.read("mod/a.qbs.qb"), self.read("mod/sub/b.qbs.qb")), (good, good))

    def test_nothing_to_do(self):
        (self.dir / "empty").mkdir()
        for flag, ext in (("-c", ".qbs"), ("-d", ".qb")):
            with self.subTest(flag=flag):
                r = self.run_tool(flag, "empty")
                self.assertEqual((r.text, r.status), (f"No {ext} files below 'empty'\n", 1))


if __name__ == "__main__":
    unittest.main()
