#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The setup page of `kovra --virtual serve` as a browser renders it: headless
Chromium takes a screenshot, which must show more than a blank page. Exits 77
(skipped) when Chromium is not installed.

    setup_page_test.py KOVRA_BINARY [SCREENSHOT.png]
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test  # noqa: E402


def png_pixels(path):
    """The rows of an 8-bit RGB or RGBA PNG, as lists of pixel tuples."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "unexpected PNG format"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return rows


def main():
    http_test.KOVRA = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="kovra-setup-page-")
    shot = sys.argv[2] if len(sys.argv) > 2 else os.path.join(folder, "setup.png")
    chromium = http_test.chromium(folder, "--window-size=900,900", "--screenshot=" + shot)
    if chromium is None:
        print("SKIP: chromium is not installed")
        return 77
    server = http_test.Server("--longitude", "11.25", "--guide-rate", "0.5x")
    try:
        conn = server.connection()
        for body in ["Connected=True", "Action=LED&Parameters=red", "Action=LED&Parameters=on",
                     "Direction=2&Duration=20000"]:
            member = body.split("=")[0].lower()
            member = {"direction": "pulseguide"}.get(member, member)
            conn.request("PUT", http_test.API + member, body=body,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            conn.getresponse().read()
        conn.close()
        command = chromium + ["http://127.0.0.1:%d/setup" % server.port]
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
        if result.returncode != 0 or not os.path.exists(shot):
            print("FAIL: chromium did not take the screenshot:", result.stderr[-2000:])
            return 1
    finally:
        server.stop()
    rows = png_pixels(shot)
    background = rows[0][0]
    colours = {pixel for row in rows for pixel in row}
    inked = sum(1 for row in rows for pixel in row if pixel != background)
    total = len(rows) * len(rows[0])
    # Text, tables and the highlighted asserted line: many colours, a real share of the page.
    print("screenshot %s: %dx%d, %d colours, %.1f%% not background"
          % (shot, len(rows[0]), len(rows), len(colours), 100.0 * inked / total))
    if len(colours) < 16 or inked < total // 50:
        print("FAIL: the screenshot is blank, or nearly")
        return 1
    amber = sum(1 for row in rows for pixel in row if pixel == (0xF6, 0xC4, 0x53))
    if amber < 100:
        print("FAIL: the asserted line's highlight is not on the page")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
