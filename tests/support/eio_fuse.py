#!/usr/bin/python3
"""A FUSE file system for tests that serves one image file as MOUNT/image.

Reads that touch a failing byte range end with EIO; writes into a flipping
byte range are stored with every bit flipped, so that they read back other
bytes than were written. Runs in the foreground until unmounted.

    eio_fuse.py BACKING MOUNT [--fail START:END]... [--flip START:END]...
                [--slow FOLDER]

END is exclusive; offsets are bytes of the image. With --slow every read is
slow: unless FOLDER/open exists, the read creates FOLDER/reading, waits up
to a second for FOLDER/open, removes FOLDER/reading and only then answers.
A test sees a read under way, and lets it go, through those two files. The
kernel's cache is bypassed then, so that every read of the program reaches
this file system.
"""
import errno
import os
import stat
import sys
import time

import fusepy


def overlaps(ranges, offset, size):
    return any(offset < end and start < offset + size for start, end in ranges)


class Image(fusepy.Operations):
    def __init__(self, backing, failing, flipping, slow):
        self.fd = os.open(backing, os.O_RDWR)
        self.failing = failing
        self.flipping = flipping
        self.slow = slow

    def wait_for_leave(self):
        gate = os.path.join(self.slow, "open")
        if os.path.exists(gate):
            return
        marker = os.path.join(self.slow, "reading")
        with open(marker, "w"):
            pass
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline and not os.path.exists(gate):
            time.sleep(0.005)
        os.unlink(marker)

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path == "/image":
            size = os.fstat(self.fd).st_size
            return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": size}
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "image"]

    def open(self, path, flags):
        if path != "/image":
            raise fusepy.FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        if self.slow:
            self.wait_for_leave()
        if overlaps(self.failing, offset, size):
            raise fusepy.FuseOSError(errno.EIO)
        return os.pread(self.fd, size, offset)

    def write(self, path, data, offset, fh):
        stored = bytearray(data)
        for start, end in self.flipping:
            for at in range(max(start, offset), min(end, offset + len(data))):
                stored[at - offset] ^= 0xFF
        return os.pwrite(self.fd, bytes(stored), offset)

    def truncate(self, path, length, fh=None):
        raise fusepy.FuseOSError(errno.EPERM)

    def fsync(self, path, datasync, fh):
        os.fsync(self.fd)
        return 0

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return 0


def ranges_of(args, option):
    found = []
    for i, arg in enumerate(args):
        if arg == option:
            start, end = args[i + 1].split(":")
            found.append((int(start), int(end)))
    return found


def main():
    backing, mount = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    slow = rest[rest.index("--slow") + 1] if "--slow" in rest else None
    image = Image(backing, ranges_of(rest, "--fail"), ranges_of(rest, "--flip"), slow)
    if slow:
        fusepy.FUSE(image, mount, foreground=True, nothreads=True, direct_io=True)
    else:
        fusepy.FUSE(image, mount, foreground=True, nothreads=True)


if __name__ == "__main__":
    main()
