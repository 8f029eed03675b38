import pathlib
import re
import unittest

from clitest import WINDOWS, CliCase

USAGE = ("Usage: {0} -[c,d,t] filename\nc = compile\nd = decompile\nt = create table file\n"
         "Run 'qbtool --help' for every command and option.\n")
CMAKELISTS = pathlib.Path(__file__).resolve().parent.parent.parent / "CMakeLists.txt"


class FrontEnd(CliCase):
    def test_usage_cases(self):
        cases = [
            (),                 # no arguments
            ("-c",),            # command without a file
            ("-k",),            # -k without a name
            ("c", "x.txt"),     # no leading minus
            ("-", "x.txt"),     # minus alone
            ("-x", "x.txt"),    # unknown letter
            ("-C", "x.txt"),    # letters are case-sensitive
            ("-h", "x.txt"),    # -h and -v count only alone
            ("-v", "x.txt"),
            ("-help",),
            ("--helpme",),
            ("-version",),
            # -o OUT goes only before -d FILE
            ("-o", "out"),
            ("-o", "out", "-d"),
            ("-o", "out", "-c", "x.txt"),
            ("-o", "out", "d", "x.txt"),
            ("-o", "", "-d", "x.txt"),
            ("-ox", "out", "-d", "x.txt"),
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args, argv0="myqb")
                if WINDOWS:  # the name is the program's own path
                    self.assertRegex(r.text, "^" + re.escape(USAGE).replace(r"\{0\}", r".*qbtool\.exe") + "$")
                else:
                    self.assertEqual(r.text, USAGE.format("myqb"))
                self.assertEqual(r.status, 1)

    def test_help(self):
        for args in (("--help",), ("-h",), ("--help", "-c", "x.txt")):
            with self.subTest(args=args):
                r = self.run_tool(*args, argv0="myqb")
                self.assertEqual(r.status, 0)
                lines = r.text.splitlines()
                # every command and archive command with its arguments, the
                # options, the exit statuses and where to read on
                for start in ("-c SCRIPT [-thug1] ", "-d FILE.qb [-debug | -thug1] ", "-o OUT -d FILE.qb [OPTION] ",
                              "--format SCRIPT [-thug1] ", "-o OUT --format SCRIPT ",
                              "-t FILE.qb ",
                              "-p new ARCHIVE ", "-p add ARCHIVE FILE MAGIC ", "-p addx ARCHIVE FILE MAGIC ",
                              "-p put ARCHIVE FILE [NAME] ", "-p putx ARCHIVE FILE [NAME] ", "-p rm ARCHIVE NAME... ",
                              "-p pack ARCHIVE DIR [--like REF] [--exclude PATTERN]...", "-p list ARCHIVE [NAME...] ",
                              "-p list --long ARCHIVE [NAME...]", "-p x ARCHIVE [NAME...] ", "-p test ARCHIVE ",
                              "-p diff ARCHIVE1 ARCHIVE2 ", "-p new ARCHIVE [--like REF] ", "-p jdc FILE ",
                              "-k NAME... ", "-k --harvest PATH... ", "-k --find WORDLIST CHECKSUM...",
                              "--join N ", "--prefix P, --suffix S ", "-k --merge TABLE... ",
                              "-thug1 ", "-debug ", "0 ", "1 ", "2 ", "5 ", "6 ", "99 "):
                    self.assertTrue(any(line.lstrip().startswith(start) for line in lines), start)
                self.assertIn("man qbtool", r.text)
                # the last line names the README and the manual, the same on both builds
                self.assertEqual(lines[-2:], ["Messages go to standard output. The details: README.md and the manual",
                                              "(man qbtool; qbtool.txt in the Windows zip)."])
                for start in ("-c FOLDER [-thug1] ", "-d FOLDER [-debug | -thug1] ", "PATH "):
                    self.assertTrue(any(line.lstrip().startswith(start) for line in lines), start)
                self.assertNotIn("myqb", r.text)
                self.assertTrue(all(len(line) <= 80 for line in lines))

    def test_version_is_the_project_version(self):
        version = re.search(r"project\(qbtool VERSION ([0-9.]+)", CMAKELISTS.read_text()).group(1)
        for args in (("--version",), ("-v",)):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual((r.text, r.status), (f"qbtool {version}\n", 0))

    def test_output_after_the_file_is_a_usage_error(self):
        # Taken for an ignored option, its name would be ignored too: refused.
        # Any other argument there is still ignored.
        self.write("m.qb", b"\x01\x24\x00")
        self.write("s.qbs", ":i")
        for args in (("-d", "m.qb", "-o", "out.qbs"), ("-c", "s.qbs", "-thug1", "-o", "x"), ("-c", "s.qbs", "-n"),
                     ("-o", "out.qbs", "-d", "m.qb", "-o", "b.qbs"), ("-dx", "m.qb", "-debug", "-n", "x")):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual(r.status, 1)
                self.assertTrue(r.text.startswith("Usage: "), r.text)
                self.assertEqual(sorted(self.files()), ["m.qb", "s.qbs"])
        r = self.run_tool("-d", "m.qb", "-debug", "-x", "out.qbs")
        self.assertEqual(r.status, 0)
        self.assertTrue(r.text.startswith("#/ QB Script version 2\n"))

    def test_only_second_character_chooses(self):
        # -tx and -table both reach the table command, which prints its
        # deprecation line first and then its own failure.
        for cmd in ("-t", "-tx", "-table"):
            with self.subTest(cmd=cmd):
                r = self.run_tool(cmd, "missing.qb")
                self.assertEqual(r.text, "THIS FUNCTION IS DEPRECATED...\nCouldn't open file!")
                self.assertEqual(r.status, 1)


if __name__ == "__main__":
    unittest.main()
