#!/usr/bin/env python3
"""The by-hand floor's unpack: Python's zipfile extracts the archive straight from its
downloaded parts (read in order as one file, never joined), with the entries split over a
few worker processes.

  extract_parts.py OUT_DIR WORKERS PART...
"""

import io
import multiprocessing
import os
import sys
import zipfile


class Parts(io.RawIOBase):
    """The parts, read as one seekable file."""

    def __init__(self, paths):
        self.files = [open(p, "rb") for p in paths]
        self.sizes = [os.path.getsize(p) for p in paths]
        self.total = sum(self.sizes)
        self.position = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self.position, io.SEEK_END: self.total}[whence]
        self.position = base + offset
        return self.position

    def tell(self):
        return self.position

    def readinto(self, buffer):
        start, index = self.position, 0
        while index < len(self.sizes) and start >= self.sizes[index]:
            start -= self.sizes[index]
            index += 1
        if index == len(self.sizes):
            return 0
        f = self.files[index]
        f.seek(start)
        n = f.readinto(memoryview(buffer)[:self.sizes[index] - start])
        self.position += n
        return n


def extract(args):
    out, paths, worker, workers = args
    with zipfile.ZipFile(io.BufferedReader(Parts(paths), 1 << 20)) as archive:
        for index, info in enumerate(archive.infolist()):
            if index % workers == worker:
                archive.extract(info, out)


def main():
    out, workers, paths = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    # The folders first: zipfile makes a member's folders itself, and two workers making the
    # same one at once make one of them fail.
    with zipfile.ZipFile(io.BufferedReader(Parts(paths), 1 << 20)) as archive:
        for info in archive.infolist():
            folder = os.path.dirname(info.filename.rstrip("/")) if not info.is_dir() else info.filename
            if folder:
                os.makedirs(os.path.join(out, folder), exist_ok=True)
    with multiprocessing.Pool(workers) as pool:
        pool.map(extract, [(out, paths, w, workers) for w in range(workers)])


if __name__ == "__main__":
    main()
