import unittest

from clitest import CliCase

WARN = "#/ Warning: This file might have a crappy table\n"
DEPRECATED = "THIS FUNCTION IS DEPRECATED...\n"


class TableExtraction(CliCase):
    def test_cases(self):
        # (input bytes, expected warning, expected output bytes)
        cases = [
            # pattern A where the script ends: end-function line, then the names
            (bytes([0x01, 0x23, 0x01, 0x24, 0x01, 0x2B, 1, 0, 0, 0, 0x61, 0, 0x00]), False,
             bytes([0x24, 0x01, 0x2B, 1, 0, 0, 0, 0x61, 0, 0x00])),
            # 01 16 01 2B is not pattern A; pattern B matches at the second 01
            (bytes([0x01, 0x16, 0x01, 0x2B, 0x09]), True, bytes([0x2B, 0x09])),
            # pattern A inside an operand counts: the search ignores token boundaries
            (bytes([0x17, 0x01, 0x09, 0x01, 0x2B, 0x00]), False, bytes([0x09, 0x01, 0x2B, 0x00])),
            # pattern A at offset 1
            (bytes([0x09, 0x01, 0x07, 0x01, 0x2B]), False, bytes([0x07, 0x01, 0x2B])),
            # nothing matches: copy from offset 2
            (bytes([1, 2, 3, 4, 5]), True, bytes([3, 4, 5])),
            (bytes([1, 2]), True, b""),
            (bytes([7]), True, b""),
            (b"", True, b""),
        ]
        for data, warned, expected in cases:
            with self.subTest(data=data.hex()):
                self.write("t.qb", data)
                r = self.run_tool("-t", "t.qb")
                self.assertEqual(r.text, DEPRECATED + (WARN if warned else ""))
                self.assertEqual(r.status, 0)
                self.assertEqual(self.read("t.qb.tab"), expected)

    def test_output_beside_input(self):
        self.write("dir/x.qb", bytes([0x01, 0x2B]))
        r = self.run_tool("-t", "dir/x.qb")
        self.assertEqual(r.status, 0)
        self.assertEqual(self.read("dir/x.qb.tab"), bytes([0x2B]))

    def test_output_cannot_be_created(self):
        self.write("x.qb", bytes([0x01, 0x2B]))
        (self.dir / "x.qb.tab").mkdir()  # a directory stands where the file should go
        r = self.run_tool("-t", "x.qb")
        self.assertEqual(r.text, DEPRECATED + WARN + "Couldn't create table file!\n")
        self.assertEqual(r.status, 1)


if __name__ == "__main__":
    unittest.main()
