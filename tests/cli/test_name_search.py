"""Name lists: -k --harvest gathers the names of the QB files a modder has,
-k --find looks for names of checksums by joining words, -k --merge puts
tables together and says where they disagree."""

import unittest

from clitest import WINDOWS, CliCase
from test_names import game_checksum

SEP = "\\" if WINDOWS else "/"


def qb_with_names(*entries):
    """A QB file that is a line break, then its name entries, then the end."""
    body = b"\x01"
    for checksum, name in entries:
        body += b"\x2b" + checksum.to_bytes(4, "little") + name.encode() + b"\0"
    return body + b"\0"


USAGE = ("Usage: qbtool -k NAME...\n"
         "       qbtool -k --harvest PATH...\n"
         "       qbtool -k --find [--join N] [--prefix P]... [--suffix S]... WORDLIST CHECKSUM...\n"
         "       qbtool -k --merge TABLE...\n"
         "Run 'qbtool --help' for every command and option.\n")


class Find(CliCase):
    def setUp(self):
        super().setUp()
        self.write("words.txt", "cheats\nenable\nButton\n#/ a comment\n\nlevel\n")

    def test_recovers_a_name_from_joined_words(self):
        for target in ("0x2af92804", "[0428f92a]", "$[0428f92a]$"):
            with self.subTest(target=target):
                r = self.run_tool("-k", "--find", "--join", "3", "words.txt", target)
                # 4 words alone, 4 * 4 * 2 joins of two, 4 * 4 * 4 * 4 of three.
                self.assertEqual(r.text, '#/ 292 candidates covered\n'
                                 '#addx 0x2af92804 "enable_Button_cheats" #/ found by search\n', r)
                self.assertEqual(r.status, 0)

    def test_options_anywhere_and_a_table_as_word_list(self):
        self.write("t.qbi", '#addx 0x11111111 "show_cheats" #/ seen in a.pre:b.qb\n#addx 0x1 "enable_level"\n')
        r = self.run_tool("-k", "--find", "t.qbi", "--join", "3", "0x2af92804", "--suffix", "", "--suffix", "_x",
                          "0x12345678", "--prefix", "")
        # 4 words: (4 + 32 + 256) * 1 prefix * 2 suffixes.
        self.assertEqual(r.text, "#/ 584 candidates covered\n"
                         "#/ Nothing found for 0x2af92804\n#/ Nothing found for 0x12345678\n")
        self.assertEqual(r.status, 1)
        self.write("more.txt", "button\n")
        r = self.run_tool("-k", "--find", "--prefix", "enable_", "more.txt", f"0x{game_checksum('enable_button'):08x}")
        self.assertEqual((r.text, r.status), (f'#/ 3 candidates covered\n#addx 0x{game_checksum("enable_button"):08x}'
                                              ' "enable_button" #/ found by search\n', 0))

    def test_collisions_are_listed(self):
        # "plumless" and "buckeroo" share a CRC-32; "a" + "b" spells "ab"
        # again, which is one name, not a collision.
        self.write("w.txt", "buckeroo\nplumless\nab\na\nb\n")
        target = f"0x{game_checksum('plumless'):08x}"
        r = self.run_tool("-k", "--find", "--join", "1", "w.txt", target, f"0x{game_checksum('ab'):08x}")
        self.assertEqual(r.text, "#/ 5 candidates covered\n"
                         f'#addx {target} "buckeroo" #/ found by search\n'
                         '#/ also: "plumless"\n'
                         f"#/ 2 names hit {target}: 32-bit checksums of lower-cased names collide often, so check "
                         "which one the game means\n"
                         f'#addx 0x{game_checksum("ab"):08x} "ab" #/ found by search\n')
        self.assertEqual(r.status, 0)
        r = self.run_tool("-k", "--find", "w.txt", f"0x{game_checksum('a_b'):08x}")
        self.assertEqual(r.text.splitlines()[1:], [f'#addx 0x{game_checksum("a_b"):08x} "a_b" #/ found by search'])

    def test_refusals(self):
        cases = [
            (["words.txt", "2af92804"], "Checksum '2af92804': bare hex digits could be either order: write 0x2af92804 "
             "if it is the value (as -k prints it) or [2af92804] if it is the bytes in file order (as -d prints "
             "them)\n" + USAGE),
            (["words.txt", "0x2af9"], "Checksum '0x2af9': write 0x and 8 hex digits (the value, as -k prints it) or "
             "[12345678] / $[12345678]$ (the bytes in file order, as -d prints them)\n" + USAGE),
            (["words.txt"], USAGE),
            (["--join", "0", "words.txt", "0x2af92804"], "--join takes a number of words from 1 to 8\n" + USAGE),
            (["words.txt", "0x2af92804", "--join"], "Option '--join' needs a value\n" + USAGE),
            (["--joins", "2", "words.txt", "0x2af92804"], "Unknown option '--joins'\n" + USAGE),
            (["missing.txt", "0x2af92804"], "Couldn't open file 'missing.txt'!\n"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("-k", "--find", *args)
                self.assertEqual((r.text, r.status), (text, 1))


class Harvest(CliCase):
    def test_names_of_archives_and_folders(self):
        self.write("a.qb", qb_with_names((game_checksum("Print"), "Print"), (0x11111111, "made_up")))
        self.write("b.qb", qb_with_names((game_checksum("print"), "print"), (game_checksum("Print"), "Print"),
                                         (game_checksum("speed"), "speed")))
        self.assertEqual(self.run_tool("-p", "new", "g.pre").status, 0)
        self.assertEqual(self.run_tool("-p", "put", "g.pre", "a.qb", "scripts/a.qb").status, 0)
        self.assertEqual(self.run_tool("-p", "putx", "g.pre", "b.qb", "scripts/b.qb").status, 0)
        self.write("mod/c.qb", qb_with_names((game_checksum("score"), "score"), (0x22222222, "print")))
        self.write("mod/notes.txt", "not looked at")
        self.write("mod/deep/d.pre", self.read("g.pre"))
        r = self.run_tool("-k", "--harvest", "g.pre", "mod")
        self.assertEqual(r.text, "".join([
            f'#addx 0x{game_checksum("Print"):08x} "Print" #/ seen in g.pre:scripts/a.qb\n',
            '#addx 0x11111111 "made_up" #/ seen in g.pre:scripts/a.qb; not the game\'s checksum of the name, '
            f'0x{game_checksum("made_up"):08x}\n',
            f'#addx 0x{game_checksum("print"):08x} "print" #/ seen in g.pre:scripts/b.qb\n',
            f'#addx 0x{game_checksum("speed"):08x} "speed" #/ seen in g.pre:scripts/b.qb\n',
            f'#addx 0x{game_checksum("score"):08x} "score" #/ seen in mod{SEP}c.qb\n',
            f"#/ Name 'print' also seen with 0x22222222 in mod{SEP}c.qb\n",
        ]))
        self.assertEqual(r.status, 0)
        # What it wrote is a table: merging it reports the made-up number.
        self.write("h.qbi", r.stdout)
        r = self.run_tool("-k", "--merge", "h.qbi")
        self.assertEqual(r.text.splitlines()[-1], "#/ Checksum 0x11111111 of 'made_up' (h.qbi:2) is not the game's "
                         f"checksum of the name, 0x{game_checksum('made_up'):08x}")
        self.assertEqual(r.status, 1)

    def test_inputs_it_cannot_read(self):
        self.write("a.qb", qb_with_names((game_checksum("x"), "x")))
        self.write("bad.qb", b"\x01\xee")
        self.write("bad.pre", b"nope")
        r = self.run_tool("-k", "--harvest", "bad.qb", "nothing", "bad.pre", "a.qb")
        self.assertEqual(r.text, "".join([
            f'#addx 0x{game_checksum("x"):08x} "x" #/ seen in a.qb\n',
            "#/ Skipped 'bad.qb': " + r.text.split("#/ Skipped 'bad.qb': ")[1].split("\n")[0] + "\n",
            "#/ Skipped 'nothing': no such file or folder\n",
            "#/ Skipped 'bad.pre': not an archive\n",
        ]))
        self.assertEqual(r.status, 1)
        self.assertEqual(self.run_tool("-k", "--harvest").text, USAGE)


class Merge(CliCase):
    def test_report_of_every_kind_of_conflict(self):
        self.write("a.qbi", '#addx 0x2af92804 "enable_button_cheats" #/ found by search\n'
                   f'#addx 0x{game_checksum("Print"):08x} "Print"\n')
        self.write("b.qbi", f'#/ a comment\n#addx 0x{game_checksum("print"):08x} "print" #/ seen in x.pre:a.qb\n'
                   '#addx 0x00000001 "Print"\n#addx 0x2af92804 "other"\n')
        r = self.run_tool("-k", "--merge", "a.qbi", "b.qbi")
        self.assertEqual(r.text, "".join([
            '#addx 0x2af92804 "enable_button_cheats" #/ found by search\n',
            f'#addx 0x{game_checksum("Print"):08x} "Print"\n',
            f'#addx 0x{game_checksum("print"):08x} "print" #/ seen in x.pre:a.qb\n',
            '#addx 0x2af92804 "other"\n',
            f"#/ Name 'Print' has two checksums: 0x{game_checksum('Print'):08x} (a.qbi:2), 0x00000001 (b.qbi:3)\n",
            "#/ Checksum 0x2af92804 has two names: 'enable_button_cheats' (a.qbi:1), 'other' (b.qbi:4)\n",
            f"#/ Checksum 0x00000001 of 'Print' (b.qbi:3) is not the game's checksum of the name, "
            f"0x{game_checksum('Print'):08x}\n",
            f"#/ Checksum 0x2af92804 of 'other' (b.qbi:4) is not the game's checksum of the name, "
            f"0x{game_checksum('other'):08x}\n",
        ]))
        self.assertEqual(r.status, 1)
        r = self.run_tool("-k", "--merge", "a.qbi", "a.qbi")
        self.assertEqual((r.text, r.status), (self.read("a.qbi").decode(), 0))
        r = self.run_tool("-k", "--merge", "a.qbi", "none.qbi")
        self.assertEqual((r.text, r.status), ("Couldn't open file 'none.qbi'!\n", 1))


class Options(CliCase):
    def test_an_argument_starting_with_two_minuses_is_an_option(self):
        cases = [(["--bogus"], "--bogus"), (["name", "--harvest", "x"], "--harvest"),
                 (["--merge", "a", "--find"], "--find"), (["--harvest", "--join"], "--join")]
        for args, option in cases:
            with self.subTest(args=args):
                r = self.run_tool("-k", *args)
                self.assertEqual((r.text, r.status), (f"Unknown option '{option}'\n" + USAGE, 1))
        # One minus is still a name.
        r = self.run_tool("-k", "-thug1")
        self.assertEqual((r.text, r.status), (f'#addx 0x{game_checksum("-thug1"):08x} "-thug1"\n', 0))


if __name__ == "__main__":
    unittest.main()
