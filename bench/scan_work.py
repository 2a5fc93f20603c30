#!/usr/bin/env python3
"""Prints, for each JPEG named, the work the decoder's limit counts: its scans times the 8 x 8
blocks of its frame (of every component, as libjpeg sizes them), against the default limit
TDecodeOptions::maxScanBlocks.

  scan_work.py FILE.jpg..."""
import struct
import sys

LIMIT = 1 << 27


def frame_and_scans(data):
    if data[:2] != b"\xff\xd8":
        raise ValueError("no SOI")
    i, frame, scans = 2, None, 0
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            raise ValueError("no marker at %d" % i)
        marker = data[i + 1]
        if marker == 0xFF:
            i += 1
            continue
        if marker == 0xD9:
            break
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        payload = data[i + 4:i + 2 + length]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC) and frame is None:
            h, w, n = struct.unpack(">HHB", payload[1:6])
            sampling = [(payload[6 + 3 * c + 1] >> 4, payload[6 + 3 * c + 1] & 15) for c in range(n)]
            frame = (w, h, sampling, marker)
        i += 2 + length
        if marker == 0xDA:
            scans += 1
            # The entropy-coded data runs to the next marker that is not a stuffed byte or RSTn.
            while i + 1 < len(data) and not (data[i] == 0xFF and data[i + 1] not in
                                             (0x00, *range(0xD0, 0xD8))):
                i += 1
    return frame, scans


def blocks_of(w, h, sampling):
    hmax = max(s[0] for s in sampling)
    vmax = max(s[1] for s in sampling)
    return sum(-(-w * hs // (8 * hmax)) * -(-h * vs // (8 * vmax)) for hs, vs in sampling)


def main():
    print("%-48s %11s %9s %10s %5s %13s %7s" %
          ("file", "frame", "sampling", "blocks", "scans", "scans*blocks", "limit%"))
    for name in sys.argv[1:]:
        with open(name, "rb") as f:
            data = f.read()
        (w, h, sampling, sof), scans = frame_and_scans(data)
        blocks = blocks_of(w, h, sampling)
        text = ",".join("%dx%d" % s for s in sampling)
        print("%-48s %11s %9s %10d %5d %13d %7.2f" %
              (name[-48:], "%dx%d" % (w, h), text, blocks, scans, scans * blocks,
               100.0 * scans * blocks / LIMIT))


if __name__ == "__main__":
    main()
