#!/usr/bin/env python3
# The build pairs of scripts/bench-delta.sh, each as CASE/old and CASE/new under ROOT:
#   pack     a pack of random bytes with 16 edits of 4 KiB scattered through it, 1 MiB inserted in
#            the middle and 1 MiB removed near the end, and a 64 MiB file moved to another folder
#   archive  a zip of many small stored members, repacked with every member's header touched and
#            a few members changed (bench/make_archive_pair.py)
#   folder   a few thousand small files: some replaced, some added, some removed, and one large
#            file moved
#   first    nothing old; the new folder holds executables and libraries copied from this system
#            and duplicates of some of them
#
#   python3 bench/make_delta_cases.py ROOT [PACK_MIB]   (default 256)
import os, random, shutil, subprocess, sys

root = sys.argv[1]
pack_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
mib = 1 << 20
rng = random.Random(42)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pack_case(base):
    data = bytearray(os.urandom(pack_mib * mib))
    write(f"{base}/old/pack.bin", data)
    movie = os.urandom(64 * mib)
    write(f"{base}/old/media/movie.bin", movie)
    for at in sorted(rng.sample(range(0, len(data) - 4096, 4096 * 7), 16)):
        data[at:at + 4096] = os.urandom(4096)
    middle = len(data) // 2
    data[middle:middle] = os.urandom(mib)
    near_end = len(data) - 64 * mib
    del data[near_end:near_end + mib]
    write(f"{base}/new/pack.bin", data)
    write(f"{base}/new/cinematics/movie.bin", movie)


def archive_case(base):
    os.makedirs(f"{base}/old", exist_ok=True)
    os.makedirs(f"{base}/new", exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, f"{here}/make_archive_pair.py", f"{base}/old/assets.zip", f"{base}/new/assets.zip"],
                   check=True)


def folder_case(base):
    files = {f"data/{i % 40:02d}/file{i:05d}.bin": os.urandom(rng.randint(1024, 64 * 1024)) for i in range(3000)}
    big = os.urandom(32 * mib)
    for path, data in files.items():
        write(f"{base}/old/{path}", data)
    write(f"{base}/old/big/level.pak", big)
    paths = sorted(files)
    replaced, removed = paths[:60], paths[60:120]
    for path in replaced:
        files[path] = os.urandom(len(files[path]))
    for path in removed:
        del files[path]
    for i in range(60):
        files[f"data/new/added{i:03d}.bin"] = os.urandom(rng.randint(1024, 64 * 1024))
    for path, data in files.items():
        write(f"{base}/new/{path}", data)
    write(f"{base}/new/moved/level.pak", big)


def first_case(base):
    os.makedirs(f"{base}/old", exist_ok=True)
    total, copied = 0, []
    for folder in ["/usr/bin", "/usr/lib/x86_64-linux-gnu"]:
        for name in sorted(os.listdir(folder)):
            source = os.path.join(folder, name)
            if not os.path.isfile(source) or os.path.islink(source):
                continue
            if not (folder == "/usr/bin" or ".so" in name):
                continue
            size = os.path.getsize(source)
            if size < 4096 or total + size > 160 * mib:
                continue
            target = f"{base}/new/{os.path.basename(folder)}/{name}"
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
            copied.append(target)
            total += size
    os.makedirs(f"{base}/new/copies", exist_ok=True)
    for i, source in enumerate(rng.sample(copied, min(40, len(copied)))):
        shutil.copyfile(source, f"{base}/new/copies/{i:02d}-{os.path.basename(source)}")


def later_times(folder):
    """A new build's files are newer than the old build's, as a build made later is."""
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            stat = os.stat(path)
            os.utime(path, (stat.st_atime + 86400, stat.st_mtime + 86400))


for name, make in [("pack", pack_case), ("archive", archive_case), ("folder", folder_case), ("first", first_case)]:
    base = f"{root}/{name}"
    if os.path.exists(f"{base}/.done"):
        continue
    shutil.rmtree(base, ignore_errors=True)
    make(base)
    later_times(f"{base}/new")
    open(f"{base}/.done", "w").close()
