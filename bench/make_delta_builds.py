#!/usr/bin/env python3
# The build pair of scripts/bench-delta.sh, in ROOT/one and ROOT/two: a 1 GiB pack and a 200 MiB
# movie; the second build's pack has 16 pieces of 4 KiB rewritten, 1 MiB inserted in the middle
# and 1 MiB cut 64 MiB before its end, and the movie moved to another folder (a hard link).
#
#   python3 bench/make_delta_builds.py ROOT    (ROOT/one/media and ROOT/two/cinematics exist)
import os, random, sys
root = sys.argv[1]
rng = random.Random(42)
mib = 1 << 20
with open(f"{root}/one/pack.bin", "wb") as f:
    for _ in range(1024):
        f.write(os.urandom(mib))
with open(f"{root}/one/media/movie.bin", "wb") as f:
    for _ in range(200):
        f.write(os.urandom(mib))
data = bytearray(open(f"{root}/one/pack.bin", "rb").read())
for at in sorted(rng.sample(range(0, len(data) - 4096, 4096 * 7), 16)):
    data[at:at + 4096] = os.urandom(4096)
middle = len(data) // 2
data[middle:middle] = os.urandom(mib)
near_end = len(data) - 64 * mib
del data[near_end:near_end + mib]
open(f"{root}/two/pack.bin", "wb").write(data)
os.link(f"{root}/one/media/movie.bin", f"{root}/two/cinematics/movie.bin")
