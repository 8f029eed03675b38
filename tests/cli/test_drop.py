"""The forms for people who do not type commands: one file or folder alone (a
drop on the program), and -c/-d of a whole folder."""

import os
import pathlib
import shutil
import subprocess
import unittest

from clitest import WINDOWS, CliCase
from test_archive import archive, record

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent.parent / "examples"
# The separator each build joins the paths it prints with.
SEP = "\\" if WINDOWS else "/"


def joined(text):
    """`text` with the build's separator for each "/" (the paths the tool joined)."""
    return text.replace("/", SEP)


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
        # The folder back: applied to the archive it came from (test_apply.py) ...
        r = self.run_tool("mods/g")
        self.assertEqual(r.status, 0, r.text)
        self.assertTrue(r.text.endswith("0 replaced, 0 added, 2 unchanged\nApplied 'mods/g' to 'mods/g.pre'\n"),
                        r.text)
        self.assertEqual(self.read("mods/g.pre"), members)
        # ... while a folder that came from no archive is packed beside it, never over a file.
        shutil.copytree(self.dir / "mods/g/scripts", self.dir / "mods/s/scripts")
        self.write("mods/s.pre", b"mine")
        r = self.run_tool("mods/s")
        self.assertEqual(r.status, 0, r.text)
        self.assertTrue(r.text.endswith("Done...\nWrote 'mods/s (2).pre'\n"), r.text)
        self.assertEqual(self.read("mods/s.pre"), b"mine")
        listing = self.run_tool("-p", "list", "mods/s (2).pre").text
        self.assertEqual([line.split(" ")[0] for line in listing.splitlines()], ["scripts\\a.qb"])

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

    def test_compiled_from_its_own_folder(self):
        # The working folder's table file is not the text's; one named as
        # where -d ran is found by its last piece beside the text.
        self.write("t.qbi", '#addx 0x11111111 "A"\n')
        self.write("mods/t.qbi", '#addx 0x22222222 "A"\n')
        self.write("mods/a.qbs", '%include "t.qbi"\n:i $A$\n')
        self.write("mods/b.qbs", '%include "elsewhere/mods/t.qbi"\n:i $A$\n')
        for name in ("a", "b"):
            with self.subTest(name=name):
                r = self.run_tool(f"mods/{name}.qbs")
                self.assertEqual(r.status, 0, r.text)
                self.assertTrue(r.text.endswith(f"...done.\nWrote 'mods/{name}.qb'\n"), r.text)
                self.assertEqual(self.read(f"mods/{name}.qb")[:6], b"\x01\x16\x22\x22\x22\x22")
        self.write("mods/c.qbs", '%include "gone/u.qbi"\n')
        r = self.run_tool("mods/c.qbs")
        self.assertEqual((r.text, r.status), ("Including: 'gone/u.qbi'\n...Couldn't open file 'gone/u.qbi' (looked in "
                                              "'mods/gone/u.qbi' and 'mods/u.qbi')!\n", 1))
        self.assertEqual(self.read("mods/temp.dump"), b"")
        self.assertFalse(self.exists("temp.dump"))

    def test_what_is_not_a_script_to_compile(self):
        # Each says what it is and what to do instead; nothing is written.
        cases = [
            ("mods/bin.txt", b"a\0b", "Not a script text: 'mods/bin.txt'\n"),
            ("mods/ctl.qbs", b":i\n\x01", "Not a script text: 'mods/ctl.qbs'\n"),
            ("mods/u16.qbs", b"\xff\xfe:\0i\0\x02\0", "Not a script text: 'mods/u16.qbs'\n"),
            ("mods/mod.prd.bak", b"\x0c\0\0\0", "'mods/mod.prd.bak' is the copy kept from before an edit: to go back "
                                                 "to it, copy it over 'mods/mod.prd'\n"),
            ("mods/x.qbi", '#addx 0x1 "a"\n', "'mods/x.qbi' is a table file: drop the script that includes it\n"),
            ("mods/s.qb", ":i :end\r\n", "'mods/s.qb' is script text, not a QB file: name it .qbs to compile it\n"),
        ]
        for name, data, text in cases:
            with self.subTest(name=name):
                self.write(name, data)
                before = self.files()
                r = self.run_tool(name)
                self.assertEqual((r.text, r.status), (text, 1))
                self.assertEqual(self.files(), before)
        # Text as Windows saves it (a mark, tabs, form feeds, CR LF) is the compiler's to judge.
        for data in (b"\xef\xbb\xbf:i\t\r\n", b"\xff\xfe:\0i\0\t\0", b":i \x0c"):
            with self.subTest(data=data):
                self.write("mods/w.qbs", data)
                r = self.run_tool("mods/w.qbs")
                self.assertNotIn("Not a script text", r.text)
                self.assertEqual(r.status, 0 if b"\x0c" not in data else 1, r.text)

    def test_several_at_once(self):
        self.write("mods/t.qbi", '#addx 0x1 "a"\n')
        self.write("mods/a.qbs", '%include "t.qbi"\n:i $a$\n')
        self.write("mods/bad.qbs", ":i ?")
        self.write("other.qbi", '#addx 0x2 "b"\n')
        r = self.run_tool("mods/t.qbi", "mods/bad.qbs", "mods/x.qb", "mods/a.qbs", "other.qbi")
        self.assertEqual(r.text.splitlines(), [
            "Unkown how to handle '?' at line 1",
            "Failed 'mods/bad.qbs'",
            "Wrote 'mods/x.qbs' and 'mods/x.qb_table.qbi'",
            "Including: 't.qbi'",
            "...done.",
            "Wrote 'mods/a.qb'",
            "Skipped 'mods/t.qbi': a script dropped with it includes it",
            "'other.qbi' is a table file: drop the script that includes it",
            "Failed 'other.qbi'",
            "2 done, 2 failed",
        ])
        self.assertEqual(r.status, 1)
        r = self.run_tool("mods/a.qbs", "mods/x.qb")
        self.assertEqual((r.text.splitlines()[-1], r.status), ("2 done, 0 failed", 0))
        # Anything but existing paths is the usage text, as before.
        for args in (("mods/a.qbs", "missing.qbs"), ("mods/a.qbs", "-thug1"), ("c", "mods/a.qbs")):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertTrue(r.text.startswith("Usage: "), r.text)
                self.assertEqual(r.status, 1)

    def test_a_folder_that_cannot_be_written(self):
        # Root ignores permissions: a file system mounted read-only.
        ro = self.dir / "ro"
        ro.mkdir()
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "qbtool-test", ro],
                                               stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no file system can be mounted here")
        try:
            (ro / "good.qbs").write_bytes(b":i")
            (ro / "bad.qbs").write_bytes(b":i ?")
            subprocess.run(["mount", "-o", "remount,ro", ro], check=True)
            path = joined(("Z:" if WINDOWS else "") + str(ro) + "/")
            r = self.run_tool(path + "good.qbs")
            self.assertEqual((r.text, r.status), (f"Couldn't create file '{path}good.qb'!\n", 2))
            r = self.run_tool(path + "bad.qbs")
            self.assertEqual((r.text, r.status), ("Unkown how to handle '?' at line 1\n"
                                                  f"Couldn't create file '{path}temp.dump'!\n", 2))
        finally:
            subprocess.run(["umount", ro], check=False)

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
            joined("Decompiled 'mod/a.qb' to 'mod/a.qbs'"),
            joined("Decompiled 'mod/sub/b.QB' to 'mod/sub/b.qbs'"),
            # why, not the text's last line
            joined("mod/sub/bad.qb") + ":1: Unknown instruction at 00000001:2a",
            "2 decompiled, 1 failed",
        ])
        self.assertTrue(self.exists("mod/a.qbs") and self.exists("mod/sub/b.QB_table.qbi"))
        self.assertFalse(self.exists("mod/sub/bad.qbs"))
        # each text includes its table file by the name beside it
        self.assertIn(b'\n%include "b.QB_table.qbi"   #/ Table file\n', self.read("mod/sub/b.qbs"))

        self.write("mod/sub/broken.qbs", ":i ?")
        r = self.run_tool("-c", "mod")
        self.assertEqual(r.text.splitlines(), [
            joined("Compiled 'mod/a.qbs' to 'mod/a.qbs.qb'"),
            joined("Compiled 'mod/sub/b.qbs' to 'mod/sub/b.qbs.qb'"),
            joined("mod/sub/broken.qbs") + ":1: Unkown how to handle '?' at line 1",
            "2 compiled, 1 failed",
        ])
        self.assertEqual(r.status, 1)
        self.assertEqual((self.read("mod/a.qbs.qb"), self.read("mod/sub/b.qbs.qb")), (good, good))
        self.assertEqual(self.read("mod/sub/temp.dump"), b"\x01")  # beside the text that failed
        self.assertFalse(self.exists("temp.dump"))

    def test_compile_a_folder_from_each_texts_folder(self):
        self.write("t.qbi", '#addx 0x1 "a"\n')
        self.write("mod/sub/t.qbi", '#addx 0x2 "a"\n')
        self.write("mod/sub/a.qbs", '%include "t.qbi"\n:i $a$\n')
        r = self.run_tool("-c", "mod")
        self.assertEqual((r.text, r.status), (joined("Compiled 'mod/sub/a.qbs' to 'mod/sub/a.qbs.qb'\n") +
                                              "1 compiled, 0 failed\n", 0))
        self.assertEqual(self.read("mod/sub/a.qbs.qb")[:6], b"\x01\x16\x02\0\0\0")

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
            joined("Decompiled 'm/a.qb' to 'm/a.qbs' (unchanged)"),
            joined("Kept 'm/b.qbs': it differs from the text of 'm/b.qb'"
                   " (for that text: qbtool -o \"m/b.new.qbs\" -d \"m/b.qb\")"),
            joined("Decompiled 'm/c.qb' to 'm/c.qbs', its table file 'm/c.qb_table.qbi' kept as it was"),
            joined("Kept 'm/d.qbs': it differs from the text of 'm/d.qb'"
                   " (for that text: qbtool -o \"m/d.new.qbs\" -d \"m/d.qb\")"),
            "2 decompiled, 2 kept, 0 failed",
        ])
        self.assertEqual(r.status, 0)
        after = self.files()
        self.assertEqual({n for n in after if after[n] != before.get(n)}, {"m/c.qbs"})
        self.assertIn(b"#/ Table file kept as it was", after["m/c.qbs"])
        self.assertFalse([n for n in after if n.endswith(".qbs.qbs")])
        # the option goes into the command that gives the new text
        r = self.run_tool("-d", "m", "-debug")
        self.assertEqual(r.text.splitlines()[0], joined("Kept 'm/a.qbs': it differs from the text of 'm/a.qb'"
                                                        " (for that text: qbtool -o \"m/a.new.qbs\" -d \"m/a.qb\" -debug)"))
        self.assertEqual(self.files(), after)
        # and -c of the folder replaces its own outputs, as -c does
        self.write("m/a.qbs", fresh.replace(b":i endfunction", b":i :end"))
        r = self.run_tool("-c", "m")
        self.assertIn(joined("Compiled 'm/a.qbs' to 'm/a.qbs.qb'"), r.text)
        self.assertNotEqual(self.read("m/a.qbs.qb"), after["m/a.qbs.qb"])

    def test_a_file_that_stops_with_thug1_says_why(self):
        self.write("m/s.qb", b"\x01\x49\x00\x00\x00")
        r = self.run_tool("-d", "m", "-thug1")
        self.assertEqual((r.text, r.status), (
            joined("m/s.qb") + ":1: GOTO stuff not implemented... please report that cuz it shouldn't happen\n"
            "Maybe this file doesn't work with -thug1?\n0 decompiled, 1 failed\n", 1))

    def test_nothing_to_do(self):
        (self.dir / "empty").mkdir()
        for flag, ext in (("-c", ".qbs"), ("-d", ".qb")):
            with self.subTest(flag=flag):
                r = self.run_tool(flag, "empty")
                self.assertEqual((r.text, r.status), (f"No {ext} files below 'empty'\n", 1))


if __name__ == "__main__":
    unittest.main()
