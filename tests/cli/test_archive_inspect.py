"""test, diff, list --long, patterns for x, list and rm, pack's by-products and --exclude, --like,
on archives made to look like the game's (another version field, a size field that is off)."""

import struct
import unittest

from clitest import CliCase
from test_archive import USAGE, VERSION, archive, checksum, record

GAME = 0xABCD0001
A20 = b"a" * 20
A20_STREAM = bytes.fromhex("FF6161616161616161FEEEF9")
BACKUP = "Kept the archive as it was in 'g.prd.bak'\n"


def game_archive(*records):
    """As the game ships them: another version, a size field that is not the file's size."""
    return archive(*records, version=GAME, size=7)


def with_magic(rec, magic):
    return rec[:12] + struct.pack("<I", magic) + rec[16:]


A = record("scripts\\game\\a.qb", b"one")
B = record("scripts\\game\\b.qb", A20_STREAM, fsize=20, csize=12)
C = record("scripts\\menu\\c.qb", b"three")
NOTES = ("Note: version 0xabcd0001, not 0xabcd0003\n"
         "Note: the size field says 7 bytes, the file has {size}\n")


class Test(CliCase):
    def test_cases(self):
        good = game_archive(A, B, C)
        cases = [
            ("game", good, NOTES.format(size=len(good)) + "'g.prd': 3 members, 0 problems\n", 0),
            ("problems", archive(with_magic(A, 0x1234), A, record("x.qb", A20_STREAM[:6], fsize=20, csize=6)),
             "'scripts\\game\\a.qb' has the checksum 0x00001234, its name's is 0x%08x\n"
             "'x.qb' does not decode to its 20 bytes\n"
             "'g.prd': 3 members, 2 problems\n" % checksum(b"scripts\\game\\a.qb"), 1),
            ("twice", archive(A, record("SCRIPTS/game/A.QB", b"x")),
             "'SCRIPTS/game/A.QB' has the same checksum as 'scripts\\game\\a.qb'\n'g.prd': 2 members, 1 problem\n", 1),
            ("cut", archive(A, B, count=3), "Record 3 of 3 does not fit in the file\n'g.prd': 2 members, 1 problem\n", 1),
            ("short", b"\0" * 8, "'g.prd' is shorter than an archive's header\n", 1),
        ]
        for label, data, text, status in cases:
            with self.subTest(label):
                self.write("g.prd", data)
                r = self.run_tool("-p", "test", "g.prd")
                self.assertEqual((r.text, r.status), (text, status))
                self.assertEqual(self.read("g.prd"), data)
        self.assertEqual(sorted(self.files()), ["g.prd"])


class Diff(CliCase):
    def test_cases(self):
        # Matched by checksum, whatever the order, the spelling or the storage.
        stored_b = record("Scripts/Game/B.qb", A20)
        cases = [
            ("same", game_archive(A, B, C), archive(C, stored_b, A), "The archives hold the same members\n", 0),
            ("different", game_archive(A, B), archive(record("scripts\\game\\a.qb", b"two"), C),
             "Differs: 'scripts\\game\\a.qb'\nOnly in 'g.prd': 'scripts\\game\\b.qb'\n"
             "Only in 'h.prd': 'scripts\\menu\\c.qb'\n1 only in 'g.prd', 1 only in 'h.prd', 1 differ\n", 1),
            ("broken", game_archive(A), archive(A, count=2), "Broken archive 'h.prd'!\n", 2),
        ]
        for label, first, second, text, status in cases:
            with self.subTest(label):
                self.write("g.prd", first)
                self.write("h.prd", second)
                r = self.run_tool("-p", "diff", "g.prd", "h.prd")
                self.assertEqual((r.text, r.status), (text, status))
        r = self.run_tool("-p", "diff", "g.prd", "none.prd")
        self.assertEqual((r.text, r.status), ("Couldn't open file 'none.prd' for reading!\n", 2))


class List(CliCase):
    def test_long_and_patterns(self):
        self.write("g.prd", game_archive(A, B, C))
        head = "      Size     Packed    Rate  In file   Checksum Name\n"

        def long(name, fsize, packed, rate):
            magic = checksum(name.encode())
            swapped = struct.unpack("<I", struct.pack(">I", magic))[0]
            return f"{fsize:10} {packed:10} {rate:>7} 0x{swapped:08x} 0x{magic:08x} {name}\n"

        a = long("scripts\\game\\a.qb", 3, 3, "stored")
        b = long("scripts\\game\\b.qb", 20, 12, "40.0%")
        c = long("scripts\\menu\\c.qb", 5, 5, "stored")
        cases = [
            (("--long", "g.prd"), head + a + b + c, 0),
            (("g.prd", "-l"), head + a + b + c, 0),
            (("-l", "g.prd", "SCRIPTS/*/?.QB"), head + a + b + c, 0),
            (("g.prd", "--long", "*\\menu\\*"), head + c, 0),
            (("g.prd", "scripts/*.qb", "-l"), head + "No member 'scripts/*.qb' in 'g.prd'\n", 1),
            (("--long", "g.prd", "**/b.qb", "scripts/menu/c.qb"), head + b + c, 0),
        ]
        for args, text, status in cases:
            with self.subTest(args=args):
                r = self.run_tool("-p", "list", *args)
                self.assertEqual((r.text, r.status), (text, status))
        r = self.run_tool("-p", "list", "g.prd", "**/a.qb")
        self.assertEqual((r.text, r.status), ("scripts\\game\\a.qb 0x%08x\n" % struct.unpack(
            "<I", struct.pack(">I", checksum(b"scripts\\game\\a.qb")))[0], 0))


class Patterns(CliCase):
    def test_rm(self):
        old = game_archive(A, B, C)
        cases = [
            (("scripts/game/*",), "Removing 'scripts\\game\\a.qb'\nRemoving 'scripts\\game\\b.qb'\n", archive(C, version=GAME)),
            (("**/c.qb", "SCRIPTS\\GAME\\A.QB"), "Removing 'scripts\\game\\a.qb'\nRemoving 'scripts\\menu\\c.qb'\n",
             archive(B, version=GAME)),
        ]
        for names, removing, new in cases:
            with self.subTest(names=names):
                self.write("g.prd", old)
                self.remove_if("g.prd.bak")
                r = self.run_tool("-p", "rm", "g.prd", *names)
                self.assertEqual((r.text, r.status), (removing + "Oh, a filesize mistake...\n" + BACKUP, 0))
                self.assertEqual(self.read("g.prd"), new)
        # A name or pattern that matches nothing: nothing at all is removed.
        self.write("g.prd", old)
        self.remove_if("g.prd.bak")
        r = self.run_tool("-p", "rm", "g.prd", "**/a.qb", "*.qbs", "none.qb")
        self.assertEqual((r.text, r.status), ("No member '*.qbs' in 'g.prd'\nNo member 'none.qb' in 'g.prd'\n", 1))
        self.assertEqual(self.read("g.prd"), old)
        self.assertFalse(self.exists("g.prd.bak"))

    def test_x(self):
        self.write("g.prd", game_archive(A, B, C))
        r = self.run_tool("-p", "x", "g.prd", "scripts/game/?.qb", "*/none/*")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.text.endswith("Extracting 'scripts\\game\\a.qb'...\nExtracting 'scripts\\game\\b.qb'...\n"
                                        "No member '*/none/*' in 'g.prd'\n"), r.text)
        self.assertEqual(self.read("scripts/game/b.qb"), A20)
        self.assertFalse(self.exists("scripts/menu"))

    def remove_if(self, name):
        if self.exists(name):
            (self.dir / name).unlink()


class Pack(CliCase):
    def test_by_products_exclude_and_like(self):
        files = {
            "mod/scripts/a.qb": b"one", "mod/scripts/a (2).qb": b"copy", "mod/scripts/b (2).qb": b"kept",
            "mod/scripts/a.qbs.qb": b"x", "mod/scripts/a.qbs.qbs": b"x", "mod/scripts/a.qb_table.qbi": b"x",
            "mod/old.bak": b"x", "mod/temp.dump": b"x", "mod/.qbtool-archive": b"g.prd", "mod/notes/n.txt": b"n",
        }
        for name, data in files.items():
            self.write(name, data)
        self.write("g.prd", game_archive(A))
        r = self.run_tool("-p", "pack", "--exclude", "notes/*", "new.prd", "mod", "--like", "g.prd")
        self.assertEqual(r.status, 0, r.text)
        self.assertTrue(r.text.startswith(
            "Left out '.qbtool-archive', 'old.bak', 'scripts\\a (2).qb', 'scripts\\a.qb_table.qbi', "
            "'scripts\\a.qbs.qb', 'scripts\\a.qbs.qbs', 'temp.dump'\nAdding 'scripts\\a.qb'\n"), r.text)
        self.assertNotIn("n.txt", r.text)
        data = self.read("new.prd")
        self.assertEqual(struct.unpack_from("<3I", data), (len(data), GAME, 2))

    def test_new_like_and_option_errors(self):
        self.write("g.prd", game_archive(A))
        r = self.run_tool("-p", "new", "--like", "g.prd", "n.prd")
        self.assertEqual((r.text, r.status), ("", 0))
        self.assertEqual(self.read("n.prd"), archive(version=GAME))
        cases = [
            (("new", "m.prd", "--like", "n.prd", "--like"), "Option '--like' needs a value\n"),
            (("rm", "g.prd", "--long", "a.qb"), "Option '--long' does not go with 'rm'\n"),
            (("x", "g.prd", "--exclude", "*"), "Option '--exclude' does not go with 'x'\n"),
            (("list", "g.prd", "--all"), "Unknown archive option '--all'\n"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("-p", *args)
                self.assertEqual((r.text, r.status), (text + USAGE, 1))
        r = self.run_tool("-p", "new", "m.prd", "--like", "none.prd")
        self.assertEqual((r.text, r.status), ("Couldn't open file 'none.prd' for reading!\n", 2))
        self.write("bad.prd", archive(A, count=2))
        r = self.run_tool("-p", "new", "m.prd", "--like", "bad.prd")
        self.assertEqual((r.text, r.status), ("Broken archive 'bad.prd'!\n", 1))
        self.assertFalse(self.exists("m.prd"))


if __name__ == "__main__":
    unittest.main()
