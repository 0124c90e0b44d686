#!/usr/bin/env bash
# Writes docs/rack.png, the README's picture of the rack, from a built tree: the standalone display test's screenshot
# of its rack (the "INTRODUCTION" patch on a machine without a sound card), above the status line, at half size.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"

shots="$(mktemp -d)"
trap 'rm -rf "$shots"' EXIT
QUORVANE_TEST_OUTPUT="$shots" xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$build/tests/standalone/standalone_app_tests" \
    --gtest_filter=StandaloneApp.FirstStartShowsTheTilesAndALaterStartTheRack > "$shots/test.txt" \
    || { cat "$shots/test.txt"; exit 1; }

# Halved by averaging each 2 x 2 block; the status line (the bottom 60 rows) names the missing sound card.
python3 - "$shots/standalone-rack.png" "$root/docs/rack.png" 60 <<'PYTHON'
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows

def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    # Each row filtered as its difference from the row above.
    raw = b"".join(b"\x02" + bytes((a - b) & 255 for a, b in zip(row, prev))
                   for row, prev in zip(rows, [bytes(len(rows[0]))] + rows[:-1]))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

source, target, status_rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
width, height, channels, rows = read_png(source)
height -= status_rows
half = []
for y in range(0, height - 1, 2):
    top, bottom, line = rows[y], rows[y + 1], bytearray()
    for x in range(0, width - 1, 2):
        for k in range(3):
            i, j = x * channels + k, (x + 1) * channels + k
            line.append((top[i] + top[j] + bottom[i] + bottom[j] + 2) // 4)
    half.append(bytes(line))
write_png(target, width // 2, len(half), half)
PYTHON
echo "Written: $root/docs/rack.png"
