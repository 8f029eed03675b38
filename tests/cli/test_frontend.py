import re
import unittest

from clitest import WINDOWS, CliCase

USAGE = "Usage: {0} -[c,d,t] filename\nc = compile\nd = decompile\nt = create table file\n"


class FrontEnd(CliCase):
    def test_usage_cases(self):
        cases = [
            (),                 # no arguments
            ("-c",),            # command without a file
            ("c", "x.txt"),     # no leading minus
            ("-", "x.txt"),     # minus alone
            ("-x", "x.txt"),    # unknown letter
            ("-C", "x.txt"),    # letters are case-sensitive
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args, argv0="myqb")
                if WINDOWS:  # the name is the program's own path
                    self.assertRegex(r.text, "^" + re.escape(USAGE).replace(r"\{0\}", r".*qbtool\.exe") + "$")
                else:
                    self.assertEqual(r.text, USAGE.format("myqb"))
                self.assertEqual(r.status, 1)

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
