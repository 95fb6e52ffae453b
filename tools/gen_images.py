#!/usr/bin/env python3
"""Draws the images of the verification dialog (standard library only).

Writes into resources/images/: the product icon at 48, 96, 128 and 256
pixels (the 256 one is not bundled: it is installed as the desktop icon),
the success and failure icons at 1x (64 px) and 2x (128 px), and the
animated spinner (48 px, 12 frames). Shapes are drawn as signed distances
and sampled 4x4 per pixel, so edges are smooth at every size.

    python3 tools/gen_images.py [OUTPUT_DIR]
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4


def png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def render(size, shade):
    """shade(x, y) -> (r, g, b, a) in 0..1 at unit coordinates (0..1)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = shade(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a > 0:
                rgb = [min(255, int(round(c / acc[3] * 255))) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row.append((rgb[0], rgb[1], rgb[2], int(round(a * 255))))
        rows.append(row)
    return rows


def seg_dist(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    dx, dy = px - (ax + t * vx), py - (ay + t * vy)
    return math.hypot(dx, dy)


def over(top, bottom):
    tr, tg, tb, ta = top
    br, bg, bb, ba = bottom
    a = ta + ba * (1 - ta)
    if a == 0:
        return (0, 0, 0, 0)
    mix = lambda t, b: (t * ta + b * ba * (1 - ta)) / a
    return (mix(tr, br), mix(tg, bg), mix(tb, bb), a)


def badge(colour, mark):
    """A filled circle with a white mark (a function returning a distance)."""
    def shade(x, y):
        d = math.hypot(x - 0.5, y - 0.5)
        if d > 0.47:
            return (0, 0, 0, 0)
        # a slightly lighter top for depth
        light = 0.12 * (0.5 - y)
        base = tuple(min(1.0, c + light) for c in colour) + (1.0,)
        if mark(x, y):
            return over((1, 1, 1, 1), base)
        return base
    return shade


def check_mark(x, y):
    return min(seg_dist(x, y, 0.28, 0.52, 0.43, 0.67), seg_dist(x, y, 0.43, 0.67, 0.73, 0.35)) < 0.055


def cross_mark(x, y):
    return min(seg_dist(x, y, 0.32, 0.32, 0.68, 0.68), seg_dist(x, y, 0.68, 0.32, 0.32, 0.68)) < 0.055


def product_icon(x, y):
    """A blue shield with a white padlock."""
    cx = abs(x - 0.5)
    # shield: straight top part, pointed bottom
    inside = False
    if 0.08 <= y <= 0.55:
        inside = cx <= 0.40 - 0.05 * (0.55 - y) * 0 and (y >= 0.08 + 0.06 * (cx / 0.40) ** 2)
    elif 0.55 < y <= 0.95:
        inside = cx <= 0.40 * math.sqrt(max(0.0, 1 - ((y - 0.55) / 0.40) ** 2))
    if not inside:
        return (0, 0, 0, 0)
    base = (0.13 + 0.10 * (0.5 - y), 0.36 + 0.10 * (0.5 - y), 0.72, 1.0)
    # padlock body and shackle
    body = 0.32 <= x <= 0.68 and 0.45 <= y <= 0.72
    ring = abs(math.hypot(x - 0.5, y - 0.45) - 0.11) < 0.035 and y <= 0.45
    keyhole = math.hypot(x - 0.5, y - 0.56) < 0.04 or (abs(x - 0.5) < 0.015 and 0.56 <= y <= 0.66)
    if (body and not keyhole) or ring:
        return over((1, 1, 1, 1), base)
    return base


def gif(path, size, frames, palette, delay_cs):
    """frames: lists of rows of palette indices; index 0 is transparent."""
    def lzw(indices, min_code):
        clear = 1 << min_code
        end = clear + 1
        out, bits, nbits = bytearray(), 0, 0
        width = min_code + 1

        def emit(code):
            nonlocal bits, nbits
            bits |= code << nbits
            nbits += width
            while nbits >= 8:
                out.append(bits & 0xFF)
                bits >>= 8
                nbits -= 8

        table = {bytes([i]): i for i in range(clear)}
        nxt = end + 1
        emit(clear)
        w = b""
        for i in indices:
            wc = w + bytes([i])
            if wc in table:
                w = wc
                continue
            emit(table[w])
            if nxt < 4096:
                table[wc] = nxt
                nxt += 1
                if nxt > (1 << width) and width < 12:
                    width += 1
            else:
                emit(clear)
                table = {bytes([k]): k for k in range(clear)}
                nxt = end + 1
                width = min_code + 1
            w = bytes([i])
        if w:
            emit(table[w])
        emit(end)
        if nbits:
            out.append(bits & 0xFF)
        return bytes(out)

    depth = max(2, (len(palette) - 1).bit_length())
    entries = 1 << depth
    pal = bytearray()
    for i in range(entries):
        pal += bytes(palette[i] if i < len(palette) else (0, 0, 0))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", size, size, 0x80 | ((depth - 1) << 4) | (depth - 1), 0, 0)
    data += pal
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for frame in frames:
        data += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)  # restore bg, transparent 0
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        flat = [i for row in frame for i in row]
        block = lzw(flat, depth)
        data.append(depth)
        for k in range(0, len(block), 255):
            piece = block[k:k + 255]
            data.append(len(piece))
            data += piece
        data.append(0)
    data += b";"
    with open(path, "wb") as f:
        f.write(data)


def spinner_frames(size, count):
    """Twelve dots on a ring; the bright one moves and leaves a fading tail."""
    levels = 8
    colour = (0.16, 0.42, 0.78)
    palette = [(255, 255, 255)]
    for k in range(1, levels + 1):
        t = k / levels
        palette.append(tuple(int(round(255 * (1 - t) + 255 * c * t)) for c in colour))
    frames = []
    for f in range(count):
        rows = []
        for py in range(size):
            row = []
            for px in range(size):
                x, y = (px + 0.5) / size, (py + 0.5) / size
                best = 0
                for dot in range(count):
                    ang = 2 * math.pi * dot / count - math.pi / 2
                    dx, dy = 0.5 + 0.36 * math.cos(ang), 0.5 + 0.36 * math.sin(ang)
                    if math.hypot(x - dx, y - dy) < 0.075:
                        age = (f - dot) % count
                        best = max(best, max(1, levels - age))
                row.append(best)
            rows.append(row)
        frames.append(rows)
    return frames, palette


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "images")
    os.makedirs(out, exist_ok=True)
    for size in (48, 96, 128, 256):
        png(os.path.join(out, "mfa_icon_%dx%d.png" % (size, size)), size, size, render(size, product_icon))
    green = (0.20, 0.65, 0.32)
    red = (0.83, 0.20, 0.20)
    for suffix, size in (("", 64), ("-2x", 128)):
        png(os.path.join(out, "mfa-success-icon%s.png" % suffix), size, size, render(size, badge(green, check_mark)))
        png(os.path.join(out, "mfa-fail-icon%s.png" % suffix), size, size, render(size, badge(red, cross_mark)))
    frames, palette = spinner_frames(48, 12)
    gif(os.path.join(out, "spinner.gif"), 48, frames, palette, 8)


if __name__ == "__main__":
    main()
