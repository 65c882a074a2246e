#!/usr/bin/env python3
"""Writes a playtest folder of deterministic pseudo-random files for scripts/bench-sync.sh.

    make_playtest.py mixed DIR --files N --mib M --large L [--seed S]
        N files of about M MiB in all: L large files of 40-150 MiB, the rest log-uniform
        between 1 KiB and 4 MiB, scaled so that the total comes out near M MiB.
    make_playtest.py small DIR --files N --folders F [--seed S]
        N files of 0-4 KiB spread over F folders.

The bytes are an AES-128-CTR key stream (openssl) keyed by the seed: the same arguments give
the same files, and nothing compresses or is sparse. DIR is created and must not exist yet.
"""
import argparse
import math
import os
import random
import subprocess
import sys

KIB = 1024
MIB = 1024 * KIB


class KeyStream:
    """Reads pseudo-random bytes from one openssl process."""

    def __init__(self, seed):
        key = (seed.to_bytes(8, "big") * 2).hex()
        self.process = subprocess.Popen(
            ["openssl", "enc", "-aes-128-ctr", "-K", key, "-iv", "0" * 32, "-in", "/dev/zero"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)

    def copy_to(self, path, size):
        with open(path, "wb") as out:
            while size > 0:
                chunk = self.process.stdout.read(min(size, 4 * MIB))
                if not chunk:
                    sys.exit("openssl stopped writing")
                out.write(chunk)
                size -= len(chunk)

    def close(self):
        self.process.kill()
        self.process.wait()


def mixed_layout(rng, files, mib, large):
    total = mib * MIB
    big = [rng.randint(40 * MIB, 150 * MIB) for _ in range(large)]
    small = [int(math.exp(rng.uniform(math.log(KIB), math.log(4 * MIB)))) for _ in range(files - large)]
    room = max(total - sum(big), len(small) * KIB)
    factor = room / max(1, sum(small))
    small = [max(1, round(s * factor)) for s in small]
    layout = [(f"paks/pak{i:02d}.pak", size) for i, size in enumerate(big)]
    folders = max(1, len(small) // 40)
    for i, size in enumerate(small):
        layout.append((f"data/area{i % folders:03d}/asset{i:05d}.bin", size))
    return layout


def small_layout(rng, files, folders):
    return [(f"tiles/f{i % folders:04d}/t{i:06d}.dat", rng.randint(0, 4 * KIB)) for i in range(files)]


def main():
    parser = argparse.ArgumentParser(description="Writes a deterministic playtest folder.")
    parser.add_argument("kind", choices=["mixed", "small"])
    parser.add_argument("dir")
    parser.add_argument("--files", type=int, required=True)
    parser.add_argument("--mib", type=int, default=0)
    parser.add_argument("--large", type=int, default=0)
    parser.add_argument("--folders", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    if args.kind == "mixed":
        if args.files <= args.large or args.mib <= 0:
            parser.error("mixed needs --mib and more --files than --large")
        layout = mixed_layout(rng, args.files, args.mib, args.large)
    else:
        layout = small_layout(rng, args.files, max(1, args.folders))

    os.makedirs(args.dir)
    stream = KeyStream(args.seed)
    try:
        made = set()
        for path, size in layout:
            full = os.path.join(args.dir, path)
            parent = os.path.dirname(full)
            if parent not in made:
                os.makedirs(parent, exist_ok=True)
                made.add(parent)
            stream.copy_to(full, size)
    finally:
        stream.close()
    total = sum(size for _, size in layout)
    print(f"{len(layout)} files, {total / MIB:.0f} MiB in {args.dir}")


if __name__ == "__main__":
    main()
