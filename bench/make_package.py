#!/usr/bin/env python3
"""Writes the benchmark's game package: a zip of exactly SIZE bytes holding FILES files
(index.html and FILES - 1 others), the same bytes on every run and machine.

  make_package.py OUT.zip [--size 536870912] [--files 2001]

Three files in four hold random bytes (pictures, sounds: stored, as zip does for what does
not shrink); every fourth holds text-like bytes of a 16-letter alphabet (scripts, data:
deflated to about half). Sizes spread from a few KiB to a few MiB; the last stored file is
sized so that the archive comes to SIZE bytes exactly.
"""

import argparse
import hashlib
import os
import struct
import zipfile

ALPHABET = bytes.maketrans(bytes(range(256)), (b"abcdefghijklmnop\n;(){}=+" * 11)[:256])


def stream(seed, size):
    """`size` deterministic random bytes for file `seed`."""
    return hashlib.shake_256(b"quillmarrow-bench-%d" % seed).digest(size)


def text_like(seed, size):
    return stream(seed, size).translate(ALPHABET)


def sizes(count, budget):
    """`count` sizes from a few KiB to a few MiB in a fixed pattern, scaled to `budget`."""
    weights = [1, 3, 8, 2, 20, 5, 1, 60, 4, 12]
    raw = [weights[i % len(weights)] * (1 + (i * 7919) % 13) for i in range(count)]
    scale = budget / sum(raw)
    return [max(1024, int(w * scale)) for w in raw]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", type=int, default=512 * 1024 * 1024)
    parser.add_argument("--files", type=int, default=2001)
    args = parser.parse_args()

    others = args.files - 1
    # The stored files take most of the budget; text-like ones shrink to about 55 %.
    planned = sizes(others, int(args.size * 0.9))
    temporary = args.out + ".yeni"
    with zipfile.ZipFile(temporary, "w", allowZip64=False) as archive:
        def add(name, data, compress):
            info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)

        add("index.html", b"<!doctype html><title>Quillmarrow</title><p>bench</p>\n", False)
        names = ["varlik/%02d/dosya-%04d.%s" % (i % 37, i, "js" if i % 4 == 3 else "bin")
                 for i in range(others)]
        for i in range(others - 1):
            if i % 4 == 3:
                add(names[i], text_like(i, planned[i]), True)
            else:
                add(names[i], stream(i, planned[i]), False)
        # The last one, stored, fills the archive to the exact size: its local header (30
        # bytes and the name), its bytes, and the central directory (46 bytes and the name per
        # entry, then the 22-byte end record) must land on args.size.
        last = names[-1].encode()
        central = sum(46 + len(info.filename.encode()) for info in archive.infolist())
        central += 46 + len(last) + 22
        position = archive.fp.tell()
        rest = args.size - position - (30 + len(last)) - central
        if rest < 0:
            raise SystemExit("the planned files already exceed %d bytes" % args.size)
        add(names[-1], stream(others - 1, rest), False)
    if os.path.getsize(temporary) != args.size:
        raise SystemExit("archive came to %d bytes, not %d" % (os.path.getsize(temporary),
                                                                args.size))
    os.replace(temporary, args.out)


if __name__ == "__main__":
    main()
