#!/usr/bin/python3
"""A FUSE file system for tests that serves one image file as MOUNT/image.

Reads that touch a failing byte range end with EIO; writes into a flipping
byte range are stored with every bit flipped, so that they read back other
bytes than were written. Runs in the foreground until unmounted.

    eio_fuse.py BACKING MOUNT [--fail START:END]... [--flip START:END]...

END is exclusive; offsets are bytes of the image.
"""
import errno
import os
import stat
import sys

import fusepy


def overlaps(ranges, offset, size):
    return any(offset < end and start < offset + size for start, end in ranges)


class Image(fusepy.Operations):
    def __init__(self, backing, failing, flipping):
        self.fd = os.open(backing, os.O_RDWR)
        self.failing = failing
        self.flipping = flipping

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
    image = Image(backing, ranges_of(rest, "--fail"), ranges_of(rest, "--flip"))
    fusepy.FUSE(image, mount, foreground=True, nothreads=True)


if __name__ == "__main__":
    main()
