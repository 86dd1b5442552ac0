#!/usr/bin/env python3
"""Writes logo.ans, a small piece of ANSI art with a SAUCE record, and logo.bin,
the 80x25 screen it must become, placed cell by cell by hand."""
import pathlib

E = "\x1b["
art = (
    E + "0m" + E + "2J"
    + E + "1;33;44mHi"                      # bold yellow on blue at 1,1
    + E + "5;10H" + E + "0;31mR"            # red at 10,5
    + E + "2C" + E + "5mB"                  # two right, blinking red at 13,5
    + E + "s" + E + "20;1H" + E + "7mV"     # saved 14,5; reversed at 1,20
    + E + "u" + E + "25;27;32mG"            # back at 14,5, green
    + "\r\n\xdb\xb0"                        # cp437 glyphs at 1,6 and 2,6
    + E + "3A" + E + "9D" + E + "1;37;41m*"  # up to row 3, left stops at 1
    + E + "10;1H" + E + "0;44m" + E + "K"    # row 10 blanked in grey on blue
    + E + "0m" + E + "22;1H" + "x" * 80 + "\r\ny"  # full row, CR LF: y at 1,23
    + E + "23;3H\tt"                         # tab from 3 to 9
    + E + "24;1H" + "z" * 81                 # wraps: 81st z at 1,25
    + E + "25;79Habc"                        # c wraps below the screen, dropped
    + E + "?7h" + E + "99;99H!"              # private mode ignored; clamp to 80,25
)
comment = "made for zevpack's tests".ljust(64)
sauce = bytearray(128)
sauce[0:7] = b"SAUCE00"
sauce[7:42] = b"fixture".ljust(35)
sauce[90:94] = len(art).to_bytes(4, "little")
sauce[94] = 1   # character
sauce[95] = 1   # ANSi
sauce[96:98] = (80).to_bytes(2, "little")
sauce[104] = 1  # one comment line

here = pathlib.Path(__file__).parent
(here / "logo.ans").write_bytes(art.encode("latin-1") + b"\x1aCOMNT" + comment.encode() + bytes(sauce))

screen = bytearray(b" \x07" * 2000)


def put(column, row, char, attribute):
    at = ((row - 1) * 80 + column - 1) * 2
    screen[at] = ord(char) if isinstance(char, str) else char
    screen[at + 1] = attribute


put(1, 1, "H", 0x1E)
put(2, 1, "i", 0x1E)
put(10, 5, "R", 0x04)
put(13, 5, "B", 0x84)
put(1, 20, "V", 0xC0)
put(14, 5, "G", 0x02)
put(1, 6, 0xDB, 0x02)
put(2, 6, 0xB0, 0x02)
put(1, 3, "*", 0x4F)
for column in range(1, 81):
    put(column, 10, " ", 0x17)
    put(column, 22, "x", 0x07)
    put(column, 24, "z", 0x07)
put(1, 23, "y", 0x07)
put(9, 23, "t", 0x07)
put(1, 25, "z", 0x07)
put(79, 25, "a", 0x07)
put(80, 25, "!", 0x07)  # b was there, then the clamped move wrote over it
(here / "logo.bin").write_bytes(bytes(screen))
