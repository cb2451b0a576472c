#!/usr/bin/env python3
"""Draws the pictures of the HTML folder (valve icons, spacer, help pictures) and writes them as GIF89a.

Standard library only. Run it from anywhere: it writes below html/ of the source tree.
    python3 tools/pictures/make_pictures.py
"""
import os
import struct

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HTML = os.path.join(ROOT, "html")


class Canvas:
    """A paletted picture: pixels are indexes into a palette of (r, g, b) colours."""

    def __init__(self, width, height, palette, background=0, transparent=None):
        self.w, self.h = width, height
        self.palette = list(palette)
        self.transparent = transparent
        self.px = [background] * (width * height)

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def disc(self, cx, cy, r, c):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r + r:
                    self.set(x, y, c)

    def text(self, x, y, s, c, scale=1):
        for ch in s.upper():
            rows = FONT.get(ch, FONT[" "])
            for ry, bits in enumerate(rows):
                for rx in range(5):
                    if bits & (0x10 >> rx):
                        self.rect(x + rx * scale, y + ry * scale, x + rx * scale + scale - 1,
                                  y + ry * scale + scale - 1, c)
            x += 6 * scale

    def gif(self):
        bits = 1
        while (1 << bits) < len(self.palette):
            bits += 1
        size = 1 << bits
        pal = self.palette + [(0, 0, 0)] * (size - len(self.palette))
        out = bytearray(b"GIF89a")
        out += struct.pack("<HHBBB", self.w, self.h, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
        for r, g, b in pal:
            out += bytes((r, g, b))
        if self.transparent is not None:
            out += bytes((0x21, 0xF9, 4, 1, 0, 0, self.transparent, 0))
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, self.w, self.h, 0)
        min_code = max(2, bits)
        data = lzw(self.px, min_code)
        out.append(min_code)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out += b"\x00\x3b"
        return bytes(out)


def lzw(pixels, min_code):
    """GIF's variable-length LZW, codes packed least significant bit first."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    out, acc, nacc = bytearray(), 0, 0
    code_size = min_code + 1

    def emit(code):
        nonlocal acc, nacc
        acc |= code << nacc
        nacc += code_size
        while nacc >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nacc -= 8

    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear)
    prefix = (pixels[0],)
    for p in pixels[1:]:
        grown = prefix + (p,)
        if grown in table:
            prefix = grown
            continue
        emit(table[prefix])
        if next_code < 4096:
            table[grown] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            code_size = min_code + 1
        prefix = (p,)
    emit(table[prefix])
    emit(end)
    if nacc:
        out.append(acc & 0xFF)
    return bytes(out)


# A 5x7 capital font, enough for the labels of the help pictures.
FONT = {
    " ": [0, 0, 0, 0, 0, 0, 0],
    "A": [14, 17, 17, 31, 17, 17, 17], "B": [30, 17, 17, 30, 17, 17, 30], "C": [14, 17, 16, 16, 16, 17, 14],
    "D": [30, 17, 17, 17, 17, 17, 30], "E": [31, 16, 16, 30, 16, 16, 31], "F": [31, 16, 16, 30, 16, 16, 16],
    "G": [14, 17, 16, 23, 17, 17, 15], "H": [17, 17, 17, 31, 17, 17, 17], "I": [14, 4, 4, 4, 4, 4, 14],
    "K": [17, 18, 20, 24, 20, 18, 17], "L": [16, 16, 16, 16, 16, 16, 31], "M": [17, 27, 21, 21, 17, 17, 17],
    "N": [17, 25, 21, 19, 17, 17, 17], "O": [14, 17, 17, 17, 17, 17, 14], "P": [30, 17, 17, 30, 16, 16, 16],
    "R": [30, 17, 17, 30, 20, 18, 17], "S": [15, 16, 16, 14, 1, 1, 30], "T": [31, 4, 4, 4, 4, 4, 4],
    "U": [17, 17, 17, 17, 17, 17, 14], "V": [17, 17, 17, 17, 17, 10, 4], "W": [17, 17, 17, 21, 21, 21, 10],
    "X": [17, 17, 10, 4, 10, 17, 17], "Y": [17, 17, 10, 4, 4, 4, 4], "Z": [31, 1, 2, 4, 8, 16, 31],
    "0": [14, 17, 19, 21, 25, 17, 14], "1": [4, 12, 4, 4, 4, 4, 14], "2": [14, 17, 1, 2, 4, 8, 31],
    "3": [30, 1, 1, 14, 1, 1, 30], "4": [2, 6, 10, 18, 31, 2, 2], "5": [31, 16, 30, 1, 1, 17, 14],
    "6": [6, 8, 16, 30, 17, 17, 14], "7": [31, 1, 2, 4, 8, 8, 8], "8": [14, 17, 17, 14, 17, 17, 14],
    "9": [14, 17, 17, 15, 1, 2, 12], ".": [0, 0, 0, 0, 0, 12, 12], "-": [0, 0, 0, 14, 0, 0, 0],
    "/": [1, 1, 2, 4, 8, 16, 16], ":": [0, 12, 12, 0, 12, 12, 0],
}

# Palette of the valve icons: transparent white, outline, head, water, off grey, failure red.
ICON_PALETTE = [(255, 255, 255), (40, 40, 40), (120, 120, 120), (30, 120, 230), (190, 190, 190), (210, 30, 30),
                (0, 150, 60), (255, 255, 255)]


def sprinkler(state):
    c = Canvas(16, 16, ICON_PALETTE, background=0, transparent=0)
    # The pipe and the sprinkler head, the same in every state.
    c.rect(7, 10, 8, 15, 1)
    c.rect(5, 8, 10, 9, 1)
    c.rect(6, 6, 9, 7, 2 if state != "OFF" else 4)
    if state == "ON":
        # Water thrown up and out in two fans of drops.
        for x, y in [(3, 4), (1, 6), (5, 2), (12, 4), (14, 6), (10, 2), (7, 1), (8, 0), (2, 9), (13, 9)]:
            c.set(x, y, 3)
        c.line(4, 5, 6, 5, 3)
        c.line(9, 5, 11, 5, 3)
        c.rect(13, 13, 15, 15, 6)
    elif state == "FAIL":
        c.line(2, 1, 6, 5, 5)
        c.line(6, 1, 2, 5, 5)
        c.line(3, 1, 7, 5, 5)
        c.line(7, 1, 3, 5, 5)
        c.rect(13, 13, 15, 15, 5)
    return c


HEADER_PALETTE = [(49, 99, 156), (255, 255, 255), (150, 200, 245)]


def drop(c, cx, top, r):
    """A drop of water: a disc of radius r whose point rises to top, with a white gleam."""
    cy = top + 2 * r - 1
    c.disc(cx, cy, r, 2)
    for y in range(top, cy - 1):
        half = (y - top) * r // (cy - 1 - top)
        c.rect(cx - half, y, cx + half, y, 2)
    c.rect(cx - r // 2 - 1, cy - 1, cx - r // 2, cy + 1, 1)


def logo():
    """The logo of the page header, 133 by 25: a drop of water and the name, white on the header blue."""
    c = Canvas(133, 25, HEADER_PALETTE)
    drop(c, 10, 3, 6)
    c.text(22, 6, "ZONVELNET", 1, 2)
    return c


def icon():
    """The pages' icon in the browser's tab, 32 by 32: a drop of water on the header blue."""
    c = Canvas(32, 32, HEADER_PALETTE)
    drop(c, 16, 4, 9)
    return c


def spacer():
    return Canvas(3, 16, [(255, 255, 255), (0, 0, 0)], background=0, transparent=0)


def overview():
    pal = [(255, 255, 255), (0, 0, 0), (49, 99, 156), (220, 232, 245), (90, 150, 60), (230, 240, 220),
           (120, 120, 120), (30, 120, 230)]
    c = Canvas(560, 170, pal)
    # xAP programs on the network.
    c.text(20, 8, "XAP NETWORK", 2, 2)
    for i, name in enumerate(["HUB", "SCRIPTS", "CONTROL"]):
        y = 34 + i * 42
        c.rect(20, y, 120, y + 30, 3)
        c.frame(20, y, 120, y + 30, 2)
        c.text(30, y + 12, name, 1)
        c.line(121, y + 15, 160, y + 15, 2)
    c.line(160, 49, 160, 133, 2)
    c.line(160, 90, 200, 90, 2)
    c.text(130, 145, "UDP", 6)
    # The gateway.
    c.rect(200, 50, 330, 130, 5)
    c.frame(200, 50, 330, 130, 4)
    c.text(212, 62, "GATEWAY", 1, 2)
    c.text(212, 90, "WEB :8016", 1)
    c.text(212, 104, "XAP BSC", 1)
    c.line(331, 90, 380, 90, 4)
    c.text(336, 98, "4800", 6)
    # The serial line with its modules and their 8 valves each.
    c.line(380, 30, 380, 150, 1)
    for i, name in enumerate(["MODULE 1", "MODULE 2", "MODULE 3"]):
        y = 22 + i * 46
        c.line(380, y + 16, 400, y + 16, 1)
        c.rect(400, y, 540, y + 32, 3)
        c.frame(400, y, 540, y + 32, 2)
        c.text(408, y + 5, name, 1)
        for v in range(8):
            c.disc(412 + v * 16, y + 23, 4, 7 if (v + i) % 3 == 0 else 6)
    return c


def status_example():
    pal = [(255, 255, 255), (0, 0, 0), (49, 99, 156), (192, 192, 192), (148, 148, 148), (30, 120, 230),
           (210, 30, 30), (120, 120, 120)]
    c = Canvas(420, 130, pal)
    c.rect(0, 0, 419, 20, 2)
    c.text(8, 7, "ID  UNIT VALVE  LOCATION      STATUS", 0)
    rows = [("09", "2", "1", "FRONT LAWN", "ON"), ("0A", "2", "2", "GARDEN", "OFF"),
            ("0B", "2", "3", "HEDGE", "FAIL"), ("0C", "2", "4", "", "OFF")]
    for i, (dc, unit, valve, loc, state) in enumerate(rows):
        y = 21 + i * 26
        c.rect(0, y, 419, y + 25, 3 if i % 2 == 0 else 4)
        c.text(8, y + 9, dc, 1)
        c.text(50, y + 9, unit, 1)
        c.text(86, y + 9, valve, 1)
        c.text(140, y + 9, loc or "UNKNOWN", 1)
        icon = sprinkler(state)
        colour = {0: None, 1: 1, 2: 7, 3: 5, 4: 3, 5: 6, 6: 5, 7: 0}
        for yy in range(16):
            for xx in range(16):
                p = icon.px[yy * 16 + xx]
                if colour[p] is not None:
                    c.set(300 + xx, y + 5 + yy, colour[p])
        c.text(324, y + 9, state, 1)
    return c


def write(path, canvas):
    full = os.path.join(HTML, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(canvas.gif())


def main():
    for state in ("ON", "OFF", "FAIL"):
        write("xaptvxZonvelNet/images/Sprinkler%s.gif" % state, sprinkler(state))
    write("xaptvxZonvelNet/images/sensors/blank3.gif", spacer())
    write("xaptvxZonvelNet/images/logo.gif", logo())
    write("xaptvxZonvelNet/images/icon.gif", icon())
    files = "Help/xaptvxZonvelNet/xaptvxZonvelNet_files/"
    write(files + "overview.gif", overview())
    write(files + "status.gif", status_example())
    for state in ("ON", "OFF", "FAIL"):
        write(files + "Sprinkler%s.gif" % state, sprinkler(state))


if __name__ == "__main__":
    main()
