#!/usr/bin/env python3
# An archive of many small uncompressed members and the same archive repacked the way game
# tools do: every member's header gets a new time, a few members change. For measuring deltas
# of scattered small changes (bench_chunk_params, scripts/bench-delta.sh).
#
#   python3 bench/make_archive_pair.py OLD.zip NEW.zip [MEMBERS]   (default 3890)
import random, sys, zipfile

old_path, new_path = sys.argv[1], sys.argv[2]
members = int(sys.argv[3]) if len(sys.argv) > 3 else 3890
rng = random.Random(11)
contents = [rng.randbytes(rng.choice([600, 2000, 9000, 30000, 70000])) for _ in range(members)]
changed = set(rng.sample(range(members), max(1, members // 200)))


def write(path, date, change):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for i, data in enumerate(contents):
            info = zipfile.ZipInfo(f"data/asset{i:05d}.bin", date_time=date)
            if change and i in changed:
                data = data[: len(data) // 2] + rng.randbytes(64) + data[len(data) // 2 + 64:]
            archive.writestr(info, data)


write(old_path, (2026, 5, 1, 12, 0, 0), False)
write(new_path, (2026, 6, 2, 9, 30, 0), True)
