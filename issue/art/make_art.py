#!/usr/bin/env python3
"""Lays out the three screen images and writes them as ANSI art.

The .ans files next to this script are the sources the build uses; this is
the helper that produced their first layout (block lettering from the pixel
fonts below, shading, the fixed labels and legends), run by hand:

    python3 issue/art/make_art.py            # rewrites reader.ans, closer.ans, mainmenu.ans
    python3 issue/art/make_art.py --dump D   # also writes D/<name>.bin, 4000 bytes of cells

An artist may just as well edit the .ans files in an ANSI editor and never
run this again. The build (kel_artc) checks what binds either way.

Output form: CP437 bytes, SGR colours from the ANSI.SYS set only (0, 1,
30-37, 40-47; no blink), blank runs skipped with cursor-forward so that the
areas the program writes into stay untouched light grey on black, CR LF at
the end of each row, an absolute move after a row that fills column 80, and
a SAUCE record after the 0x1A end-of-file byte.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

BLACK, BLUE, CYAN, MAGENTA, LGREY = 0, 1, 3, 5, 7
DGREY, LBLUE, LCYAN, LMAGENTA, WHITE = 8, 9, 11, 13, 15

FULL, LOWER, UPPER, LEFT, RIGHT = 0xDB, 0xDC, 0xDF, 0xDD, 0xDE
SHADE1, SHADE2, SHADE3 = 0xB0, 0xB1, 0xB2
HLINE, BULLET, DOT, SQUARE = 0xC4, 0xF9, 0xFA, 0xFE


def attr(fg, bg=BLACK):
    return (bg << 4) | fg


class Screen:
    """80x25 cells of (CP437 byte, attribute), 1-based (column, row)."""

    def __init__(self):
        self.cells = [[(0x20, 7) for _ in range(80)] for _ in range(25)]

    def put(self, col, row, ch, a):
        if not (1 <= col <= 80 and 1 <= row <= 25):
            raise ValueError(f"cell ({col},{row}) is off the screen")
        if isinstance(ch, str):
            ch = ch.encode("cp437")[0]
        self.cells[row - 1][col - 1] = (ch, a)

    def text(self, col, row, s, a):
        for i, b in enumerate(s.encode("cp437")):
            self.put(col + i, row, b, a)
        return col + len(s)

    def get(self, col, row):
        return self.cells[row - 1][col - 1]


# --- block lettering ---------------------------------------------------------

# Six pixel rows each; '#' is ink. Stems are two pixels wide, bars one.
FONT6 = {
    "K": ["##...##",
          "##..##.",
          "####...",
          "##.##..",
          "##..##.",
          "##...##"],
    "E": ["######",
          "##....",
          "#####.",
          "##....",
          "##....",
          "######"],
    "L": ["##....",
          "##....",
          "##....",
          "##....",
          "##....",
          "######"],
    "M": ["###...###",
          "####.####",
          "##.###.##",
          "##..#..##",
          "##.....##",
          "##.....##"],
    "A": [".#####.",
          "##...##",
          "##...##",
          "#######",
          "##...##",
          "##...##"],
    "R": ["######.",
          "##...##",
          "##...##",
          "######.",
          "##..##.",
          "##...##"],
    "I": ["##",
          "##",
          "##",
          "##",
          "##",
          "##"],
    "T": ["######",
          "..##..",
          "..##..",
          "..##..",
          "..##..",
          "..##.."],
    "H": ["##...##",
          "##...##",
          "#######",
          "##...##",
          "##...##",
          "##...##"],
}

# Nine pixel rows for the stacked menu logo; three letters a line.
FONT9 = {
    "K": ["###.....###",
          "###....###.",
          "###...###..",
          "###..###...",
          "########...",
          "###..####..",
          "###...####.",
          "###....####",
          "###.....###"],
    "E": ["#########",
          "#########",
          "###......",
          "###......",
          "#######..",
          "###......",
          "###......",
          "#########",
          "#########"],
    "L": ["###......",
          "###......",
          "###......",
          "###......",
          "###......",
          "###......",
          "###......",
          "#########",
          "#########"],
    "M": ["####...####",
          "#####.#####",
          "###########",
          "###.###.###",
          "###..#..###",
          "###.....###",
          "###.....###",
          "###.....###",
          "###.....###"],
    "A": ["..######..",
          ".########.",
          "###....###",
          "###....###",
          "##########",
          "##########",
          "###....###",
          "###....###",
          "###....###"],
    "R": ["########..",
          "#########.",
          "###....###",
          "###....###",
          "#########.",
          "########..",
          "###..###..",
          "###...###.",
          "###....###"],
    "I": ["###",
          "###",
          "###",
          "###",
          "###",
          "###",
          "###",
          "###",
          "###"],
    "T": ["#########",
          "#########",
          "...###...",
          "...###...",
          "...###...",
          "...###...",
          "...###...",
          "...###...",
          "...###..."],
    "H": ["###....###",
          "###....###",
          "###....###",
          "###....###",
          "##########",
          "##########",
          "###....###",
          "###....###",
          "###....###"],
}


def word_bitmap(font, word, gap):
    """The word as rows of booleans, letters `gap` pixels apart."""
    height = len(next(iter(font.values())))
    rows = [[] for _ in range(height)]
    for i, letter in enumerate(word):
        glyph = font[letter]
        for y in range(height):
            if i:
                rows[y].extend([False] * gap)
            rows[y].extend(ch == "#" for ch in glyph[y])
    return rows


def half_blocks(screen, col, row, pixels, solid=None):
    """Draws a colour-per-pixel bitmap two pixel rows per cell.

    pixels[y][x] is None (blank) or a colour. A cell whose two halves differ
    becomes a half block with the brighter colour in front (a background
    can only be 0-7), and a cell of one colour a full block, or the
    character solid maps that colour to (a shade, say).
    """
    solid = solid or {}
    for y in range(0, len(pixels), 2):
        top = pixels[y]
        bottom = pixels[y + 1] if y + 1 < len(pixels) else [None] * len(top)
        for x in range(len(top)):
            up, down = top[x], bottom[x]
            at = (col + x, row + y // 2)
            if up is None and down is None:
                continue
            if up == down:
                screen.put(*at, solid.get(up, FULL), attr(up))
            elif down is None:
                screen.put(*at, UPPER, attr(up))
            elif up is None:
                screen.put(*at, LOWER, attr(down))
            elif up >= 8 and down >= 8:
                raise ValueError(f"cell {at}: two bright colours cannot share a cell")
            elif up >= 8 or down < 8 and up > down:
                screen.put(*at, UPPER, attr(up, down))
            else:
                screen.put(*at, LOWER, attr(down, up))


# --- shaded words --------------------------------------------------------------

SHADE_RAMP = [WHITE, LCYAN, CYAN, DGREY]


def shaded(screen, col, row, s, by_word=True):
    """Writes s shaded from its first letter (each word's, when by_word):
    white, light cyan, cyan, dark grey, then light grey. Blanks are left
    untouched."""
    pos = 0
    for i, ch in enumerate(s):
        if ch == " ":
            if by_word:
                pos = 0
            continue
        colour = SHADE_RAMP[pos] if pos < len(SHADE_RAMP) else LGREY
        screen.put(col + i, row, ch, attr(colour))
        pos += 1
    return col + len(s)


def legend(screen, col, row, parts, sep_colour=DGREY):
    """Shaded words separated by ' \xFE ' in dark grey."""
    for i, part in enumerate(parts):
        if i:
            screen.put(col + 1, row, SQUARE, attr(sep_colour))
            col += 3
        col = shaded(screen, col, row, part)
    return col


# --- reader screen -------------------------------------------------------------

def reader_divider(screen, row):
    """White ends, light grey colons, and a dark grey line that thins out
    into dots and gaps around its middle (columns 30-46)."""
    screen.put(1, row, HLINE, attr(WHITE))
    screen.put(2, row, HLINE, attr(LGREY))
    screen.put(3, row, ":", attr(LGREY))
    for c in range(4, 78):
        screen.put(c, row, HLINE, attr(DGREY))
    screen.put(78, row, ":", attr(LGREY))
    screen.put(79, row, HLINE, attr(LGREY))
    screen.put(80, row, HLINE, attr(WHITE))
    # '-' line, '.' bullet, 'o' dot, ' ' gap; from column 23 to 53.
    middle = "--.- -. -  .   o   o   .  - .- -"
    for i, ch in enumerate(middle):
        c = 23 + i
        if ch == " ":
            screen.cells[row - 1][c - 1] = (0x20, 7)
        elif ch == "-":
            screen.put(c, row, HLINE, attr(DGREY))
        else:
            screen.put(c, row, BULLET if ch == "." else DOT, attr(LGREY))


def reader():
    s = Screen()
    # Rows 1-3: the name across the width, six pixel rows in half blocks,
    # white above and light grey below, so the middle row is white on grey.
    bitmap = word_bitmap(FONT6, "KELMARITH", 2)
    width = len(bitmap[0])
    col = 1 + (80 - width) // 2
    pixels = [[(WHITE if y < 3 else LGREY) if bitmap[y][x] else None
               for x in range(width)] for y in range(6)]
    half_blocks(s, col, 1, pixels)
    # Shaded trails running out from the lettering to the screen edges.
    for i, ch in enumerate([SHADE1, SHADE2, SHADE3]):
        s.put(col - 3 + i, 2, ch, attr(LGREY))
        s.put(col + width + 2 - i, 2, ch, attr(LGREY))
    for r in (4, 21, 24):
        reader_divider(s, r)
    # Labels and the fields the viewer fills.
    shaded(s, 7, 22, "Title :", by_word=False)
    shaded(s, 7, 23, "Author:", by_word=False)
    s.text(65, 23, "Read", attr(LGREY))
    s.text(69, 23, ":", attr(WHITE))
    s.text(74, 23, "%", attr(LGREY))
    s.text(65, 22, "Issue", attr(LGREY))
    s.text(70, 22, ":", attr(WHITE))
    s.text(72, 22, "9", attr(WHITE))
    for r in (22, 23):
        s.put(3, r, BULLET, attr(DGREY))
        s.put(78, r, BULLET, attr(DGREY))
    legend(s, 17, 25, ["KELMARITH Magazine", "Esc Quits", "Up & Down Scrolls"])
    return s


# --- closing screen ------------------------------------------------------------

def closer():
    s = Screen()
    bitmap = word_bitmap(FONT6, "KELMARITH", 2)
    width = len(bitmap[0])
    col = 2
    # One pixel a cell: letters six rows tall, white and white on light grey
    # at the top, light magenta on magenta in the middle, magenta at the
    # foot, with half-block caps above and a faint reflection below.
    ramp = [
        (FULL, attr(WHITE, LGREY)),
        (SHADE2, attr(WHITE, LGREY)),
        (FULL, attr(LMAGENTA, MAGENTA)),
        (SHADE2, attr(LMAGENTA, MAGENTA)),
        (FULL, attr(MAGENTA)),
        (SHADE3, attr(MAGENTA)),
    ]
    top = 3
    for y in range(6):
        for x in range(width):
            if bitmap[y][x]:
                ch, a = ramp[y]
                s.put(col + x, top + y, ch, a)
    for x in range(width):
        if bitmap[0][x]:
            s.put(col + x, top - 1, LOWER, attr(WHITE))
        if bitmap[5][x]:
            s.put(col + x, top + 6, SHADE1, attr(MAGENTA))
    s.text(77, 7, "lys", attr(DGREY))
    # Row 11: the name letter-spaced, columns 13-66.
    spaced = "  ".join("kelmarith") + "   \u00b7   " + "  ".join("magazine")
    assert len(spaced) == 54, len(spaced)
    s.text(13, 11, spaced, attr(WHITE))
    for c in range(1, 81):
        s.put(c, 13, HLINE, attr(DGREY))
        s.put(c, 23, HLINE, attr(DGREY))
    paragraph = ("Got something to say? KELMARITH wants all your articles, "
                 "poems, stories, ANSI art and music for the next issue. "
                 "Send a disk or an e-mail to the addresses below: we read "
                 "every submission and answer every letter.")
    justified(s, 12, 14, 56, paragraph, 4)
    s.text(18, 19, "KELMARITH Magazine", attr(WHITE))
    s.text(18, 20, "17 Quarry Road", attr(LGREY))
    s.text(18, 21, "Port Aldane 4471", attr(LGREY))
    s.text(18, 22, "Tel. 555-0142", attr(LGREY))
    s.text(47, 19, "Rather write by e-mail?", attr(LGREY))
    s.text(47, 20, "Mail the editors at", attr(LGREY))
    s.text(47, 21, "kelmarith@example.org", attr(WHITE))
    s.text(47, 22, "and we write back.", attr(LGREY))
    return s


def justified(screen, col, row, width, text, lines):
    """Fills `lines` rows of `width` columns with the words of text, spaces
    widened so each full line reaches the right margin; the name in white."""
    words = text.split()
    out = []
    current = []
    for w in words:
        if current and len(" ".join(current + [w])) > width:
            out.append(current)
            current = []
        current.append(w)
    out.append(current)
    if len(out) != lines:
        raise ValueError(f"paragraph takes {len(out)} lines, not {lines}")
    for i, line in enumerate(out):
        if i == len(out) - 1:
            gaps = [1] * (len(line) - 1)
        else:
            # Widen the gaps after punctuation first, then the others
            # evenly from both ends inwards, so no two wide gaps bunch up.
            n = len(line) - 1
            gaps = [1] * n
            spare = width - len(" ".join(line))
            order = [k for k in range(n) if line[k][-1] in ".,:;?!"]
            rest = [k for k in range(n) if k not in order]
            rest = [rest[i // 2] if i % 2 == 0 else rest[-1 - i // 2] for i in range(len(rest))]
            order += list(dict.fromkeys(rest))
            while spare:
                for k in order:
                    if spare:
                        gaps[k] += 1
                        spare -= 1
        c = col
        for k, w in enumerate(line):
            colour = WHITE if w.startswith("KELMARITH") else LGREY
            screen.text(c, row + i, w, attr(colour))
            c += len(w) + (gaps[k] if k < len(gaps) else 0)


# --- main-menu backdrop --------------------------------------------------------

def mainmenu():
    s = Screen()
    # The name stacked in three lines of nine pixel rows, light cyan through
    # cyan to light blue, each with a blue shadow one pixel down and right:
    # five rows of half blocks a line.
    ramp = [LCYAN, LCYAN, LCYAN, CYAN, CYAN, CYAN, LBLUE, LBLUE, LBLUE]
    right_edge = {}
    for n, word in enumerate(["KEL", "MAR", "ITH"]):
        bitmap = word_bitmap(FONT9, word, 1)
        width = len(bitmap[0]) + 1
        col = 1 + (34 - width) // 2
        row = 2 + n * 5
        pixels = [[None] * width for _ in range(10)]
        for y in range(9):
            for x in range(width - 1):
                if bitmap[y][x]:
                    pixels[y][x] = ramp[y]
        for y in range(1, 10):
            for x in range(1, width):
                if pixels[y][x] is None and bitmap[y - 1][x - 1]:
                    pixels[y][x] = BLUE
        half_blocks(s, col, row, pixels, solid={BLUE: SHADE3})
        for r in range(row, row + 5):
            right_edge[r] = col + width - 1
    s.text(31, 17, "lys", attr(BLUE))
    for r in (2, 4):
        for c in range(right_edge[r] + 2, 80):
            s.put(c, r, HLINE, attr(DGREY))
    c = s.text(5, 19, "KELMARITH", attr(WHITE))
    c = s.text(c + 1, 19, "Magazine", attr(LCYAN))
    s.put(c + 1, 19, DOT, attr(DGREY))
    s.text(c + 3, 19, "No.9", attr(CYAN))
    for c in range(2, 80):
        s.put(c, 21, HLINE, attr(DGREY))
        s.put(c, 23, HLINE, attr(DGREY))
    # The keys in white, what they do in cyan, then where to write.
    c = 13
    for key, does in [("Arrows", "Move"), ("Enter", "Read"), ("Esc", "Quit")]:
        c = s.text(c, 22, key, attr(WHITE)) + 1
        c = s.text(c, 22, does, attr(CYAN))
        s.put(c + 1, 22, SQUARE, attr(DGREY))
        c += 3
    s.text(c, 22, "kelmarith@example.org", attr(LCYAN))
    return s


# --- ANSI output ---------------------------------------------------------------

ANSI_COLOUR = [0, 4, 2, 6, 1, 5, 3, 7]  # DOS colour order to SGR digits


def sgr(a):
    fg, bg = a & 15, (a >> 4) & 7
    codes = ["0"]
    if fg >= 8:
        codes.append("1")
    codes.append(f"3{ANSI_COLOUR[fg & 7]}")
    if bg:
        codes.append(f"4{ANSI_COLOUR[bg]}")
    return "\x1b[" + ";".join(codes) + "m"


def encode(screen):
    out = bytearray(sgr(7).encode())
    pen = 7
    last_row = max((r for r in range(1, 26)
                    if any(screen.get(c, r) != (0x20, 7) for c in range(1, 81))),
                   default=0)
    wrapped = False
    for r in range(1, last_row + 1):
        if wrapped:
            out += f"\x1b[{r};1H".encode()
        row = [screen.get(c, r) for c in range(1, 81)]
        end = max((c for c in range(80) if row[c] != (0x20, 7)), default=-1)
        c = 0
        while c <= end:
            if row[c] == (0x20, 7):
                run = c
                while row[run] == (0x20, 7):
                    run += 1
                n = run - c
                if pen == 7 and n <= 3:
                    out += b" " * n
                else:
                    out += (f"\x1b[{n}C" if n > 1 else "\x1b[C").encode()
                c = run
                continue
            ch, a = row[c]
            if ch < 0x20 or ch == 0x7F:
                raise ValueError(f"row {r}: control byte {ch:#x} cannot be art")
            if a & 0x80:
                raise ValueError(f"row {r}: blink")
            if a != pen:
                out += sgr(a).encode()
                pen = a
            out.append(ch)
            c += 1
        wrapped = end == 79
        if r < last_row and not wrapped:
            out += b"\r\n"
    out += sgr(7).encode()
    return bytes(out)


def sauce(title, size):
    def field(s, n):
        return s.encode("cp437")[:n].ljust(n, b" ")
    rec = bytearray(b"SAUCE00")
    rec += field(title, 35)
    rec += field("lys", 20)
    rec += field("KELMARITH", 20)
    rec += b"19960301"
    rec += size.to_bytes(4, "little")
    rec += bytes([1, 1])                  # character stream, ANSi
    rec += (80).to_bytes(2, "little")     # width
    rec += (25).to_bytes(2, "little")     # lines
    rec += bytes(4)
    rec += bytes([0, 0x0A])               # no comments; 8-pixel font, legacy aspect
    rec += b"IBM VGA".ljust(22, b"\0")
    assert len(rec) == 128
    return b"\x1a" + bytes(rec)


def main(argv):
    dump = None
    if len(argv) == 3 and argv[1] == "--dump":
        dump = argv[2]
        os.makedirs(dump, exist_ok=True)
    images = {
        "reader": (reader(), "KELMARITH 9: reader"),
        "closer": (closer(), "KELMARITH 9: closing screen"),
        "mainmenu": (mainmenu(), "KELMARITH 9: main menu"),
    }
    for name, (screen, title) in images.items():
        body = encode(screen)
        with open(os.path.join(HERE, name + ".ans"), "wb") as f:
            f.write(body + sauce(title, len(body)))
        if dump:
            with open(os.path.join(dump, name + ".bin"), "wb") as f:
                f.write(bytes(b for row in screen.cells for cell in row for b in cell))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
