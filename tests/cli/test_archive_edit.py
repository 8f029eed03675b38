"""The editing commands beside the original six: put, putx, rm, pack, and x of chosen members; and
the refusals they share with add and addx."""

import os
import struct
import unittest

from clitest import CliCase, posix_only
from test_archive import EMPTY, USAGE, VERSION, archive, record, run_in

# Twenty 'a' compress to this stream with this statistics line.
A20 = b"a" * 20
A20_STREAM = bytes.fromhex("FF6161616161616161FEEEF9")
A20_STATS = "Size: 20 - Compressed: 12 - Rate: 40.000000%\n"
FOREIGN = 0x12345678
# The first change to an archive keeps it as it was beside it.
BACKUP = "Kept the archive as it was in 'a.prd.bak'\n"


def header_of(data):
    return struct.unpack_from("<3I", data)


class WrongArguments(CliCase):
    def test_usage_text(self):
        cases = [("put", "a.prd"), ("put", "a.prd", "f", "n", "m"), ("putx", "a.prd"), ("rm", "a.prd"),
                 ("pack", "a.prd"), ("pack", "a.prd", "d", "e"), ("Put", "a.prd", "f")]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_tool("-p", *args)
                unknown = "" if args[0] != "Put" else "Unknown archive command 'Put'\n"
                self.assertEqual((r.text, r.status), (unknown + USAGE, 1))
        self.assertEqual(self.files(), {})


class Put(CliCase):
    OTHERS = [record("a.qb", b"odd"), record("b\\c.qb", b"12345"), record("d.qb", b"")]

    def test_replace_in_place(self):
        # The member is matched in another case and with the other slash; a later
        # member with the same checksum goes; every other record stays as it was.
        a, b, d = self.OTHERS
        old = archive(a, record("Scripts\\Game\\M.qb", b"old"), b, record("SCRIPTS/game/m.QB", b"dup"), d,
                      version=FOREIGN)
        self.write("new.qb", A20)
        cases = [
            ("putx", "", record("scripts/game/m.qb", A20)),
            ("put", A20_STATS, record("scripts/game/m.qb", A20_STREAM, fsize=20, csize=12)),
        ]
        for cmd, stats, new in cases:
            with self.subTest(cmd=cmd):
                self.write("a.prd", old)
                r = self.run_tool("-p", cmd, "a.prd", "new.qb", "scripts/game/m.qb")
                self.assertEqual((r.text, r.status), (f"Replacing 'scripts/game/m.qb'\n{stats}{BACKUP}Done...\n", 0))
                self.assertEqual(self.read("a.prd"), archive(a, new, b, d, version=FOREIGN))
                self.assertEqual(self.read("a.prd.bak"), old)
                os.remove(self.dir / "a.prd.bak")

    def test_append(self):
        a, b, d = self.OTHERS
        self.write("sub/n.qb", b"new")
        cases = [
            # archive before, name argument, stored name, archive after (its records)
            (EMPTY, [], "sub/n.qb", []),
            (archive(a, b), ["x\\n.qb"], "x\\n.qb", [a, b]),
            # bytes after the last record are dropped, as add drops them
            (archive(a, d) + b"junk", [], "sub/n.qb", [a, d]),
        ]
        for before, name, stored, kept in cases:
            with self.subTest(name=name, before=before):
                self.write("a.prd", before)
                r = self.run_tool("-p", "putx", "a.prd", "sub/n.qb", *name)
                notice = "Oh, a filesize mistake...\n" if before.endswith(b"junk") else ""
                self.assertEqual((r.text, r.status), (f"Adding '{stored}'\n{notice}{BACKUP}Done...\n", 0))
                self.assertEqual(self.read("a.prd"), archive(*kept, record(stored, b"new")))
                os.remove(self.dir / "a.prd.bak")

    def test_name_typed_for_another_shell_is_refused(self):
        # cmd keeps single quotes, completion adds ".\", the compiler's output
        # is X.qbs.qb: each would add a junk member beside the one meant.
        member = record("scripts\\game\\x.qb", b"old")
        before = archive(member, version=FOREIGN)
        self.write("x.qb", b"new")
        for cmd, name in [("put", "'scripts\\game\\x.qb'"), ("putx", ".\\scripts\\game\\x.qb"),
                          ("put", "./scripts/game/x.qb"), ("put", "scripts/game/X.QBS.QB")]:
            with self.subTest(name=name):
                self.write("a.prd", before)
                r = self.run_tool("-p", cmd, "a.prd", "x.qb", name)
                self.assertEqual((r.text, r.status), (
                    f"No member '{name}' in 'a.prd', but 'scripts\\game\\x.qb' is: as typed, the name would add a "
                    f"second member beside it.\nTo replace it: qbtool -p {cmd} \"a.prd\" \"x.qb\" "
                    f"\"scripts\\game\\x.qb\"\n", 1))
                self.assertEqual(self.read("a.prd"), before)
                self.assertFalse((self.dir / "a.prd.bak").exists())
        # Such a name is stored as typed when nothing is meant by it, and add
        # always stores a name as typed.
        self.write("a.prd", before)
        self.assertEqual(self.run_tool("-p", "putx", "a.prd", "x.qb", "'new.qb'").status, 0)

    def test_put_then_extract(self):
        self.write("a.prd", archive(record("scripts\\x.qb", b"old"), record("y.qb", b"y")))
        self.write("x.qb", bytes(range(256)) * 30)
        self.assertEqual(self.run_tool("-p", "put", "a.prd", "x.qb", "Scripts/X.qb").status, 0)
        os.mkdir(self.dir / "out")
        r = run_in(self.dir / "out", "-p", "x", "../a.prd")
        self.assertEqual(r.status, 0, r.text)
        self.assertEqual(self.read("out/Scripts/X.qb"), bytes(range(256)) * 30)
        self.assertEqual(self.read("out/y.qb"), b"y")


class Remove(CliCase):
    def test_every_match_goes(self):
        a, b = record("a.qb", b"a"), record("b.qb", b"bb")
        cases = [
            (archive(a, record("X\\Y.qb", b"1"), b, record("x/y.QB", b"2"), version=FOREIGN),
             "Removing 'X\\Y.qb'\nRemoving 'x/y.QB'\n", archive(a, b, version=FOREIGN)),
            (archive(record("x/y.qb", b"only")), "Removing 'x/y.qb'\n", EMPTY),
            (archive(a, record("x\\y.qb", b"1"), size=5), "Removing 'x\\y.qb'\nOh, a filesize mistake...\n",
             archive(a)),
        ]
        for before, text, after in cases:
            with self.subTest(before=before):
                self.write("a.prd", before)
                r = self.run_tool("-p", "rm", "a.prd", "x/y.qb")
                self.assertEqual((r.text, r.status), (text + BACKUP, 0))
                self.assertEqual(self.read("a.prd"), after)
                self.assertEqual(self.read("a.prd.bak"), before)
                os.remove(self.dir / "a.prd.bak")


class UnsafeNames(CliCase):
    ADVICE = "Give the name the game knows it by, relative, after the file: -p put ARCHIVE FILE NAME\n"

    def test_names_x_would_refuse_are_not_stored(self):
        self.write("m.qb", "qb")
        self.write("sub/n.qb", "n")
        before = archive(record("a.qb", b"a"))
        absolute = str(self.dir / "m.qb")
        cases = [
            # arguments after -p, refused name, why
            (["add", "a.prd", absolute, "0"], absolute, "it starts at the root"),
            (["putx", "a.prd", "m.qb", "Z:\\mods\\m.qb"], "Z:\\mods\\m.qb", "it starts with a drive"),
            (["put", "a.prd", "m.qb", "..\\m.qb"], "..\\m.qb", "it has a '..' piece"),
            (["putx", "a.prd", "m.qb", "scripts\\"], "scripts\\", "it names a folder, not a file"),
            (["put", "a.prd", "m.qb", "scripts\\CON.qb"], "scripts\\CON.qb",
             "a piece of it is no plain file name on Windows"),
            (["putx", "a.prd", "m.qb", "a?.qb"], "a?.qb", "a piece of it is no plain file name on Windows"),
        ]
        for args, name, why in cases:
            with self.subTest(args=args):
                self.write("a.prd", before)
                r = self.run_tool("-p", *args)
                self.assertEqual((r.text, r.status), (f"Unsafe member name '{name}': {why}.\n{self.ADVICE}", 1))
                self.assertEqual(self.read("a.prd"), before)
                self.assertFalse(self.exists("a.prd.bak"))
        # A name written as the format's own usage example writes it stays as typed.
        self.write("a.prd", before)
        self.assertEqual(self.run_tool("-p", "putx", "a.prd", "m.qb", ".\\m.qb").status, 0)
        self.assertEqual(self.run_tool("-p", "list", "a.prd").text.splitlines()[-1].split(" ")[0], ".\\m.qb")

    @posix_only("such file names cannot be made on Windows")
    def test_pack_refuses_before_reading(self):
        self.write("mod/ok.qb", "ok")
        self.write("mod/a?b.qb", "q")
        r = self.run_tool("-p", "pack", "out.prd", "mod")
        self.assertEqual((r.text, r.status), ("Unsafe member name 'a?b.qb': a piece of it is no plain file name on "
                                              "Windows.\nRename the file below the folder.\n", 1))
        self.assertFalse(self.exists("out.prd"))


class Backup(CliCase):
    def test_the_archive_before_the_first_edit_is_kept(self):
        game = archive(record("a.qb", b"a"), record("b.qb", b"b"), version=FOREIGN)
        self.write("a.prd", game)
        self.write("n.qb", "new")
        steps = [
            (("putx", "a.prd", "n.qb"), "Adding 'n.qb'\n" + BACKUP + "Done...\n"),
            # later edits leave the backup alone, whatever they do
            (("rm", "a.prd", "a.qb"), "Removing 'a.qb'\n"),
            (("putx", "a.prd", "n.qb", "b.qb"), "Replacing 'b.qb'\nDone...\n"),
        ]
        for args, text in steps:
            r = self.run_tool("-p", *args)
            self.assertEqual((r.text, r.status), (text, 0))
            self.assertEqual(self.read("a.prd.bak"), game)
        # a refused edit writes no backup
        os.remove(self.dir / "a.prd.bak")
        r = self.run_tool("-p", "rm", "a.prd", "none.qb")
        self.assertEqual(r.status, 1)
        self.assertFalse(self.exists("a.prd.bak"))
        # add and addx append as they always have, without a backup
        self.assertEqual(self.run_tool("-p", "addx", "a.prd", "n.qb", "0").status, 0)
        self.assertFalse(self.exists("a.prd.bak"))


class Refusals(CliCase):
    """What every editing command refuses, add and addx with them: each leaves every file as it was."""

    def test_every_file_stays_as_it_was(self):
        good = archive(record("a.qb", b"a"), record("m.qb", b"m"))
        long_name = "d/" + "n" * 126  # 128 characters
        self.write("m.qb", "qb")
        self.write(long_name, "qb")
        cases = [
            # (archive bytes or None for none, arguments after -p, text, status)
            (EMPTY, ["addx", "a.prd", "missing.qb", "0"], "Couldn't open QB file 'missing.qb' for reading!\n", 2),
            (good, ["putx", "a.prd", "missing.qb"], "Couldn't open QB file 'missing.qb' for reading!\n", 2),
            (EMPTY, ["addx", "a.prd", long_name, "0"], f"Name too long: '{long_name}'\n", 1),
            (good, ["put", "a.prd", "m.qb", long_name], f"Name too long: '{long_name}'\n", 1),
            (None, ["addx", "a.prd", "m.qb", "0"], "Adding 'm.qb'\nCouldn't open file 'a.prd' for reading!\n", 2),
            (None, ["put", "a.prd", "m.qb"], "Couldn't open file 'a.prd' for reading!\n", 2),
            (None, ["rm", "a.prd", "a.qb"], "Couldn't open file 'a.prd' for reading!\n", 2),
            (good, ["rm", "a.prd", "b.qb"], "No member 'b.qb' in 'a.prd'\n", 1),
            (EMPTY, ["rm", "a.prd", "b.qb"], "No member 'b.qb' in 'a.prd'\n", 1),
        ]
        broken = [
            archive(record("a.qb", b"xy"), count=3),  # fewer records than counted
            EMPTY[:8],  # shorter than a header
            archive(record("a.qb", b"x", length=40)),  # a name that runs past the end
            archive(record("a.qb", b"xyz", fsize=0x7FFFFFFF)),  # data that runs past the end
        ]
        for arc in broken:
            cases += [
                (arc, ["addx", "a.prd", "m.qb", "0"], "Adding 'm.qb'\nBroken archive 'a.prd'!\n", 1),
                (arc, ["put", "a.prd", "m.qb"], "Broken archive 'a.prd'!\n", 1),
                (arc, ["putx", "a.prd", "m.qb"], "Broken archive 'a.prd'!\n", 1),
                (arc, ["rm", "a.prd", "a.qb"], "Broken archive 'a.prd'!\n", 1),
            ]
        for arc, args, text, status in cases:
            with self.subTest(args=args, arc=arc):
                if arc is None:
                    if self.exists("a.prd"):
                        os.remove(self.dir / "a.prd")
                else:
                    self.write("a.prd", arc)
                before = self.files()
                r = self.run_tool("-p", *args)
                self.assertEqual((r.text, r.status), (text, status))
                self.assertEqual(self.files(), before)

    def test_longest_name_fits(self):
        name = "d/" + "n" * 125  # 127 characters
        self.write(name, "qb")
        for args in (["addx", "a.prd", name, "0"], ["putx", "a.prd", name, name]):
            with self.subTest(args=args[0]):
                self.write("a.prd", EMPTY)
                self.assertEqual(self.run_tool("-p", *args).status, 0)
                self.assertEqual(self.read("a.prd"), archive(record(name, b"qb")))


class ExtractChosen(CliCase):
    MEMBERS = [("scripts\\a.qb", b"a"), ("d/b.qb", b"first"), ("c.qb", b"c"), ("d\\b.qb", b"second"),
               ("../up.qb", b"bad")]

    def test_chosen_members(self):
        self.write("a.prd", archive(*[record(n, d) for n, d in self.MEMBERS]))
        cases = [
            # names asked for, members extracted, unsafe names met, names reported absent, files written
            (["SCRIPTS/A.QB"], ["scripts\\a.qb"], [], [], {"scripts/a.qb": b"a"}),
            # all members with the checksum, in archive order: the later one is written last
            (["c.qb", "D/B.qb"], ["d/b.qb", "c.qb", "d\\b.qb"], [], [], {"c.qb": b"c", "d/b.qb": b"second"}),
            (["nope.qb", "c.qb", "x"], ["c.qb"], [], ["nope.qb", "x"], {"c.qb": b"c"}),
            (["..\\UP.qb"], [], ["../up.qb"], [], {}),
        ]
        size = len(self.read("a.prd"))
        for names, extracted, unsafe, absent, files in cases:
            with self.subTest(names=names):
                out = self.dir / ("out" + str(len(os.listdir(self.dir))))
                os.mkdir(out)
                r = run_in(out, "-p", "x", "../a.prd", *names)
                self.assertEqual(r.text, f"Loading '../a.prd'... {size} bytes read - {size} bytes wanted\n" +
                                 "".join(f"Skipping unsafe name '{n}'\n" for n in unsafe) +
                                 "".join(f"Extracting '{n}'...\n" for n in extracted) +
                                 "".join(f"No member '{n}' in '../a.prd'\n" for n in absent))
                self.assertEqual(r.status, 1 if unsafe or absent else 0)
                written = {k.split("/", 1)[1]: v for k, v in self.files().items() if k.startswith(out.name + "/")}
                self.assertEqual(written, files)

    def test_game_archives_too(self):
        self.write("a.prd", archive(record("c.qb", b"c"), record("d.qb", b"d"), version=FOREIGN, size=7))
        r = self.run_tool("-p", "x", "a.prd", "c.qb")
        self.assertEqual(r.status, 0, r.text)
        self.assertEqual(self.read("c.qb"), b"c")
        self.assertFalse(self.exists("d.qb"))


class Pack(CliCase):
    # Byte order of the joined names puts "a.b\y.qb" before "a.qb" before "a\x.qb".
    TREE = {
        "mod/B.qb": b"upper case sorts first",
        "mod/a.qb": b"",
        "mod/a/x.qb": bytes(range(256)) * 40,  # larger than the 4096-byte window
        "mod/a.b/y.qb": b"script text script text " * 400,
        "mod/a_/z/deep/w.qb": b"w",
        "mod/.hidden": b"h",
    }
    ORDER = [".hidden", "B.qb", "a.b\\y.qb", "a.qb", "a\\x.qb", "a_\\z\\deep\\w.qb"]

    def test_round_trip(self):
        for name, data in self.TREE.items():
            self.write(name, data)
        os.mkdir(self.dir / "mod" / "empty_folder")
        r = self.run_tool("-p", "pack", "out.prd", "mod")
        self.assertEqual(r.status, 0, r.text)
        lines = r.text.splitlines()
        self.assertEqual(lines[0::2], [f"Adding '{n}'" for n in self.ORDER] + ["Done..."])
        self.assertTrue(all(line.startswith("Size: ") for line in lines[1::2]))
        arc = self.read("out.prd")
        self.assertEqual(header_of(arc), (len(arc), VERSION, len(self.ORDER)))
        r = self.run_tool("-p", "list", "out.prd")
        self.assertEqual([line.split(" ")[0] for line in r.text.splitlines()], self.ORDER)
        os.mkdir(self.dir / "back")
        r = run_in(self.dir / "back", "-p", "x", "../out.prd")
        self.assertEqual(r.status, 0, r.text)
        back = {k.replace("back/", "mod/", 1): v for k, v in self.files().items() if k.startswith("back/")}
        self.assertEqual(back, self.TREE)

    def test_archive_in_the_folder_it_packs(self):
        self.write("a.qb", b"a")
        self.write("sub/b.qb", b"b")
        self.assertEqual(run_in(self.dir / "sub", "-p", "pack", "../mod.prd", "..").status, 0)
        first = self.read("mod.prd")
        r = run_in(self.dir / "sub", "-p", "pack", "../mod.prd", "..")
        self.assertEqual(r.status, 0, r.text)
        self.assertIn("Skipping 'mod.prd': the archive itself\n", r.text)
        self.assertEqual(self.read("mod.prd"), first)

    def test_same_checksum_twice(self):
        # Only a case-sensitive file system holds names that differ in case alone.
        self.write("e/X.qb", b"1")
        self.write("e/x.qb", b"2")
        if len(os.listdir(self.dir / "e")) < 2:
            self.skipTest("the file system folds case")
        r = self.run_tool("-p", "pack", "a.prd", "e")
        self.assertEqual(r.status, 0)
        self.assertIn("Adding 'x.qb'\n'x.qb' has the same checksum as 'X.qb'\n", r.text)
        self.assertEqual(header_of(self.read("a.prd"))[2], 2)

    def test_refusals_write_nothing(self):
        self.write("file.qb", b"f")
        os.makedirs(self.dir / "empty" / "sub")
        long_name = "n" * 60 + "/" + "m" * 67  # 128 characters
        self.write("long/" + long_name, b"x")
        self.write("long/short.qb", b"x")
        cases = [
            ("missing", "No folder 'missing'\n", 1),
            ("file.qb", "'file.qb' is not a folder\n", 1),
            ("empty", "No files in 'empty'\n", 1),
            ("long", f"Name too long: '{long_name.replace('/', chr(92))}'\n", 1),
        ]
        for old in (None, EMPTY):
            for folder, text, status in cases:
                with self.subTest(folder=folder, old=old):
                    if old is not None:
                        self.write("a.prd", old)
                    before = self.files()
                    r = self.run_tool("-p", "pack", "a.prd", folder)
                    self.assertEqual((r.text, r.status), (text, status))
                    self.assertEqual(self.files(), before)

    @posix_only("symbolic links and named pipes")
    def test_links_and_special_files_are_skipped(self):
        self.write("mod/a.qb", b"a")
        self.write("outside/secret.qb", b"secret")
        os.symlink("a.qb", self.dir / "mod" / "link.qb")
        os.symlink(self.dir / "outside", self.dir / "mod" / "linked_dir")
        os.mkfifo(self.dir / "mod" / "pipe")
        r = self.run_tool("-p", "pack", "a.prd", "mod")
        self.assertEqual(r.text, "Adding 'a.qb'\nSize: 1 - Compressed: 2 - Rate: -100.000000%\n"
                         "Skipping 'link.qb': not a regular file\nSkipping 'linked_dir': not a regular file\n"
                         "Skipping 'pipe': not a regular file\nDone...\n")
        self.assertEqual(r.status, 0)
        self.assertEqual(header_of(self.read("a.prd"))[2], 1)
        # Links alone are no files to pack.
        os.remove(self.dir / "mod" / "a.qb")
        r = self.run_tool("-p", "pack", "b.prd", "mod")
        self.assertEqual((r.text.splitlines(True)[-1], r.status), ("No files in 'mod'\n", 1))
        self.assertFalse(self.exists("b.prd"))

    @posix_only("permissions")
    @unittest.skipIf(getattr(os, "geteuid", lambda: 1)() == 0, "root reads every folder")
    def test_unreadable_folder_or_file(self):
        self.write("mod/a.qb", b"a")
        self.write("mod/locked/b.qb", b"b")
        os.chmod(self.dir / "mod" / "locked", 0)
        r = self.run_tool("-p", "pack", "a.prd", "mod")
        self.assertEqual((r.text, r.status), ("Couldn't read folder 'mod/locked'!\n", 2))
        os.chmod(self.dir / "mod" / "locked", 0o700)
        os.chmod(self.dir / "mod" / "locked" / "b.qb", 0)
        r = self.run_tool("-p", "pack", "a.prd", "mod")
        self.assertEqual((r.text.splitlines(True)[-1], r.status),
                         ("Couldn't open QB file 'mod/locked/b.qb' for reading!\n", 2))
        self.assertFalse(self.exists("a.prd"))


if __name__ == "__main__":
    unittest.main()
