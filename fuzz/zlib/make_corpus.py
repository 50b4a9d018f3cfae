#!/usr/bin/python3
# Writes the seed corpus of fuzz_zlib into the folder given (default: corpus/ here).
# Each seed is one selector byte (mode in bits 0-1: 0 gzip stream, 1 raw DEFLATE,
# 2 zlib format; piece sizes in the bits above) followed by the data.
import gzip
import os
import struct
import subprocess
import sys
import zlib

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(out, exist_ok=True)
text = b"".join(b"range %d of the download resumes at byte %d; " % (i, i * 4096) for i in range(40))
noise = bytes((i * 2654435761 >> 13) & 0xFF for i in range(600))
sample = text + noise + text[:500] + b"z" * 300


def save(name, selector, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([selector]) + data)


def raw(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=-15):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    return c.compress(data) + c.flush()


for level in (1, 9):
    gz = subprocess.run(["gzip", "-c", "-%d" % level], input=sample, capture_output=True, check=True).stdout
    save("gzip-program-%d.gz" % level, 0 | (level % 8) << 2, gz)
save("python-gzip-stored.gz", 0 | 1 << 2, gzip.compress(sample, 0, mtime=0))
save("gzip-fixed.gz", 0 | 3 << 2, raw(sample, strategy=zlib.Z_FIXED, wbits=31))
save("gzip-huffman.gz", 0 | 2 << 2, raw(sample, strategy=zlib.Z_HUFFMAN_ONLY, wbits=31))
save("gzip-empty.gz", 0, gzip.compress(b"", mtime=0))
# Every optional header field, with a correct header CRC.
head = b"\x1f\x8b\x08" + bytes([4 | 8 | 16 | 2]) + b"\0\0\0\0\0\3"
head += struct.pack("<H", 6) + b"AB\2\0xy" + b"name.txt\0" + b"a comment\0"
head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
body = text[:700]
save("gzip-all-fields.gz", 0 | 5 << 2, head + raw(body) + struct.pack("<II", zlib.crc32(body), len(body)))
save("gzip-two-members.gz", 0 | 6 << 2, gzip.compress(b"first\n", mtime=0) + gzip.compress(text[:300], mtime=0))
for name, data in (("raw-6", raw(sample)), ("raw-1", raw(sample, 1)), ("raw-stored", raw(sample, 0)),
                   ("raw-fixed", raw(sample, strategy=zlib.Z_FIXED)), ("raw-rle", raw(sample, strategy=zlib.Z_RLE))):
    save(name + ".deflate", 1 | (len(name) % 8) << 2 | (len(data) % 4) << 5, data)
save("zlib-6.z", 2 | 4 << 2, zlib.compress(sample, 6))
c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=b"download resumes")
save("zlib-dict.z", 2 | 1 << 2, c.compress(text[:200]) + c.flush())
