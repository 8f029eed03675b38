import os
import struct
import subprocess
import unittest
import zlib

from clitest import WINDOWS, CliCase, Result, command, posix_only

USAGE = ("Usage:\n\tnew filename.prd\n\tadd filename.prd filename.qb magic\n\n"
         "magic = magic value of the QB, use HEX numbers!\nExample:\n\t"
         "-p add qb_scripts.prd scripts\\game\\menu\\gamemenu_pause.qb .\\gamemenu_pause.qb 0x3f142ab9\n"
         "Run 'qbtool --help' for every command and option.\n")
EMPTY = bytes.fromhex("0C000000 0300CDAB 00000000")
VERSION = 0xABCD0003
SIZE_NOTICE = "Oh, a filesize mistake...\n"


def version_notice(version):
    return f"Archive version 0x{version:08x} is not 0xabcd0003: extracting all the same\n"


def checksum(name):
    folded = bytes(b + 0x20 if 0x41 <= b <= 0x5A else 0x5C if b == 0x2F else b for b in name)
    return zlib.crc32(folded) ^ 0xFFFFFFFF


def record(name, data, fsize=None, csize=0, length=None):
    """One member record as the archive stores it; sizes may be overridden to break it."""
    name = name.encode("latin-1") if isinstance(name, str) else name
    body = name + b"\0"
    length = len(body) if length is None else length
    fsize = len(data) if fsize is None else fsize
    pad = (-len(data)) % 4
    return struct.pack("<4I", fsize, csize, length, checksum(name)) + body + data + b"\0" * pad


def archive(*records, count=None, version=VERSION, size=None):
    body = b"".join(records)
    count = len(records) if count is None else count
    size = 12 + len(body) if size is None else size
    return struct.pack("<3I", size, version, count) + body


def run_in(directory, *args):
    """Runs qbtool with `directory` as the current directory."""
    proc = subprocess.run(command(*args), cwd=directory, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120)
    return Result(proc.stdout, proc.returncode)


class Usage(CliCase):
    def test_no_matching_command(self):
        cases = [
            ("new",), ("new", "a", "b"), ("add", "a.prd", "a.qb"),
            # the usage text's own example has one argument too many
            ("add", "qb_scripts.prd", "scripts\\game\\menu\\gamemenu_pause.qb", ".\\gamemenu_pause.qb", "0x3f142ab9"),
            ("addx", "a", "b"), ("x",), ("list",), ("test", "a", "b"), ("diff", "a"), ("jdc",), ("Add", "a", "b", "0"),
            ("del", "a"),
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_tool("-p", *args)
                known = args[0] in ("new", "add", "addx", "x", "list", "jdc", "test", "diff")
                self.assertEqual((r.text, r.status),
                                 (("" if known else f"Unknown archive command '{args[0]}'\n") + USAGE, 1))
        self.assertEqual(self.files(), {})


class NewAndAdd(CliCase):
    def add(self, cmd, arc, qb, magic="0"):
        return self.run_tool("-p", cmd, arc, qb, magic)

    def test_new_writes_and_replaces(self):
        self.write("a.prd", b"old contents that are longer")
        r = self.run_tool("-p", "new", "a.prd")
        self.assertEqual((r.text, r.status), ("", 0))
        self.assertEqual(self.read("a.prd"), EMPTY)

    def test_new_cannot_create(self):
        (self.dir / "a.prd").mkdir()
        r = self.run_tool("-p", "new", "a.prd")
        self.assertEqual((r.text, r.status), ("Couldn't open file 'a.prd'!\n", 2))

    def test_worked_example_and_magic_never_stored(self):
        self.write("a.qb", "hello")
        self.run_tool("-p", "new", "a.prd")
        r = self.add("addx", "a.prd", "a.qb", "0x1234")
        self.assertEqual((r.text, r.status), ("Adding 'a.qb'\nDone...\n", 0))
        self.assertEqual(self.read("a.prd").hex(" ").upper(),
                         "29 00 00 00 03 00 CD AB 01 00 00 00 05 00 00 00 00 00 00 00 05 00 00 00 AC 93 6A FA "
                         "61 2E 71 62 00 68 65 6C 6C 6F 00 00 00")

    def test_add_compresses_with_statistics(self):
        cases = [  # file contents, statistics line, stored stream
            (b"abc", "Size: 3 - Compressed: 4 - Rate: -33.333336%", bytes.fromhex("FF616263")),
            (b"", "Size: 0 - Compressed: 1 - Rate: 0.000000%", b"\xff"),
            (b"a" * 20, "Size: 20 - Compressed: 12 - Rate: 40.000000%", bytes.fromhex("FF6161616161616161FEEEF9")),
            (b"ABCDEFGHABCDEFGHABX", "Size: 19 - Compressed: 13 - Rate: 31.578945%", None),
        ]
        for data, stats, stream in cases:
            with self.subTest(data=data):
                self.write("m.qb", data)
                self.write("a.prd", EMPTY)
                r = self.add("add", "a.prd", "m.qb")
                self.assertEqual((r.text, r.status), (f"Adding 'm.qb'\n{stats}\nDone...\n", 0))
                arc = self.read("a.prd")
                fsize, csize, length = struct.unpack_from("<3I", arc, 12)
                self.assertEqual((fsize, length), (len(data), 5))
                if stream is not None:
                    self.assertEqual(arc[12 + 16 + 5:12 + 16 + 5 + csize], stream)

    def test_same_file_twice_and_magic_ignored(self):
        self.write("s.qb", bytes(range(40)) * 3)
        self.write("a.prd", EMPTY)
        self.assertEqual(self.add("add", "a.prd", "s.qb", "0").status, 0)
        self.assertEqual(self.add("add", "a.prd", "s.qb", "0x1234").status, 0)
        arc = self.read("a.prd")
        self.assertEqual(struct.unpack_from("<3I", arc), (len(arc), VERSION, 2))
        first = arc[12:12 + (len(arc) - 12) // 2]
        self.assertEqual(arc[12:], first + first)

    def test_foreign_archives(self):
        self.write("m.qb", "qb")
        game = archive(record("g.qb", b"game"), version=0x12345678)
        cases = [
            # archive, notice expected, version kept
            (archive(record("g.qb", b"game"), size=999), True, VERSION),
            (game, False, 0x12345678),
            # bytes after the last record are dropped
            (archive(record("g.qb", b"game")) + b"junk", True, VERSION),
        ]
        for arc, notice, version in cases:
            with self.subTest(arc=arc):
                self.write("a.prd", arc)
                r = self.add("addx", "a.prd", "m.qb")
                self.assertEqual(r.text, "Adding 'm.qb'\n" + ("Oh, a filesize mistake...\n" if notice else "") + "Done...\n")
                out = self.read("a.prd")
                self.assertEqual(struct.unpack_from("<3I", out), (len(out), version, 2))
                self.assertEqual(out[12:], record("g.qb", b"game") + record("m.qb", b"qb"))
        # a game archive stays one, and extraction takes its members out
        self.write("a.prd", game)
        self.add("addx", "a.prd", "m.qb")
        r = self.run_tool("-p", "x", "a.prd")
        self.assertEqual((r.status, self.read("g.qb"), self.read("m.qb")), (0, b"game", b"qb"))


class ListAndExtract(CliCase):
    def test_list(self):
        name = "scripts\\game\\menu\\gamemenu_pause.qb"
        self.write("a.prd", archive(record(name, b"12345"), record("b.qb", b"")))
        r = self.run_tool("-p", "list", "a.prd")
        listed = checksum(b"b.qb").to_bytes(4, "little").hex()  # the stored bytes in file order
        self.assertEqual((r.text, r.status), (f"{name} 0x3f142ab9\nb.qb 0x{listed}\n", 0))

    def test_list_cases(self):
        cases = [
            (EMPTY, "", 0),
            (archive(size=5, version=1), "", 0),  # neither size nor version is checked
            (archive(record("a.qb", b"x"), count=2), "a.qb 0xac936afa\nBroken archive 'a.prd'!\n", 1),
            (archive(record("a.qb", b"x", length=4)), "Broken archive 'a.prd'!\n", 1),
            (b"\x0c\0\0", "Broken archive 'a.prd'!\n", 1),
        ]
        for arc, text, status in cases:
            with self.subTest(arc=arc):
                self.write("a.prd", arc)
                r = self.run_tool("-p", "list", "a.prd")
                self.assertEqual((r.text, r.status), (text, status))
        r = self.run_tool("-p", "list", "none.prd")
        self.assertEqual((r.text, r.status), ("Couldn't open file 'none.prd' for reading!\n", 2))

    def test_round_trip_add_and_addx(self):
        files = {
            "scripts\\game\\menu\\gamemenu_pause.qb": bytes(range(256)) * 20,
            "./two//slashes.qb": b"text text text text text " * 50,
            "empty.qb": b"",
            "scripts/game/raw.qb": b"\x01\x02\x03" * 7,
        }
        self.write("a.prd", EMPTY)
        for k, (name, data) in enumerate(files.items()):
            # On Linux a backslash is part of the file name; on Windows it separates folders.
            path = name.replace("\\", "/") if WINDOWS else name
            self.write(path, data)
            r = self.run_tool("-p", "add" if k % 2 == 0 else "addx", "a.prd", name, "0")
            self.assertEqual(r.status, 0, r.text)
            os.remove(self.dir / path)
        os.mkdir(self.dir / "out")
        r = run_in(self.dir / "out", "-p", "x", "../a.prd")
        size = len(self.read("a.prd"))
        self.assertEqual(r.text, f"Loading '../a.prd'... {size} bytes read - {size} bytes wanted\n" +
                         "".join(f"Extracting '{n}'...\n" for n in files))
        self.assertEqual(r.status, 0)
        for name, data in files.items():
            self.assertEqual(self.read("out/" + os.path.normpath(name.replace("\\", "/"))), data)

    def test_extract_refusals(self):
        ok = record("a.qb", b"x")
        cases = [
            (archive(size=13), "Loading 'a.prd'... 12 bytes read - 13 bytes wanted\n" + SIZE_NOTICE, 0),
            (archive(version=0xABCD0004),
             "Loading 'a.prd'... 12 bytes read - 12 bytes wanted\n" + version_notice(0xABCD0004), 0),
            (EMPTY, "Loading 'a.prd'... 12 bytes read - 12 bytes wanted\n", 0),
            (b"\x05\0\0\0\0", "Loading 'a.prd'... 5 bytes read - Broken archive 'a.prd'!\n", 1),
            (archive(ok, count=2),
             f"Loading 'a.prd'... {12 + len(ok)} bytes read - {12 + len(ok)} bytes wanted\n"
             "Extracting 'a.qb'...\nBroken archive 'a.prd'!\n", 1),
        ]
        for arc, text, status in cases:
            with self.subTest(arc=arc):
                self.write("a.prd", arc)
                r = self.run_tool("-p", "x", "a.prd")
                self.assertEqual((r.text, r.status), (text, status))
        r = self.run_tool("-p", "x", "none.prd")
        self.assertEqual((r.text, r.status), ("Loading 'none.prd'... Couldn't open file 'none.prd' for reading!\n", 2))

    def test_game_archives(self):
        # Made to look like the game's: another version field, a size field that
        # is not the file's, names with zero filler inside their length, stored
        # and compressed members; then a member whose stream is damaged.
        big = b"script text " * 600
        self.write("big.qb", big)
        self.write("t.prd", EMPTY)
        self.assertEqual(self.run_tool("-p", "add", "t.prd", "big.qb", "0").status, 0)
        made = self.read("t.prd")
        _fsize, csize, length = struct.unpack_from("<3I", made, 12)
        stream = made[28 + length:28 + length + csize]
        members = [record(b"scripts\\a.qb\0\0\0", b"stored"), record("b.qb", stream, fsize=len(big), csize=len(stream))]
        for version, size in [(0xABCD0002, 4), (0x12345678, None)]:
            with self.subTest(version=version, size=size):
                self.write("g.pre", archive(*members, version=version, size=size))
                r = self.run_tool("-p", "x", "g.pre")
                wanted = size if size is not None else len(self.read("g.pre"))
                self.assertEqual(r.text.split("\n", 1)[1],
                                 (SIZE_NOTICE if size is not None else "") + version_notice(version) +
                                 "Extracting 'scripts\\a.qb'...\nExtracting 'b.qb'...\n")
                self.assertIn(f"{wanted} bytes wanted", r.text)
                self.assertEqual((r.status, self.read("scripts/a.qb"), self.read("b.qb")), (0, b"stored", big))
        # A member that does not decode to its size is named; nothing of it is
        # written, the members after it still are, and the run fails.
        damaged = record("c.qb", stream[:-3], fsize=len(big), csize=len(stream) - 3)
        self.write("g.pre", archive(members[0], damaged, record("d.qb", b"d"), version=0xABCD0002))
        os.remove(self.dir / "b.qb")
        r = self.run_tool("-p", "x", "g.pre")
        self.assertEqual(r.status, 1)
        self.assertRegex(r.text, r"\nERROR: 'c.qb' ends after \d+ of 7200 bytes\nExtracting 'd.qb'...\n$")
        self.assertFalse(self.exists("c.qb"))
        self.assertEqual(self.read("d.qb"), b"d")

    def test_decoding_errors(self):
        cases = [
            # a match before the first byte
            (record("bad.qb", b"\xfe\x00\x00", fsize=3, csize=3),
             "\nERROR: 'bad.qb' refers to bytes before its start: UCS: 0x00000000 - OFF: 0xfffff012\n"),
            # a stream that ends before fsize bytes; 4 GiB claimed from a few bytes
            (record("short.qb", b"\xffab", fsize=3, csize=3), "\nERROR: 'short.qb' ends after 2 of 3 bytes\n"),
            (record("huge.qb", b"\xffab", fsize=0xFFFFFFFF, csize=3),
             "\nERROR: 'huge.qb' ends after 2 of 4294967295 bytes\n"),
        ]
        for rec, error in cases:
            with self.subTest(error=error):
                arc = archive(record("first.qb", b"1"), rec)
                self.write("a.prd", arc)
                r = self.run_tool("-p", "x", "a.prd")
                name = rec[16:rec.index(b"\0", 16)].decode()
                self.assertEqual(r.text.split("wanted\n")[1], f"Extracting 'first.qb'...\nExtracting '{name}'...\n{error}")
                self.assertEqual(r.status, 1)
                self.assertEqual(self.read("first.qb"), b"1")  # earlier members stay
                self.assertFalse(self.exists(name))

    def test_unsafe_names_are_skipped(self):
        os.mkdir(self.dir / "inside")
        os.symlink(self.dir / "elsewhere", self.dir / "inside" / "link")
        os.mkdir(self.dir / "elsewhere")
        names = ["../up.qb", "/abs.qb", "\\abs.qb", "C:\\drive.qb", "c:drive.qb", "a\\..\\..\\up.qb",
                 "link/through.qb", "dir/", ""]
        arc = archive(*[record(n, b"bad") for n in names], record("ok\\fine.qb", b"good"))
        self.write("inside/a.prd", arc)
        r = run_in(self.dir / "inside", "-p", "x", "a.prd")
        lines = r.text.splitlines(True)[1:]
        self.assertEqual(lines, [f"Skipping unsafe name '{n}'\n" for n in names] + ["Extracting 'ok\\fine.qb'...\n"])
        self.assertEqual(r.status, 1)
        self.assertEqual(sorted(self.files()), ["inside/a.prd", "inside/ok/fine.qb"])

    def test_output_cannot_be_created(self):
        self.write("a.prd", archive(record("d/x.qb", b"x"), record("y.qb", b"y")))
        (self.dir / "d" / "x.qb").mkdir(parents=True)  # a directory where the file should go
        r = self.run_tool("-p", "x", "a.prd")
        self.assertEqual(r.text.split("wanted\n")[1], "Extracting 'd/x.qb'...\nCouldn't open file 'd/x.qb'!\n")
        self.assertEqual(r.status, 2)
        self.assertFalse(self.exists("y.qb"))


class Unpack(CliCase):
    def run_jdc(self, name="s.bin"):
        return self.run_tool("-p", "jdc", name)

    def test_cases(self):
        head = "Unpacking 's.bin'...\nAllocating {} bytes...\nReading...\nAllocating...\nDecompressing...\n"
        cases = [
            (b"", b"", ""),
            (bytes.fromhex("FF6161616161616161FEEEF9"), b"a" * 20, ""),
            (bytes.fromhex("00 61"), b"", ""),  # ends in the middle of a group
            (bytes.fromhex("FD 61 ED F0"), None, "\nERROR: UCS: 0x00000001 - OFF: 0xffffffff\n"),
        ]
        for stream, out, error in cases:
            with self.subTest(stream=stream):
                self.write("s.bin", stream)
                if self.exists("uncomp.bin"):
                    os.remove(self.dir / "uncomp.bin")
                r = self.run_jdc()
                self.assertEqual(r.text, head.format(len(stream)) + error)
                self.assertEqual(r.status, 1 if error else 0)
                if out is None:
                    self.assertFalse(self.exists("uncomp.bin"))
                else:
                    self.assertEqual(self.read("uncomp.bin"), out)

    def test_failures(self):
        r = self.run_jdc("none.bin")
        self.assertEqual((r.text, r.status), ("Unpacking 'none.bin'...\nCouldn't open file 'none.bin' for reading!\n", 2))
        self.write("s.bin", b"\xffabc")
        (self.dir / "uncomp.bin").mkdir()
        r = self.run_jdc()
        self.assertEqual(r.text.splitlines(True)[-1], "Couldn't open file 'uncomp.bin'!\n")
        self.assertEqual(r.status, 2)


if __name__ == "__main__":
    unittest.main()
