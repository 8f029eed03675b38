"""The forms for people who do not type commands: one file or folder alone (a
drop on the program), and -c/-d of a whole folder."""

import os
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

    def test_a_table_file_with_the_same_bytes_is_reused(self):
        # whatever its bytes: a name above 0x7F compares as itself
        for folder, text in (("n", b"plain"), ("e", b"caf\xe9")):
            with self.subTest(text=text):
                self.write(f"{folder}/x.qb", b"\x01\x16\x05\x00\x00\x00\x2b\x05\x00\x00\x00" + text + b"\x00\x00")
                self.assertEqual(self.run_tool(f"{folder}/x.qb").status, 0)
                os.remove(self.dir / folder / "x.qbs")
                r = self.run_tool(f"{folder}/x.qb")
                self.assertEqual((r.text, r.status), (f"Wrote '{folder}/x.qbs' and '{folder}/x.qb_table.qbi'\n", 0))

    def test_an_archive_with_a_bad_member_or_none_at_all(self):
        # A member that does not decode is named and skipped; the others come out.
        bad = record("scripts\\bad.qb", b"\xffab", fsize=3, csize=3)
        self.write("mods/g.pre", archive(record("a.qb", b"a"), bad, record("scripts\\c.qb", b"c")))
        r = self.run_tool("mods/g.pre")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.text.endswith("\nERROR: 'scripts\\bad.qb' ends after 2 of 3 bytes\n"
                                        "Extracting 'scripts\\c.qb'...\n"
                                        "2 members are in 'mods/g'\nNot extracted: 'scripts\\bad.qb'\n"), r.text)
        self.assertEqual((self.read("mods/g/a.qb"), self.read("mods/g/scripts/c.qb")), (b"a", b"c"))
        self.assertFalse(self.exists("mods/g/scripts/bad.qb"))
        # No archive at all: no folder is left, no success claimed.
        self.write("mods/x.prd", b"junk!")
        r = self.run_tool("mods/x.prd")
        self.assertEqual((r.text, r.status), ("Loading '../x.prd'... 5 bytes read - Broken archive '../x.prd'!\n"
                                              "Nothing was extracted from 'mods/x.prd'\n", 1))
        self.assertFalse(self.exists("mods/x"))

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
        self.assertEqual(r.text.splitlines(), [
            "Decompiled 'mod/a.qb' to 'mod/a.qbs'",
            "Decompiled 'mod/sub/b.QB' to 'mod/sub/b.qbs'",
            "Failed 'mod/sub/bad.qb': Unknown instruction at 00000001:2a",  # why, not the text's last line
            "2 decompiled, 1 failed",
        ])
        self.assertTrue(self.exists("mod/a.qbs") and self.exists("mod/sub/b.QB_table.qbi"))
        self.assertFalse(self.exists("mod/sub/bad.qbs"))
        # each text includes its table file by the name beside it
        self.assertIn(b'\n%include "b.QB_table.qbi"   #/ Table file\n', self.read("mod/sub/b.qbs"))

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

    def test_decompiling_a_folder_again_keeps_the_work_in_it(self):
        good = (EXAMPLES / "test.qb").read_bytes()
        table = (EXAMPLES / "test.qb_table.qbi").read_bytes()
        for name in ("m/a.qb", "m/b.qb", "m/c.qb", "m/d.qb"):
            self.write(name, good)
        self.assertEqual(self.run_tool("-d", "m").status, 0)
        fresh = self.read("m/a.qbs")
        self.write("m/b.qbs", fresh + b":i $edited$\n")
        self.write("m/c.qb_table.qbi", table + b'#addx 0x0d3f5c32 "my_name"\n')
        os.remove(self.dir / "m/c.qbs")
        self.write("m/d.qb_table.qbi", b"mine")  # both the text and the table differ: both stay
        self.write("m/d.qbs", b"my text")
        # -c's outputs beside their texts are never taken as QB files to decompile
        self.run_tool("-c", "m")
        self.assertTrue(self.exists("m/a.qbs.qb"))
        before = self.files()
        r = self.run_tool("-d", "m")
        self.assertEqual(r.text.splitlines(), [
            "Decompiled 'm/a.qb' to 'm/a.qbs' (unchanged)",
            "Kept 'm/b.qbs': it differs from the text of 'm/b.qb'"
            " (for that text: qbtool -o \"m/b.new.qbs\" -d \"m/b.qb\")",
            "Decompiled 'm/c.qb' to 'm/c.qbs', its table file 'm/c.qb_table.qbi' kept as it was",
            "Kept 'm/d.qbs': it differs from the text of 'm/d.qb'"
            " (for that text: qbtool -o \"m/d.new.qbs\" -d \"m/d.qb\")",
            "2 decompiled, 2 kept, 0 failed",
        ])
        self.assertEqual(r.status, 0)
        after = self.files()
        self.assertEqual({n for n in after if after[n] != before.get(n)}, {"m/c.qbs"})
        self.assertIn(b"#/ Table file kept as it was", after["m/c.qbs"])
        self.assertFalse([n for n in after if n.endswith(".qbs.qbs")])
        # the option goes into the command that gives the new text
        r = self.run_tool("-d", "m", "-debug")
        self.assertEqual(r.text.splitlines()[0], "Kept 'm/a.qbs': it differs from the text of 'm/a.qb'"
                         " (for that text: qbtool -o \"m/a.new.qbs\" -d \"m/a.qb\" -debug)")
        self.assertEqual(self.files(), after)
        # and -c of the folder replaces its own outputs, as -c does
        self.write("m/a.qbs", fresh.replace(b":i endfunction", b":i :end"))
        r = self.run_tool("-c", "m")
        self.assertIn("Compiled 'm/a.qbs' to 'm/a.qbs.qb'", r.text)
        self.assertNotEqual(self.read("m/a.qbs.qb"), after["m/a.qbs.qb"])

    def test_a_file_that_stops_with_thug1_says_why(self):
        self.write("m/s.qb", b"\x01\x49\x00\x00\x00")
        r = self.run_tool("-d", "m", "-thug1")
        self.assertEqual((r.text, r.status), (
            "Failed 'm/s.qb': GOTO stuff not implemented... please report that cuz it shouldn't happen\n"
            "Maybe this file doesn't work with -thug1?\n0 decompiled, 1 failed\n", 1))

    def test_nothing_to_do(self):
        (self.dir / "empty").mkdir()
        for flag, ext in (("-c", ".qbs"), ("-d", ".qb")):
            with self.subTest(flag=flag):
                r = self.run_tool(flag, "empty")
                self.assertEqual((r.text, r.status), (f"No {ext} files below 'empty'\n", 1))


if __name__ == "__main__":
    unittest.main()
