"""A name's checksum without guesswork: `-k` prints the #addx line of a name,
and the bracket form `$[12345678]$` that `-d` prints for a checksum without a
name compiles back to that checksum."""

import pathlib
import re
import unittest
import zlib

from clitest import CliCase

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent.parent / "examples"


def game_checksum(name):
    """The reference: CRC-32/JAMCRC of the name with A-Z lowered and '/' read as '\\'."""
    data = name.encode("utf-8")
    data = bytes(b + 0x20 if 0x41 <= b <= 0x5A else 0x5C if b == 0x2F else b for b in data)
    return zlib.crc32(data) ^ 0xFFFFFFFF


def line(name):
    return f'#addx 0x{game_checksum(name):08x} "{name}"\n'


def refused(shown, reason):
    return f"#/ Name '{shown}' cannot stand in an #addx line: {reason}\n"


class NameChecksums(CliCase):
    def test_public_pair(self):
        r = self.run_tool("-k", "enable_button_cheats")
        self.assertEqual((r.stdout, r.status), (b'#addx 0x2af92804 "enable_button_cheats"\n', 0))

    def test_one_line_per_name_in_the_table_format(self):
        # Letter case and the separator do not change the checksum; a name
        # that is no word is printed all the same, as a table may hold it.
        names = ["Print", "print", "PRINT", "a/b", "a\\b", "a b", "-thug1", "9lives", "x", "\u00dcber_z\u00e4hler",
                 "0x12", "#addx", "$x$", "[12345678]", "'"]
        r = self.run_tool("-k", *names)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout.decode("utf-8"), "".join(line(n) for n in names))
        self.assertEqual(len({game_checksum(n) for n in ("Print", "print", "PRINT")}), 1)
        self.assertEqual(game_checksum("a/b"), game_checksum("a\\b"))
        self.assertEqual(self.files(), {})  # standard output only

    def test_names_a_line_cannot_hold(self):
        cases = [
            ('say "hi"', refused('say "hi"', "it holds a double quote")),
            ("", refused("", "it is empty")),
            ("a\nb", refused("a\\nb", "it holds a line break")),
            ("a\rb", refused("a\\rb", "it holds a line break")),
            ("t\tab", refused("t\\tab", "it holds a control character")),
            ("\x01x\x1f", refused("\\x01x\\x1f", "it holds a control character")),
            ("del\x7f", refused("del\\x7f", "it holds a control character")),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                r = self.run_tool("-k", name)
                self.assertEqual((r.text, r.status), (message, 1))
        # The other names still get their lines, in order.
        r = self.run_tool("-k", "first", 'a"b', "last")
        self.assertEqual(r.text, line("first") + refused('a"b', "it holds a double quote") + line("last"))
        self.assertEqual(r.status, 1)

    def test_lines_appended_to_a_table_compile(self):
        # The modder's case: "Name 'bonus' is unknown" until -k's line is appended.
        self.write("t.qbi", '#addx 0x11111111 "x"\n')
        self.write("s.qbs", '%include "t.qbi"\n:i $x$ = $bonus$\n')
        r = self.run_tool("-c", "s.qbs")
        self.assertEqual((r.text, r.status), ("Including: 't.qbi'\n...done.\nName 'bonus' is unknown - line 2\n", 6))
        r = self.run_tool("-k", "bonus", 'no"good')
        self.assertEqual(r.status, 1)
        with open(self.dir / "t.qbi", "ab") as table:
            table.write(r.stdout)  # the refused name's message is a comment line there
        r = self.run_tool("-c", "s.qbs")
        self.assertEqual((r.text, r.status), ("Including: 't.qbi'\n...done.\n", 0))
        bonus = game_checksum("bonus").to_bytes(4, "little")
        self.assertEqual(self.read("s.qbs.qb"), b"\x01\x16\x11\x11\x11\x11\x07\x16" + bonus +
                         b"\x2b\x11\x11\x11\x11x\0" + b"\x2b" + bonus + b"bonus\0" + b"\0")

    def test_example_uses_the_game_checksums(self):
        # The script of our own declares every name with the checksum -k gives.
        declared = []
        for name in ("example.qbs", "example.qbs_table.qbi"):
            declared += re.findall(r'(?m)^#addx .*\n', (EXAMPLES / name).read_text())
        self.assertGreaterEqual(len(declared), 11)
        names = [re.search(r'"(.*)"', d).group(1) for d in declared]
        r = self.run_tool("-k", *names)
        self.assertEqual((r.text, r.status), ("".join(declared), 0))


class BracketForm(CliCase):
    def test_compiles_to_the_bytes_in_file_order(self):
        self.write("s.qbs", ":i $[12345678]$ = $ [aBcDeF01]\n$ :i")
        r = self.run_tool("-c", "s.qbs")
        self.assertEqual((r.text, r.status), ("", 0))
        self.assertEqual(self.read("s.qbs.qb"), bytes.fromhex("01 16 12345678 07 16 abcdef01 01 00"))

    def test_malformed_bracket_form(self):
        message = "*** error @2: CHECKSUM expected! Write 8 hex digits in brackets: $[12345678]$\n"
        for text in ("$[1234567]$", "$[123456789]$", "$[1234567x]$", "$[ 12345678]$", "$[]$", "$[12345678"):
            with self.subTest(text=text):
                self.write("e.qbs", ":i\n:i " + text)
                r = self.run_tool("-c", "e.qbs")
                self.assertEqual((r.text, r.status), (message, 1))
                self.assertEqual(self.read("temp.dump"), b"\x01\x01")
                self.assertFalse(self.exists("e.qbs.qb"))
        self.write("e.qbs", ":i $[12345678]x$")
        r = self.run_tool("-c", "e.qbs")
        self.assertEqual((r.text, r.status), ("'$' Expected - line 1\n", 5))

    def test_round_trip_of_names_without_table_entries(self):
        # Name tokens whose checksums have no entry (one of them twice, one as
        # a call) decompile to the bracket form and compile back to the very
        # same bytes.
        qb = bytes.fromhex("01 23 16 11111111 01 16 78563412 07 16 efcdab89 01 16 01000000 16 78563412 01 24 01"
                           "2b 11111111 5465737400 00")
        self.write("n.qb", qb)
        r = self.run_tool("-d", "n.qb")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"$[78563412]$ = $[efcdab89]$", r.stdout)
        self.assertIn(b"call $[01000000]$ arguments \n\t\t$[78563412]$", r.stdout)
        self.assertEqual(self.read("n.qb_table.qbi"), b'#addx 0x11111111 "Test"\n')
        self.write("n.qbs", r.stdout)
        r = self.run_tool("-c", "n.qbs")
        self.assertEqual((r.text, r.status), ("Including: 'n.qb_table.qbi'\n...done.\n", 0))
        self.assertEqual(self.read("n.qbs.qb"), qb)


if __name__ == "__main__":
    unittest.main()
