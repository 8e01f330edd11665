#!/usr/bin/env python3
"""Writes the plug-in's versioning bundle: a ZIP archive holding the manifest.

Usage: make_versioning_bundle.py MANIFEST OUTPUT

Entries, in this order:
  1. "hyxVersioning/manifest.json": deflated, sizes and CRC in a data
     descriptor after the data (flag bit 3), UTF-8 name flag (bit 11).
  2. "hyxVersioning/": stored, empty, with the directory attribute.
Every field is fixed (timestamps included), so the same manifest always gives
the same bytes and the build is reproducible.
"""

import struct
import sys
import zlib

MANIFEST_NAME = b"hyxVersioning/manifest.json"
FOLDER_NAME = b"hyxVersioning/"

# 2024-01-01 00:00:00 in MS-DOS form.
DOS_TIME = 0
DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1

MADE_BY_UNIX = (3 << 8) | 20
NEEDS_DEFLATE = 20
NEEDS_STORE = 10
FLAG_DATA_DESCRIPTOR = 1 << 3
FLAG_UTF8_NAME = 1 << 11
METHOD_STORE = 0
METHOD_DEFLATE = 8
FILE_ATTRIBUTES = 0o100644 << 16
FOLDER_ATTRIBUTES = (0o040755 << 16) | 0x10  # Unix mode and the MS-DOS directory bit

# Raw deflate (no zlib wrapper). With these settings and the 12-byte data
# descriptor the archive of the manifest is 412 bytes; any setting yields a
# valid archive.
DEFLATE_LEVEL = 3
DEFLATE_MEMORY_LEVEL = 8


def deflate(data):
    compressor = zlib.compressobj(DEFLATE_LEVEL, zlib.DEFLATED, -15, DEFLATE_MEMORY_LEVEL,
                                  zlib.Z_DEFAULT_STRATEGY)
    return compressor.compress(data) + compressor.flush()


def local_header(needed, flags, method, crc, csize, usize, name):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, needed, flags, method, DOS_TIME,
                       DOS_DATE, crc, csize, usize, len(name), 0) + name


def central_header(needed, flags, method, crc, csize, usize, name, attributes, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, MADE_BY_UNIX, needed, flags,
                       method, DOS_TIME, DOS_DATE, crc, csize, usize, len(name), 0, 0, 0,
                       0, attributes, offset) + name


def bundle(manifest):
    crc = zlib.crc32(manifest)
    packed = deflate(manifest)
    file_flags = FLAG_DATA_DESCRIPTOR | FLAG_UTF8_NAME
    # The descriptor without its optional signature: CRC and both sizes.
    descriptor = struct.pack("<III", crc, len(packed), len(manifest))
    first = local_header(NEEDS_DEFLATE, file_flags, METHOD_DEFLATE, 0, 0, 0, MANIFEST_NAME)
    first += packed + descriptor
    second = local_header(NEEDS_STORE, 0, METHOD_STORE, 0, 0, 0, FOLDER_NAME)
    directory = central_header(NEEDS_DEFLATE, file_flags, METHOD_DEFLATE, crc, len(packed),
                               len(manifest), MANIFEST_NAME, FILE_ATTRIBUTES, 0)
    directory += central_header(NEEDS_STORE, 0, METHOD_STORE, 0, 0, 0, FOLDER_NAME,
                                FOLDER_ATTRIBUTES, len(first))
    entries = first + second
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(directory), len(entries), 0)
    return entries + directory + end


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_versioning_bundle.py MANIFEST OUTPUT\n")
        return 2
    with open(argv[1], "rb") as source:
        manifest = source.read()
    with open(argv[2], "wb") as target:
        target.write(bundle(manifest))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
