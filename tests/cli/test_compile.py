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
        for name in ["missing.qbs", "adir"]:
            with self.subTest(name=name):
                (self.dir / "adir").mkdir(exist_ok=True)
                r = self.run_tool("-c", name)
                self.assertEqual((r.status, r.text), (1, "Couldn't open file!"))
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
        self.assertEqual((r.status, r.text), (1, "Including: 'nope.qbi'\n...Couldn't open file!"))
        self.assertEqual(self.read("temp.dump"), b"")


if __name__ == "__main__":
    unittest.main()
