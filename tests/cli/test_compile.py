import unittest

from clitest import CliCase


class Compile(CliCase):
    def test_writes_qb_beside_the_script(self):
        self.write("scripts/x.qbs", "#addx 0x00000001 \"a\"\n:i $a$ = %i(5,00000005)\n:i :end")
        r = self.run_tool("-c", "scripts/x.qbs")
        self.assertEqual((r.status, r.text), (0, ""))
        self.assertEqual(self.read("scripts/x.qbs.qb"),
                         bytes.fromhex("01 16 01000000 07 17 05000000 01 2b 01000000 6100 00"))
        self.assertEqual(sorted(self.files()), ["scripts/x.qbs", "scripts/x.qbs.qb"])

    def test_include_found_beside_the_including_file(self):
        # Run from another folder (a drop, an editor, a batch): the table file
        # beside the script is found; one in the working folder still comes first.
        self.write("mods/x.qbs", "%include \"x_table.qbi\"\n:i $a$")
        self.write("mods/x_table.qbi", "#addx 0x00000002 \"a\"")
        r = self.run_tool("-c", "mods/x.qbs")
        self.assertEqual((r.status, r.text), (0, "Including: 'x_table.qbi'\n...done.\n"))
        self.assertEqual(self.read("mods/x.qbs.qb")[:6], bytes.fromhex("01 16 02000000"))
        self.write("x_table.qbi", "#addx 0x00000003 \"a\"")
        r = self.run_tool("-c", "mods/x.qbs")
        self.assertEqual(self.read("mods/x.qbs.qb")[:6], bytes.fromhex("01 16 03000000"))

    def test_dialect_option(self):
        self.write("s.qbs", "switch :i case :i case :i end_switch")
        for option, expected in [("-thug1", "3c 01 3e 01 3e 01 3d 00"),
                                 ("-THUG1", "3c 01 3e 49 03 00 01 3e 49 03 00 01 3d 00")]:
            with self.subTest(option=option):
                r = self.run_tool("-c", "s.qbs", option)
                self.assertEqual((r.status, r.text), (0, ""))
                self.assertEqual(self.read("s.qbs.qb"), bytes.fromhex(expected))

    def test_error_leaves_temp_dump_and_no_qb(self):
        self.write("dir/bad.qbs", ":i\n:i\n:i ?")
        self.write("dir/bad.qbs.qb", b"old")
        r = self.run_tool("-c", "dir/bad.qbs")
        self.assertEqual((r.status, r.text), (1, "Unkown how to handle '?' at line 3\n"))
        self.assertEqual(self.read("temp.dump"), bytes([1, 1, 1]))  # in the current directory
        self.assertEqual(self.read("dir/bad.qbs.qb"), b"old")

    def test_statuses_of_errors(self):
        cases = [
            ("$a$", "Name 'a' is unknown - line 1\n", 6, b""),
            ("%i(1)", "',' Expected - line 1\n", 5, b"\x17"),
            (":OFFSET(9)", "Offset pointint to non-existing offset 9\n", 1, bytes(5)),
            ("if :i else", "End of text inside an if block at line 1\n", 1, bytes.fromhex("47 06 00 01 48 00 00")),
        ]
        for text, message, status, dump in cases:
            with self.subTest(text=text):
                self.write("e.qbs", text)
                r = self.run_tool("-c", "e.qbs")
                self.assertEqual((r.status, r.text), (status, message))
                self.assertEqual(self.read("temp.dump"), dump)
                self.assertFalse(self.exists("e.qbs.qb"))

    def test_success_leaves_old_temp_dump(self):
        self.write("temp.dump", b"keep")
        self.write("ok.qbs", "")
        r = self.run_tool("-c", "ok.qbs")
        self.assertEqual(r.status, 0)
        self.assertEqual(self.read("ok.qbs.qb"), b"\x00")
        self.assertEqual(self.read("temp.dump"), b"keep")

    def test_unopenable_input(self):
        r = self.run_tool("-c", "missing.qbs")
        self.assertEqual((r.status, r.text), (1, "Couldn't open file 'missing.qbs'!\n"))
        self.assertFalse(self.exists("temp.dump"))

    def test_unwritable_output(self):
        self.write("x.qbs", ":i")
        (self.dir / "x.qbs.qb").mkdir()
        r = self.run_tool("-c", "x.qbs")
        self.assertEqual((r.status, r.text), (2, "Couldn't create file 'x.qbs.qb'!\n"))
        self.assertEqual(self.read("temp.dump"), b"\x01\x00")

        self.write("y.qbs", ":i\n:i endif")
        (self.dir / "temp.dump").unlink()
        (self.dir / "temp.dump").mkdir()
        r = self.run_tool("-c", "y.qbs")
        self.assertEqual(r.status, 2)
        self.assertEqual(r.text, "endif/else without if at line 2\nCouldn't create file 'temp.dump'!\n")
        self.assertEqual(sorted(self.files()), ["x.qbs", "y.qbs"])  # no temporaries left behind

    def test_includes_and_table_workflow(self):
        # The decompiler's pattern: the script includes its table file.
        self.write("t.qb_table.qbi", "#addx 0x11111111 \"Test\"\n#addx 0x22222222 \"x\"\n%include \"more.qbi\"\n")
        self.write("more.qbi", "#/ extra names\n#addx 0x33333333 \"Print\"\n")
        self.write("t.qbs", "#/ QB Script version 2\n%include \"t.qb_table.qbi\"   #/ Table file\n"
                            "\n:i function $Test$\n:i call $Print$ arguments \n\t$x$\n:i endfunction\n:i :end\n\n#/ END\n")
        r = self.run_tool("-c", "t.qbs")
        self.assertEqual(r.text, "Including: 't.qb_table.qbi'\n...Including: 'more.qbi'\n...done.\ndone.\n")
        self.assertEqual(r.status, 0)
        self.assertEqual(self.read("t.qbs.qb"), bytes.fromhex(
            "01 23 16 11111111 01 16 33333333 16 22222222 01 24 01"
            "2b 11111111 5465737400 2b 22222222 7800 2b 33333333 5072696e7400 00"))

    def test_include_errors(self):
        self.write("a.qbs", ":i\n%include \"b.qbi\"")
        self.write("b.qbi", "%include \"a.qbs\"")
        r = self.run_tool("-c", "a.qbs")
        self.assertEqual(r.text, "Including: 'b.qbi'\n...Including: 'a.qbs'\n...Recursive include of 'a.qbs' at line 1\n")
        self.assertEqual(r.status, 1)
        self.assertEqual(self.read("temp.dump"), b"\x01")

        self.write("c.qbs", "%include \"nope.qbi\"")
        r = self.run_tool("-c", "c.qbs")
        self.assertEqual((r.status, r.text), (1, "Including: 'nope.qbi'\n...Couldn't open file 'nope.qbi' (looked in 'nope.qbi')!\n"))
        self.assertEqual(self.read("temp.dump"), b"")


def utf16(text, big_endian=False, mark=True):
    """`text` as Notepad's "Unicode" (little-endian) or its big-endian form saves it."""
    encoded = text.encode("utf-16-be" if big_endian else "utf-16-le")
    return ((b"\xfe\xff" if big_endian else b"\xff\xfe") if mark else b"") + encoded


class TextAsWindowsSavesIt(CliCase):
    """Blank lines at the start, UTF-16 with a byte-order mark, control characters in messages."""

    TABLE = '#addx 0x11111111 "Test"\r\n#addx 0x22222222 "x"\r\n'
    SCRIPT = ('#/ QB Script version 2\r\n%include "t.qbi"   #/ Table file\r\n\r\n:i function $Test$\r\n'
              '\t:i $x$\r\n:i endfunction\r\n:i :end\r\n\r\n\r\n#/ END\r\n')
    BYTES = bytes.fromhex("01 23 16 11111111 01 16 22222222 01 24 01 2b 11111111 5465737400 2b 22222222 7800 00")
    DONE = "Including: 't.qbi'\n...done.\n"

    def compile_ok(self, script, table):
        self.write("t.qbi", table)
        self.write("t.qbs", script)
        r = self.run_tool("-c", "t.qbs")
        self.assertEqual((r.status, r.text), (0, self.DONE))
        self.assertEqual(self.read("t.qbs.qb"), self.BYTES)

    def test_leading_blank_lines(self):
        for blanks in ["\n", "\r\n\r\n", " \t", "\n  \t\r\n\t"]:
            with self.subTest(blanks=blanks):
                self.compile_ok(blanks + self.SCRIPT, blanks + self.TABLE)
        # and they count as lines, in the script and in an included text
        self.write("b.qbi", "\r\n\r\n ?")
        for script, message in [("\n\n:i\n?", "Unkown how to handle '?' at line 4\n"),
                                ("\n%include \"b.qbi\"", "Including: 'b.qbi'\n...Unkown how to handle '?' at line 3\n")]:
            with self.subTest(script=script):
                self.write("e.qbs", script)
                r = self.run_tool("-c", "e.qbs")
                self.assertEqual((r.status, r.text), (1, message))

    def test_utf16_with_mark_reads_as_its_ascii_text(self):
        # The script and its table in either byte order, as Notepad and
        # PowerShell's ">" save them, give the bytes of the 8-bit text.
        for script_big, table_big in [(False, False), (True, False), (False, True), (True, True)]:
            with self.subTest(script_big=script_big, table_big=table_big):
                self.compile_ok(utf16(self.SCRIPT, script_big), utf16(self.TABLE, table_big))
        self.compile_ok(utf16("\r\n" + self.SCRIPT), utf16(" " + self.TABLE, True))  # blank lines behind the mark

    def test_utf16_that_cannot_be_read_is_refused(self):
        way_out = "Couldn't read UTF-16 text in '{}' at line {}: save it as UTF-8 or ANSI\n"
        included = "Including: 't.qbi'\n..."
        cases = [
            # the script: its first character outside ASCII, by line
            (utf16(self.SCRIPT.replace("$x$", "$\u00e9$")), self.TABLE, way_out.format("t.qbs", 5)),
            (utf16(self.SCRIPT.replace("Test", "T\u20acst"), True), self.TABLE, way_out.format("t.qbs", 4)),
            (utf16(self.SCRIPT) + b"\x0a", self.TABLE, way_out.format("t.qbs", 11)),  # half a character at the end
            # without a mark
            (utf16(self.SCRIPT, mark=False), self.TABLE, way_out.format("t.qbs", 1)),
            (utf16(self.SCRIPT, True, mark=False), self.TABLE, way_out.format("t.qbs", 1)),
            # an included text, after the script compiled up to it
            (self.SCRIPT, utf16(self.TABLE.replace("Test", "T\u00e9st")), included + way_out.format("t.qbi", 1)),
            (self.SCRIPT, utf16("\n\n" + self.TABLE, True, mark=False), included + way_out.format("t.qbi", 1)),
        ]
        for script, table, message in cases:
            with self.subTest(message=message, script=script[:4], table=table[:4]):
                self.write("t.qbs", script)
                self.write("t.qbi", table)
                self.write("t.qbs.qb", b"old")
                r = self.run_tool("-c", "t.qbs")
                self.assertEqual((r.status, r.text), (1, message))
                self.assertEqual(self.read("t.qbs.qb"), b"old")
                self.assertFalse(self.exists("temp.dump"))

    def test_control_characters_in_messages_show_as_escapes(self):
        cases = [
            (":i :\r\n", "Unknown Colon command starting with '\\r' at line 1\n", b"\x01"),
            (":i \x01", "Unkown how to handle '\\x01' at line 1\n", b"\x01"),
            (":i\n\x00", "Unkown how to handle '\\x00' at line 2\n", b"\x01"),
            (":i \x7f", "Unkown how to handle '\\x7f' at line 1\n", b"\x01"),
            (":\x1b", "Unknown Colon command starting with '\\x1b' at line 1\n", b""),
            ("switch case :i endcase \x08", "Unknown switch command starting with '\\x08' in line 1\n",
             bytes.fromhex("3c 3e 490600 01 490000")),
            # every other byte as it is
            (":i \xe9", "Unkown how to handle '\xe9' at line 1\n", b"\x01"),
            (':i "', "Unkown how to handle '\"' at line 1\n", b"\x01"),
        ]
        for text, message, dump in cases:
            with self.subTest(text=text):
                self.write("c.qbs", text)
                r = self.run_tool("-c", "c.qbs")
                self.assertEqual((r.status, r.text), (1, message))
                self.assertEqual(self.read("temp.dump"), dump)


if __name__ == "__main__":
    unittest.main()
