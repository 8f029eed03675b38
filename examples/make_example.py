#!/usr/bin/env python3
"""Assembles examples/test.qb, the small QB file that `make demo` decompiles:
a function Test that sets x to 5 and, if x, calls Print with x = "hi", else
returns. Run it again to regenerate the file; the output is always 88 bytes."""

import pathlib
import struct


def u8(b):
    return bytes([b])


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def name(checksum):
    return u8(0x16) + u32(checksum)


def entry(checksum, text):
    return u8(0x2B) + u32(checksum) + text.encode() + b"\0"


EOL = u8(0x01)
TEST, X, PRINT = 0x11111111, 0x22222222, 0x33333333

TOKENS = [
    EOL, u8(0x23), name(TEST),                                                   # function Test
    EOL, name(X), u8(0x07), u8(0x17) + u32(5),                                   # x = 5
    EOL, u8(0x47) + u16(31), name(X),                                            # if x
    EOL, name(PRINT), name(X), u8(0x07), u8(0x1B) + u32(3) + b"hi\0",           # Print x = "hi"
    EOL, u8(0x48) + u16(6),                                                      # else
    EOL, u8(0x29),                                                               # return
    EOL, u8(0x28),                                                               # endif
    EOL, u8(0x24),                                                               # endfunction
    EOL,
    entry(TEST, "Test"), entry(X, "x"), entry(PRINT, "Print"),
    u8(0x00),
]


def main():
    data = b"".join(TOKENS)
    assert len(data) == 88, len(data)
    out = pathlib.Path(__file__).resolve().parent / "test.qb"
    out.write_bytes(data)
    print(f"wrote {out} ({len(data)} bytes)")


if __name__ == "__main__":
    main()
