#!/usr/bin/python3
# Compresses one file with Python's zlib module: make_fixtures.py KIND LEVEL IN OUT.
import gzip
import sys
import zlib

kind, level, src, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
data = open(src, "rb").read()
strategies = {"raw-fixed": zlib.Z_FIXED, "raw-huffman": zlib.Z_HUFFMAN_ONLY, "raw-rle": zlib.Z_RLE}
if kind == "zlib":
    out = zlib.compress(data, level)
elif kind == "gzip":
    out = gzip.compress(data, compresslevel=level, mtime=0)
elif kind == "raw":
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    out = c.compress(data) + c.flush()
elif kind in strategies:
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 8, strategies[kind])
    out = c.compress(data) + c.flush()
elif kind.startswith("gzip-") and "raw-" + kind[5:] in strategies:
    # zlib's own gzip wrapper (window bits 16 + 15) around one strategy's blocks
    c = zlib.compressobj(6, zlib.DEFLATED, 31, 8, strategies["raw-" + kind[5:]])
    out = c.compress(data) + c.flush()
elif kind == "zlib-dict":
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=b"a preset dictionary")
    out = c.compress(data) + c.flush()
else:
    sys.exit("unknown kind " + kind)
open(dst, "wb").write(out)
