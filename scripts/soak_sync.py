"""The sync soak's rounds (scripts/soak-sync.sh starts it): brenmoor-cli sync against the dev
server's fault mode, with new builds, faults, kills, stops, saves and planted links, checked after
every round and made exact at the end.

    python3 scripts/soak_sync.py ROUNDS BUILD_DIR
"""
import json, os, random, shutil, signal, subprocess, sys, tempfile, time, urllib.request

rounds, build = int(sys.argv[1]), os.path.abspath(sys.argv[2])
cli, devserver, fixture = (f"{build}/bin/{name}" for name in ("brenmoor-cli", "brenmoor-devserver", "brenmoor-fixture"))
seed = int(os.environ.get("SOAK_SEED", str(time.time_ns() % 2**32)))
rng = random.Random(seed)
print(f"soak: {rounds} rounds, seed {seed}", flush=True)

root = tempfile.mkdtemp(prefix="brenmoor-soak-")
data, client, outside = f"{root}/data", f"{root}/client", f"{root}/outside"
source, playtest = f"{data}/alpha", f"{root}/client/playtests/alpha"
paths = ["game.exe", "readme.txt", "bin/engine.dll", "bin/tools/empty.cfg", "data/a.pak", "data/b.pak",
         "data/sub/c.pak", "maps/\u00dcnder world.dat", "data/d.bin"]
sizes = [0, 1, 300, 5000, 70_000, 300_000, 1_500_000, 6_000_000]
figures = {"builds": 1, "faults": 0, "kills": 0, "stops": 0, "links": 0, "exits": {}}


def fail(message):
    print(f"soak: FAILED: {message} (seed {seed}, folder {root})", file=sys.stderr, flush=True)
    sys.exit(1)


def write_atomically(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(content)
    os.replace(path + ".tmp", path)


def publish_files(count):
    """Gives `count` source files new content (a new size now and then)."""
    for path in rng.sample(paths, count):
        write_atomically(f"{source}/{path}", rng.randbytes(rng.choice(sizes)))


def tree(folder):
    """path -> bytes of every regular file, and the links, below `folder`."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, folder)
            if os.path.islink(full):
                out[rel] = "link -> " + os.readlink(full)
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    out[rel] = f.read()
    return out


def b3sums(files):
    if not files:
        return {}
    result = subprocess.run(["b3sum", "--no-names", "--"] + files, capture_output=True, text=True, check=True)
    return dict(zip(files, result.stdout.split()))


# ---- The server ----
os.makedirs(source)
os.makedirs(f"{outside}/inner")
write_atomically(f"{outside}/secret.bin", b"outside bytes " * 100)
write_atomically(f"{outside}/inner/keep.txt", b"keep me")
outside_before = tree(outside)
for path in paths:
    write_atomically(f"{source}/{path}", rng.randbytes(rng.choice(sizes)))
subprocess.run([fixture, "state", data, "--users", "guest,admin", "--playtest", "alpha", "--name", "Alpha",
                "--command", "game.exe", "--preserve", "saves/*"], check=True)
server_log = open(f"{root}/devserver.log", "w")
server = subprocess.Popen([devserver, "--data", data, "--listen", "127.0.0.1:0", "--faults"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=server_log, text=True, bufsize=1)
first = server.stdout.readline().strip()
if not first.startswith("listening on "):
    fail("the dev server did not start: " + first)
url = first[len("listening on "):]


def control(command):
    server.stdin.write(json.dumps(command) + "\n")
    server.stdin.flush()
    answer = json.loads(server.stdout.readline())
    if not answer.get("ok"):
        fail(f"the dev server refused {command}: {answer}")
    return answer


def api(method, path, token):
    request = urllib.request.Request(url + path, method=method, data=b"" if method == "POST" else None,
                                     headers={"Authorization": "Bearer " + token, "X-Client-Version": "soak"})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return reply.read()


served = {}  # manifest path -> every digest a build has listed for it
current = {}


def learn_manifest():
    global current
    control({"cmd": "wait_builds"})
    files = json.loads(api("GET", "/api/playtests/alpha/manifest", "guest-token"))["manifest"]["files"]
    current = {f["path"]: f["blake3"] for f in files}
    for path, digest in current.items():
        served.setdefault(path, set()).add(digest)


def publish():
    publish_files(rng.randint(1, 3))
    api("POST", "/api/admin/playtests/alpha/rebuild", "admin-token")
    figures["builds"] += 1


# ---- The client ----
os.makedirs(client)
with open(f"{client}/client.ini", "w") as f:
    f.write(f"[client]\nserver_url={url}\nsession_token=guest-token\n")
saves = {"saves/slot1.sav": b"my progress", "saves/deep/slot2.sav": b"more progress"}


def run_sync():
    return subprocess.Popen([cli, "sync", "alpha"], cwd=client, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)


def inject_faults():
    choices = [{"status": 500, "body": "oops"}, {"status": 503}, {"corrupt_offset": 0}, {"truncate_after": 100},
               {"stall_after": 10, "stall_ms": 400}, {"chunked": True}, {"ignore_range": True}]
    for _ in range(rng.randint(0, 3)):
        control(dict(rng.choice(choices), cmd="file_fault", path=rng.choice(paths)))
        figures["faults"] += 1
    if rng.random() < 0.1:
        control({"cmd": "reply", "path": "/api/playtests/alpha/manifest", "status": 502, "headers": {}, "body": "gateway"})
        figures["faults"] += 1


def plant_links():
    """Links to the outside folder where the sync writes; returns them, to be removed later."""
    planted = []
    if not os.path.isdir(playtest):
        return planted
    for _ in range(rng.randint(0, 2)):
        kind, path = rng.choice(["file", "folder", "partial-hard", "partial-soft", "stray"]), rng.choice(paths)
        target = f"{playtest}/{path}"
        if kind == "folder":
            target = f"{playtest}/{path.split('/')[0]}" if "/" in path else f"{playtest}/extra"
        elif kind.startswith("partial"):
            target += ".ptdl"
        elif kind == "stray":
            target = f"{playtest}/stray-link"
        parent = os.path.dirname(target)
        # Never through a link planted a moment ago: that would be the soak writing outside.
        inside = os.path.realpath(parent) == os.path.normpath(
            os.path.join(os.path.realpath(playtest), os.path.relpath(parent, playtest)))
        if os.path.islink(target) or not os.path.isdir(parent) or not inside:
            continue
        if os.path.isdir(target):
            shutil.rmtree(target)  # a folder of the playtest swapped for a link
        elif os.path.lexists(target):
            os.unlink(target)
        if kind == "partial-hard":
            os.link(f"{outside}/secret.bin", target)
        else:
            os.symlink(outside if kind == "folder" else f"{outside}/secret.bin", target)
        planted.append(target)
        figures["links"] += 1
    return planted


def check_round(number, status, out):
    figures["exits"][status] = figures["exits"].get(status, 0) + 1
    early_interrupt = status == -signal.SIGINT and out == b""  # before its handler was installed
    if status not in (0, 1, 130, -signal.SIGKILL) and not early_interrupt:
        fail(f"round {number}: brenmoor-cli ended with {status}")
    if tree(outside) != outside_before:
        fail(f"round {number}: the folder outside the playtest changed")
    for path, content in saves.items():
        with open(f"{playtest}/{path}", "rb") as f:
            if f.read() != content:
                fail(f"round {number}: the save {path} changed")
    present = [f"{playtest}/{p}" for p in served
               if os.path.isfile(f"{playtest}/{p}") and not os.path.islink(f"{playtest}/{p}")]
    for full, digest in b3sums(present).items():
        path = os.path.relpath(full, playtest)
        if digest not in served[path]:
            fail(f"round {number}: {path} holds {digest}, a version the server never served")


started = time.monotonic()
learn_manifest()
for number in range(1, rounds + 1):
    if number == 1 or rng.random() < 0.1:
        for path, content in saves.items():
            write_atomically(f"{playtest}/{path}", content)
    inject_faults()
    planted = plant_links()
    sync = run_sync()
    action = rng.random()
    if action < 0.2:
        publish()
    if action < 0.5:
        time.sleep(rng.uniform(0.0, 0.2))
        if rng.random() < 0.5 and sync.poll() is None:
            sync.send_signal(signal.SIGKILL)
            figures["kills"] += 1
        elif sync.poll() is None:
            sync.send_signal(signal.SIGINT)
            figures["stops"] += 1
    try:
        out, err = sync.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        sync.kill()
        fail(f"round {number}: brenmoor-cli did not end within two minutes")
    control({"cmd": "clear_faults"})
    if action < 0.2:
        learn_manifest()
    check_round(number, sync.returncode, out)
    for link in planted:  # the client removes a planted partial itself
        if os.path.lexists(link):
            os.unlink(link)

# ---- The end: no faults, no links: the folder becomes exact, then stays so ----
learn_manifest()
for attempt in range(2):
    sync = run_sync()
    out, err = sync.communicate(timeout=300)
    if sync.returncode != 0:
        fail(f"the final sync ended with {sync.returncode}: {err.decode(errors='replace')}")
final = tree(playtest)
expected = set(current) | set(saves)
if set(final) != expected:
    fail(f"the folder is not exact: extra {sorted(set(final) - expected)}, missing {sorted(expected - set(final))}")
sums = b3sums([f"{playtest}/{p}" for p in current])
wrong = [p for p in current if sums[f"{playtest}/{p}"] != current[p]]
if wrong:
    fail(f"files differ from the manifest after the final sync: {wrong}")
if b"Nothing to download" not in out:
    fail("the sync after the final one downloaded something: " + out.decode(errors="replace"))
server.stdin.close()
server.send_signal(signal.SIGTERM)
server.wait(timeout=30)
shutil.rmtree(root)
exits = ", ".join(f"{k}: {v}" for k, v in sorted(figures["exits"].items()))
print(f"soak: passed {rounds} rounds in {time.monotonic() - started:.0f} s: {figures['builds']} builds published, "
      f"{figures['faults']} faults injected, {figures['kills']} kills, {figures['stops']} stops, "
      f"{figures['links']} links planted; exits {exits}", flush=True)
