import unittest

from clitest import CliCase


class NameLists(CliCase):
    """Names by their text ($"name"$) and the name lists of -n."""

    def compile(self, name, text):
        self.write(name, text)
        r = self.run_tool("-c", name)
        self.assertEqual(r.status, 0, r.text)
        return self.read(name + ".qb")

    def test_list_names_the_checksums_and_the_text_compiles_back(self):
        qb = self.compile("a.qbs", b':i $"Print"$ $"score"$ $"n2683599"$ $"other"$\n')
        self.write("names.txt", b"# a plain list\nprint\nPRINT\nscore\nn2683599\nN10000060\n")
        self.write("table.qbi", b'#addx 0x00000000 "Other"\n')
        r = self.run_tool("-n", "names.txt", "-o", "b.qbs", "-n", "table.qbi", "-d", "a.qbs.qb")
        self.assertEqual((r.status, r.text), (0, ""))
        text = self.read("b.qbs")
        # the first spelling wins; a checksum two names share is noted at the end of its line
        self.assertIn(b'$"print"$ arguments \n\t$"score"$$[15448db2]$$"Other"$:end'
                      b' #/ $[15448db2]$ could be "n2683599" or "N10000060"\n', text)
        self.assertEqual(self.compile("b.qbs", text), qb)

    def test_names_file_and_the_folders_own_tables(self):
        self.compile("sub/one.qbs", b'#addx 0xec730b44 "Shared"\n:i $Shared$\n')
        self.compile("sub/two.qbs", b':i $"shared"$ $"listed"$ $"unknown"$\n')
        for name in ("sub/one.qbs", "sub/two.qbs"):  # what -c made of a text beside it is skipped
            (self.dir / name).unlink()
        self.write("qbtool-names.txt", b"listed\n")
        r = self.run_tool("-d", "sub")
        self.assertEqual(r.status, 0, r.text)
        self.assertEqual(r.text.count("Names from '"), 1)
        self.assertIn("qbtool-names.txt'\n", r.text)
        self.assertIn("1 bracket names resolved by the names of the folder's own tables\n", r.text)
        self.assertIn(b':i call $"Shared"$ arguments \n\t$"listed"$$[', self.read("sub/two.qbs.qbs"))
        # -d FILE looks for no names file; a drop of the file does, and names it once
        self.assertNotIn("$\"listed\"$", self.run_tool("-d", "sub/two.qbs.qb").text)
        r = self.run_tool("sub/two.qbs.qb", "sub/one.qbs.qb")
        self.assertEqual((r.status, r.text.count("Names from '")), (0, 1), r.text)
        self.assertIn(b'$"listed"$', self.read("sub/two.qbs (2).qbs"))

    def test_usage_errors(self):
        self.write("l.txt", b"x\n")
        self.write("d/x.qb", b"\x00")
        for args in (("-n", "l.txt", "-c", "x.qbs"), ("-n", "l.txt", "-k", "a"), ("-n", "l.txt", "-t", "d/x.qb"),
                     ("-n", "l.txt", "-p", "list", "a.pre"), ("-o", "out", "-d", "d"), ("-n", "l.txt"),
                     ("-o", "a", "-o", "b", "-d", "d/x.qb"), ("-o", "out", "d/x.qb")):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.status, 1)
                self.assertIn("Usage: ", r.text)


if __name__ == "__main__":
    unittest.main()
