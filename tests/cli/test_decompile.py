import pathlib
import struct
import unittest

from clitest import CliCase

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent.parent / "examples"


def name(checksum):
    return b"\x16" + struct.pack("<I", checksum)


def entry(checksum, text):
    return b"\x2b" + struct.pack("<I", checksum) + text + b"\0"


# The worked example: function Test, x = 5, if x / Print x = "hi" / else / return / endif.
EXAMPLE = b"".join([
    b"\x01\x23", name(0x11111111),
    b"\x01", name(0x22222222), b"\x07\x17", struct.pack("<I", 5),
    b"\x01\x47", struct.pack("<H", 31), name(0x22222222),
    b"\x01", name(0x33333333), name(0x22222222), b"\x07\x1b", struct.pack("<I", 3), b"hi\0",
    b"\x01\x48", struct.pack("<H", 6),
    b"\x01\x29",
    b"\x01\x28",
    b"\x01\x24",
    b"\x01",
    entry(0x11111111, b"Test"), entry(0x22222222, b"x"), entry(0x33333333, b"Print"),
    b"\x00",
])

EXPECTED = (
    "#/ QB Script version 2\n"
    "%include \"test.qb_table.qbi\"   #/ Table file\n"
    "\n"
    ":i function $Test$\n"
    "\t:i $x$ = %i(5,00000005)\n"
    "\t:i {if}$x$\n"
    "\t\t:i call $Print$ arguments \n"
    "\t\t\t$x$ = %s(2,\"hi\")\n"
    "\t:i {else}\n"
    "\t\t:i {ret}\n"
    "\t\t\n"
    "\t:i {endif}\n"
    ":i endfunction\n"
    ":i :end\n"
    "\n"
    "\n"
    "#/ END\n"
)
PLAIN = dict(zip(("if", "else", "ret", "endif"), ("if ", "else ", "return", "endif")))
DEBUG = dict(zip(("if", "else", "ret", "endif"), ("if[1] ", "else[1] ", "return[1]", "endif[1] ")))
TABLE = b'#addx 0x11111111 "Test"\n#addx 0x22222222 "x"\n#addx 0x33333333 "Print"\n'
# The header's line after the include line when the table file there differs.
KEPT_NOTE = "#/ Table file kept as it was: it differs from this file's names (move it away for a new one)\n"
THUG1_ABORT = ("GOTO stuff not implemented... please report that cuz it shouldn't happen\n"
               "Maybe this file doesn't work with -thug1?\n")


class Decompile(CliCase):
    def test_worked_example(self):
        self.assertEqual(len(EXAMPLE), 88)
        for option, words in ((None, PLAIN), ("-debug", DEBUG)):
            with self.subTest(option=option):
                self.write("test.qb", EXAMPLE)
                r = self.run_tool("-d", "test.qb", *([option] if option else []))
                self.assertEqual(r.text, EXPECTED.format(**words))
                self.assertEqual(r.status, 0)
                self.assertEqual(self.files(), {"test.qb": EXAMPLE, "test.qb_table.qbi": TABLE})

    def test_bundled_example_is_the_worked_example(self):
        self.assertEqual((EXAMPLES / "test.qb").read_bytes(), EXAMPLE)

    def test_table_file_beside_input_include_line_as_typed(self):
        self.write("a/b.qb", EXAMPLE)
        r = self.run_tool("-d", "a/b.qb")
        self.assertIn('\n%include "a/b.qb_table.qbi"   #/ Table file\n', r.text)
        self.assertEqual(self.read("a/b.qb_table.qbi"), TABLE)

    def test_empty_file_and_readings_that_stop_short(self):
        # A reading that stops at an unknown opcode or a token cut short prints
        # the text so far and fails; a table file already there stays as it was
        # (after a good run too, as it differs: the header says so).
        old_table = b'#addx 0x00000001 "hand-written"\r\n'
        cases = [
            (b"", KEPT_NOTE, 0, old_table),
            (entry(1, b"n") + b"\x01\x2a\x01", "\n:i Unknown instruction at 00000008:2a", 1, old_table),
            (b"\x01\x17\x01\x02", "\n:i Truncated instruction at 00000001:17", 1, old_table),
            # script text given in place of the QB file
            (b":i $x$\n", "Unknown instruction at 00000000:3a", 1, old_table),
        ]
        for data, body, status, table in cases:
            with self.subTest(data=data.hex()):
                self.write("t.qb", data)
                self.write("t.qb_table.qbi", old_table)
                r = self.run_tool("-d", "t.qb")
                self.assertEqual(r.text, '#/ QB Script version 2\n%include "t.qb_table.qbi"   #/ Table file\n'
                                 + body + "\n\n#/ END\n")
                self.assertEqual(r.status, status)
                self.assertEqual(self.files(), {"t.qb": data, "t.qb_table.qbi": table})
        # and none is made where there was none
        self.write("u.qb", b"\x2a")
        self.assertEqual(self.run_tool("-d", "u.qb").status, 1)
        self.assertFalse(self.exists("u.qb_table.qbi"))

    def test_backward_jumps_compile_back(self):
        # :POS(1) :i :BREAKTO(1), and a select branch back to a label before it,
        # as the compiler writes them: decompiled, they compile to the same bytes.
        script = ('#addx 0x1 "a"\n:POS(0) :i $a$ :POS(1) :i :BREAKTO(1)\n'
                  ':i select(2f,2, 01 00 02 00) :OFFSET(0) :OFFSET(2) :POS(2) :i :end\n')
        self.write("s.qbs", script)
        self.assertEqual(self.run_tool("-c", "s.qbs").status, 0)
        original = self.read("s.qbs.qb")
        r = self.run_tool("-d", "s.qbs.qb")
        self.assertEqual(r.status, 0)
        # marks numbered in the order the jumps are read
        self.assertIn('   #/ Table file\n :POS(1) \n:i $a$ :POS(0) \n:i \n:BREAKTO(0)\n\n'
                      ':i select(2f,2, 01 00 02 00) :OFFSET(1):OFFSET(2)\n', r.text)
        self.write("back.qbs", r.stdout)
        self.assertEqual(self.run_tool("-c", "back.qbs").status, 0)
        self.assertEqual(self.read("back.qbs.qb"), original)

    def test_thug1_short_jump_aborts(self):
        # a default-dialect switch read with -thug1
        data = b"\x01\x3c\x01\x3e\x49\x00\x00\x01\x3d" + entry(1, b"n") + b"\x00"
        self.write("t.qb", data)
        r = self.run_tool("-d", "t.qb", "-thug1")
        self.assertEqual((r.text, r.status), (THUG1_ABORT, 1))
        self.assertEqual(self.files(), {"t.qb": data})

    def test_input_cannot_be_opened(self):
        r = self.run_tool("-d", "missing.qb")
        self.assertEqual((r.text, r.status), ("Couldn't open file 'missing.qb'!\n", 1))
        self.assertEqual(self.files(), {})

    def test_table_file_cannot_be_written(self):
        self.write("test.qb", EXAMPLE)
        (self.dir / "test.qb_table.qbi").mkdir()  # a directory stands where the file should go
        r = self.run_tool("-d", "test.qb")
        self.assertEqual(r.text, EXPECTED.format(**PLAIN) + "Couldn't create table file 'test.qb_table.qbi'!\n")
        self.assertEqual(r.status, 2)
        self.assertEqual(self.files(), {"test.qb": EXAMPLE})


class TextToFile(CliCase):
    """-o OUT -d FILE: the script text goes straight to OUT, with no shell in between."""

    def test_writes_the_text_that_standard_output_gets(self):
        self.write("test.qb", EXAMPLE)
        for command, option, words in [("-d", None, PLAIN), ("-d", "-debug", DEBUG), ("-decompile", None, PLAIN)]:
            with self.subTest(command=command, option=option):
                self.write("out.qbs", b"old")
                r = self.run_tool("-o", "out.qbs", command, "test.qb", *([option] if option else []))
                self.assertEqual((r.status, r.text), (0, ""))
                self.assertEqual(self.files(), {"test.qb": EXAMPLE, "test.qb_table.qbi": TABLE,
                                                "out.qbs": EXPECTED.format(**words).encode()})
        # -thug1 reads a THUG1 switch; the text compiles back to the same bytes
        data = b"\x01\x3c\x01\x3e\x01\x3d" + entry(1, b"n") + b"\x00"
        self.write("s.qb", data)
        r = self.run_tool("-o", "s.qbs", "-d", "s.qb", "-thug1")
        self.assertEqual((r.status, r.text), (0, ""))
        self.assertEqual(self.run_tool("-c", "s.qbs", "-thug1").status, 0)
        self.assertEqual(self.read("s.qbs.qb"), data)

    def test_the_include_line_names_the_table_from_the_text(self):
        # Standard output keeps the name as typed; a text file names the table
        # file from its own folder, and compiles back from there.
        self.write("scripts/game/x.qb", EXAMPLE)
        (self.dir / "out").mkdir()
        absolute = str(self.dir / "out" / "abs.qbs")
        cases = [
            ("scripts/game/x.qbs", "scripts/game/x.qb", "x.qb_table.qbi"),
            ("out/x.qbs", "scripts/game/x.qb", "../scripts/game/x.qb_table.qbi"),
            ("scripts/x.qbs", "./scripts/game/../game/x.qb", "game/x.qb_table.qbi"),
            (absolute, "scripts/game/x.qb", "../scripts/game/x.qb_table.qbi"),
            ("out/y.qbs", str(self.dir / "scripts" / "game" / "x.qb"), "../scripts/game/x.qb_table.qbi"),
        ]
        for text, qb, include in cases:
            with self.subTest(text=text, qb=qb):
                r = self.run_tool("-o", text, "-d", qb)
                self.assertEqual((r.status, r.text), (0, ""))
                written = pathlib.Path(text) if text == absolute else self.dir / text
                self.assertIn(f'\n%include "{include}"   #/ Table file\n'.encode(), written.read_bytes())
                r = self.run_tool("-c", str(written))
                self.assertEqual(r.status, 0, r.text)
                self.assertEqual(pathlib.Path(str(written) + ".qb").read_bytes(), EXAMPLE)
        r = self.run_tool("-d", "./scripts/game/x.qb")
        self.assertIn('\n%include "./scripts/game/x.qb_table.qbi"   #/ Table file\n', r.text)

    def test_a_table_file_that_differs_is_kept(self):
        # A modder's own lines added to the table file survive another -d;
        # the text says so after its include line.
        self.write("test.qb", EXAMPLE)
        mine = TABLE + b'#addx 0x0d3f5c32 "my_name"\n'
        for args in (("-d", "test.qb"), ("-o", "out.qbs", "-d", "test.qb")):
            with self.subTest(args=args):
                self.write("test.qb_table.qbi", mine)
                r = self.run_tool(*args)
                text = r.text if args[0] == "-d" else self.read("out.qbs").decode()
                self.assertEqual(r.status, 0)
                self.assertTrue(text.startswith('#/ QB Script version 2\n%include "test.qb_table.qbi"   #/ Table file\n'
                                                + KEPT_NOTE + "\n:i function"), text[:300])
                self.assertEqual(self.read("test.qb_table.qbi"), mine)
        # one with the very bytes is left alone: not even written again
        self.write("test.qb_table.qbi", TABLE)
        before = (self.dir / "test.qb_table.qbi").stat()
        r = self.run_tool("-d", "test.qb")
        self.assertEqual((r.status, r.text), (0, EXPECTED.format(**PLAIN)))
        after = (self.dir / "test.qb_table.qbi").stat()
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))

    def test_a_failed_run_prints_and_leaves_the_file(self):
        # What the run prints without -o; the text file and the table file stay as they were.
        self.write("test.qb", EXAMPLE)
        self.write("bad.qb", b"\x01\x2a")
        self.write("thug.qb", b"\x01\x3c\x01\x3e\x49\x00\x00\x01\x3d\x00")
        cases = [
            (("-d", "bad.qb"), '#/ QB Script version 2\n%include "bad.qb_table.qbi"   #/ Table file\n'
                               '\n:i Unknown instruction at 00000001:2a\n\n#/ END\n', 1),
            (("-d", "thug.qb", "-thug1"), THUG1_ABORT, 1),
            (("-d", "missing.qb"), "Couldn't open file 'missing.qb'!\n", 1),
        ]
        for args, text, status in cases:
            with self.subTest(args=args):
                self.write("out.qbs", b"old")
                before = self.files()
                r = self.run_tool("-o", "out.qbs", *args)
                self.assertEqual((r.status, r.text), (status, text))
                self.assertEqual(self.files(), before)
        # an output that cannot be written: no table file either
        (self.dir / "dir.qbs").mkdir()
        r = self.run_tool("-o", "dir.qbs", "-d", "test.qb")
        self.assertEqual((r.status, r.text), (2, "Couldn't create file 'dir.qbs'!\n"))
        self.assertFalse(self.exists("test.qb_table.qbi"))


if __name__ == "__main__":
    unittest.main()
