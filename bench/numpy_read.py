"""The numpy baselines of the block-read benchmarks, timed in-process.

  numpy_read.py blocks FILE REPETITIONS OUTPUT.json
      the first GiB of FILE in 64 MiB blocks, numpy.fromfile with count, a
      new array per block
  numpy_read.py elements FILE CALLS REPETITIONS OUTPUT.json
      CALLS times numpy.fromfile(f, uint16, 1) from the start of FILE

Writes {"name", "unit", "median", "min", "max", "repetitions"}: seconds per
GiB read for blocks, seconds per call for elements. Needs numpy (Debian's
python3-numpy: run it with /usr/bin/python3).
"""

import json
import statistics
import sys
import time

import numpy

BLOCK_BYTES = 64 << 20
BLOCKS = 16


def time_blocks(path):
    with open(path, "rb") as stream:
        start = time.perf_counter()
        for _ in range(BLOCKS):
            block = numpy.fromfile(stream, dtype=numpy.uint8, count=BLOCK_BYTES)
            if block.size != BLOCK_BYTES:
                raise SystemExit("short read from " + path)
            del block
        return time.perf_counter() - start


def time_elements(path, calls):
    with open(path, "rb") as stream:
        start = time.perf_counter()
        for _ in range(calls):
            numpy.fromfile(stream, dtype=numpy.uint16, count=1)
        return (time.perf_counter() - start) / calls


def main(argv):
    mode, path = argv[1], argv[2]
    if mode == "blocks":
        repetitions, output = int(argv[3]), argv[4]
        samples = [time_blocks(path) for _ in range(repetitions)]
        name, unit = "numpy_fromfile_64MiB_blocks", "s per GiB"
    elif mode == "elements":
        calls, repetitions, output = int(argv[3]), int(argv[4]), argv[5]
        samples = [time_elements(path, calls) for _ in range(repetitions)]
        name, unit = "numpy_fromfile_one_uint16", "s per call"
    else:
        raise SystemExit("unknown mode " + mode)
    result = {"name": name, "unit": unit, "median": statistics.median(samples),
              "min": min(samples), "max": max(samples), "repetitions": repetitions}
    with open(output, "w", encoding="utf-8") as stream:
        json.dump(result, stream)


if __name__ == "__main__":
    main(sys.argv)
