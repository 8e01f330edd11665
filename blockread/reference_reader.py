#!/usr/bin/env python3
"""An independent model of the block-read plug-in, for differential tests.

Usage: reference_reader.py SCRIPT

Reads a script of statements "NAME = blockread(ARG, ...)" (texts in double
quotes without escapes, numbers in decimal, inf or nan), performs each command
with Python's own file reading and struct unpacking, and prints what the host
prints for each one: "NAME = CLASS 1xN: V ..." or "NAME = (no result)".
Commands with unusable inputs do nothing, as the plug-in does.
"""

import math
import struct
import sys

TYPES = [("uint8", 1, "uint8", "B"), ("uint16", 2, "uint16", "H"),
         ("uint32", 4, "uint32", "I"), ("uint64", 8, "uint64", "Q"),
         ("int32", 4, "int32", "i"), ("int64", 8, "int64", "q")]
FALLBACK = ("uint8", 1, "uint8", "B")
MAX_STORAGE_BYTES = 1 << 40
TWO_TO_63 = 2.0 ** 63


class Model:
    def __init__(self):
        self.file = None
        self.pos = 0

    def close(self):
        if self.file is not None:
            self.file.close()
        self.file = None

    def open(self, path):
        self.close()
        try:
            self.file = open(path, "rb")
        except OSError:
            self.file = None
        self.pos = 0

    def tell(self):
        return "uint64 1x1: %d" % self.pos

    def read(self, type_name, count):
        name, size, class_name, code = next(
            (t for t in TYPES if t[0] == type_name), FALLBACK)
        if count * size > MAX_STORAGE_BYTES:
            return None
        self.file.seek(self.pos)
        data = self.file.read(count * size)
        self.pos += len(data)
        data += bytes(count * size - len(data))
        values = struct.unpack("<%d%s" % (count, code), data)
        return " ".join(["%s 1x%d:" % (class_name, count)] + [str(v) for v in values])


def integer(args, index):
    """The argument as a truncated 64-bit integer, or None when unusable."""
    if index >= len(args) or isinstance(args[index], str):
        return None
    value = args[index]
    if not math.isfinite(value):
        return None
    value = math.trunc(value)
    if value < -TWO_TO_63 or value >= TWO_TO_63:
        return None
    return value


def text(args, index):
    if index >= len(args) or not isinstance(args[index], str):
        return None
    return args[index]


def run(model, args):
    """Performs one call; returns the printed result or None."""
    command = text(args, 0)
    if command == "open":
        path = text(args, 1)
        if path is not None:
            model.open(path)
    elif command == "close":
        model.close()
    elif model.file is None:
        return None
    elif command in ("seek", "seek_start"):
        offset = integer(args, 1)
        if offset is not None:
            target = model.pos + offset if command == "seek" else offset
            if target >= 0:
                model.pos = target
    elif command == "tell":
        return model.tell()
    elif command == "read":
        type_name = text(args, 1)
        count = integer(args, 2)
        if type_name is not None and count is not None and count >= 0:
            return model.read(type_name, count)
    return None


def parse_arguments(inside):
    args = []
    for token in split_arguments(inside):
        token = token.strip()
        if token.startswith('"'):
            args.append(token[1:-1])
        else:
            args.append(float(token))
    return args


def split_arguments(inside):
    tokens, current, quoted = [], "", False
    for char in inside:
        if char == '"':
            quoted = not quoted
        if char == "," and not quoted:
            tokens.append(current)
            current = ""
        else:
            current += char
    if current.strip():
        tokens.append(current)
    return tokens


def main(argv):
    model = Model()
    with open(argv[1]) as script:
        for line in script:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, call = [part.strip() for part in line.split("=", 1)]
            inside = call[call.index("(") + 1:call.rindex(")")]
            result = run(model, parse_arguments(inside))
            print("%s = %s" % (name, result if result is not None else "(no result)"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
