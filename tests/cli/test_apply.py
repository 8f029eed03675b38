"""-p apply: a mod folder into the game's archive in one write; -p restore; the
drop's folder that remembers its archive."""

import shutil
import struct
import unittest

from clitest import WINDOWS, CliCase
from test_archive import SIZE_NOTICE, archive, record, run_in

SEP = "\\" if WINDOWS else "/"
GAME_VERSION = 0xABCD0002


def joined(text):
    return text.replace("/", SEP)


class Apply(CliCase):
    def game_archive(self, name="g.prd"):
        """An archive made to look like the game's: another version, the size
        field off, a compressed and a stored member."""
        self.write("src/Scripts/Game/Menu.qb", b"\x01\x16\x05\0\0\0\x01\0")
        self.write("src/other.qb", b"\x01\0")
        self.assertEqual(self.run_tool("-p", "pack", name, "src").status, 0)
        self.write("stored.bin", b"old data")
        self.assertEqual(self.run_tool("-p", "putx", name, "stored.bin", "Data\\Stored.bin").status, 0)
        self.write("stored.bin", b"")
        data = bytearray(self.read(name))
        struct.pack_into("<2I", data, 0, len(data) + 100, GAME_VERSION)
        self.write(name, data)
        shutil.rmtree(self.dir / "src")
        (self.dir / (name + ".bak")).unlink()
        return bytes(data)

    def members(self, name):
        """The archive's members as -p x writes them, by name as listed."""
        out = self.dir / "out"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        self.assertEqual(run_in(out, "-p", "x", str(self.dir / name)).status, 0)
        return {p.relative_to(out).as_posix(): p.read_bytes() for p in sorted(out.rglob("*")) if p.is_file()}

    def test_a_mod_folder_into_a_game_archive(self):
        original = self.game_archive()
        # The text stands for Scripts\Game\Menu.qb, spelt another way; its
        # by-products and the tool's work files beside it are never stored.
        self.write("mod/scripts/game/menu.qbs", '%include "menu.qb_table.qbi"\n:i $a$\n')
        self.write("mod/scripts/game/menu.qb_table.qbi", '#addx 0x00000007 "a"\n')
        for junk in ("scripts/game/menu.qb", "scripts/game/menu.qbs.qb", "scripts/game/menu.qbs.qbs",
                     "other (2).qb", "old.bak", "temp.dump", ".qbtool-archive"):
            self.write("mod/" + junk, b"junk")
        self.write("mod/data/stored.bin", b"new data")
        self.write("mod/new/thing.txt", b"added " * 20)
        self.write("mod/other.qb", b"\x01\0")  # the member as it is
        r = self.run_tool("-p", "apply", "g.prd", "mod")
        self.assertEqual(r.text, (
            "Left out '.qbtool-archive', 'old.bak', 'other (2).qb', 'scripts\\game\\menu.qb', "
            "'scripts\\game\\menu.qb_table.qbi', 'scripts\\game\\menu.qbs.qb', 'scripts\\game\\menu.qbs.qbs', "
            "'temp.dump'\n"
            "Replacing 'Data\\Stored.bin'\n"
            "Adding 'new\\thing.txt'\n"
            "Unchanged 'other.qb'\n"
            "Replacing 'Scripts\\Game\\Menu.qb'\n"
            "2 replaced, 1 added, 1 unchanged\n"
            "Oh, a filesize mistake...\n"
            "Kept the archive as it was in 'g.prd.bak'\n"
            "Done...\n"))
        self.assertEqual(r.status, 0)
        self.assertEqual(self.read("g.prd.bak"), original)
        self.assertEqual(self.read("mod/temp.dump"), b"junk")
        applied = self.read("g.prd")
        size, version, count = struct.unpack_from("<3I", applied)
        self.assertEqual((size, version, count), (len(applied), GAME_VERSION, 4))
        listing = self.run_tool("-p", "list", "g.prd").text.splitlines()
        self.assertEqual([line.split(" ")[0] for line in listing],
                         ["Scripts\\Game\\Menu.qb", "other.qb", "Data\\Stored.bin", "new\\thing.txt"])
        self.assertEqual(self.members("g.prd"), {
            "Scripts/Game/Menu.qb": b"\x01\x16\x07\0\0\0\x2b\x07\0\0\0a\0\0",  # with its name entry
            "other.qb": b"\x01\0",
            "Data/Stored.bin": b"new data",
            "new/thing.txt": b"added " * 20,
        })
        # the stored member stays stored: its data stands in the archive as it is
        self.assertIn(b"Data\\Stored.bin\0new data", applied)
        self.assertNotIn(b"added added", applied)
        # nothing compiled was written beside the text
        self.assertEqual(self.read("mod/scripts/game/menu.qbs.qb"), b"junk")
        # Applied again: every member unchanged, nothing written.
        r = self.run_tool("-p", "apply", "g.prd", "mod")
        self.assertTrue(r.text.endswith("0 replaced, 0 added, 4 unchanged\n"), r.text)
        self.assertEqual(self.read("g.prd"), applied)
        # Restored: the backup over the archive, the backup kept.
        r = self.run_tool("-p", "restore", "g.prd")
        self.assertEqual((r.text, r.status), ("Restored 'g.prd' from 'g.prd.bak'\n", 0))
        self.assertEqual((self.read("g.prd"), self.read("g.prd.bak")), (original, original))

    def test_a_failing_text_leaves_the_archive_alone(self):
        original = self.game_archive()
        self.write("shared/bad.qbi", "#addx 0x1 \"a\"\n:i ?\n")
        self.write("mod/a.qbs", ":i\n:i ?\n")
        self.write("mod/sub/b.qbs", '%include "../../shared/bad.qbi"\n')
        self.write("mod/c.txt", b"c")
        before = self.files()
        r = self.run_tool("-p", "apply", "g.prd", "mod")
        self.assertEqual((r.text, r.status), (
            joined("mod/a.qbs") + ":2: Unkown how to handle '?' at line 2\n"
            + joined("mod/sub/") + "../../shared/bad.qbi:2: Unkown how to handle '?' at line 2\n"
            "2 texts failed: 'g.prd' is unchanged\n", 1))
        self.assertEqual(self.files(), before)  # no backup, no temp.dump, no QB file
        # What --exclude matches is not even compiled.
        r = self.run_tool("-p", "apply", "g.prd", "--exclude", "A.QBS", "mod", "--exclude", "sub/**")
        self.assertEqual((r.text, r.status), ("Adding 'c.txt'\n0 replaced, 1 added, 0 unchanged\n" + SIZE_NOTICE +
                                              "Kept the archive as it was in 'g.prd.bak'\nDone...\n", 0))
        self.assertEqual(self.read("g.prd.bak"), original)

    def test_refusals(self):
        original = self.game_archive()
        self.write("mod/a/x.qb", b"1")
        self.write("mod/A/X.QB", b"2")
        cases = [
            (("g.prd", "mod"), "'A\\X.QB' and 'a\\x.qb' are the same member: keep one of them\n", 1),
            (("g.prd", "none"), "No folder 'none'\n", 1),
            (("missing.prd", "mod"), "Couldn't open file 'missing.prd' for reading!\n", 2),
        ]
        if WINDOWS:  # one folder holds both names there
            cases = cases[1:]
        for args, text, status in cases:
            with self.subTest(args=args):
                r = self.run_tool("-p", "apply", *args)
                self.assertEqual((r.text, r.status), (text, status))
        self.assertEqual(self.read("g.prd"), original)
        r = self.run_tool("-p", "restore", "g.prd")
        self.assertEqual((r.text, r.status), ("No backup 'g.prd.bak'\n", 1))


class FolderDrop(CliCase):
    def test_the_drop_round_trip_applies_to_its_archive(self):
        members = archive(record("Scripts\\Game\\A.qb", b"\x01\x16\x05\0\0\0\x01\0"), record("b.txt", b"bb"),
                          version=GAME_VERSION, size=5)
        self.write("mods/g.prd", members)
        self.assertEqual(self.run_tool("mods/g.prd").status, 0)
        self.assertEqual(self.read("mods/g/.qbtool-archive"), b"g.prd\n")
        # -p x writes only the members
        run_in(self.dir / "mods", "-p", "x", "g.prd")
        self.assertFalse(self.exists("mods/.qbtool-archive"))
        self.assertEqual(self.run_tool("mods/g/Scripts/Game/A.qb").status, 0)
        text = self.read("mods/g/Scripts/Game/A.qbs")
        self.write("mods/g/Scripts/Game/A.qbs", text + b":i $new_name$\n")
        table = self.read("mods/g/Scripts/Game/A.qb_table.qbi")
        self.write("mods/g/Scripts/Game/A.qb_table.qbi", table + b'#addx 0x00000009 "new_name"\n')
        # apply's result, on a copy beside
        shutil.copytree(self.dir / "mods", self.dir / "copy")
        self.assertEqual(self.run_tool("-p", "apply", "copy/g.prd", "copy/g").status, 0)
        r = self.run_tool("mods/g")
        self.assertEqual(r.status, 0, r.text)
        self.assertTrue(r.text.endswith("Kept the archive as it was in 'mods/g.prd.bak'\nDone...\n"
                                        "Applied 'mods/g' to 'mods/g.prd'\n"), r.text)
        self.assertIn("Replacing 'Scripts\\Game\\A.qb'\n", r.text)
        self.assertEqual(self.read("mods/g.prd"), self.read("copy/g.prd"))
        self.assertEqual(self.read("mods/g.prd.bak"), members)
        self.assertFalse(self.exists("mods/g.pre"))
        # With its archive gone, the folder is packed beside it as before, and says why.
        (self.dir / "mods/g.prd").unlink()
        r = self.run_tool("mods/g")
        self.assertEqual(r.status, 0, r.text)
        self.assertTrue(r.text.startswith("'mods/g' came from 'mods/g.prd', which is gone: packing it into a new "
                                          "archive\n"), r.text)
        self.assertTrue(r.text.endswith("Wrote 'mods/g.pre'\n"), r.text)


if __name__ == "__main__":
    unittest.main()
