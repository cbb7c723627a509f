"""Deterministic corpora for the benchmark, made once under a folder and kept.

small:   200,000 files of 0-16 KiB in a tree 12 deep, 30% copies, 5% empty
same64k: 20,000 files of exactly 64 KiB that differ early, 1% copies
large:   about 2 GB in a dozen large files: pairs, a triple, and near twins
         that differ only in the first or the last byte
system:  the system's shared-data and C header folders, some subtrees twice
The *-quarter corpora are the same at a quarter of the size, to show how the
time grows. BENCH_SCALE scales everything down for a quick run.
"""
import os
import random
import shutil
import subprocess

MiB = 1 << 20


def _tree_dirs(root, depth, fanout):
    dirs = [root]
    level = [root]
    for d in range(depth):
        next_level = []
        for parent in level:
            for k in range(fanout if d < 3 else 1):
                path = os.path.join(parent, f"d{d}_{k}")
                os.makedirs(path, exist_ok=True)
                next_level.append(path)
        dirs.extend(next_level)
        level = next_level
    return dirs


def small(root, files, seed=1):
    rng = random.Random(seed)
    dirs = _tree_dirs(root, 12, 4)
    originals = []
    for i in range(files):
        path = os.path.join(dirs[rng.randrange(len(dirs))], f"f{i}.dat")
        roll = rng.random()
        if roll < 0.05:
            content = b""
        elif roll < 0.35 and originals:
            content = rng.choice(originals)
        else:
            content = rng.randbytes(rng.randint(1, 16 * 1024))
            if len(originals) < 20000:
                originals.append(content)
            else:
                originals[rng.randrange(len(originals))] = content
        with open(path, "wb") as f:
            f.write(content)


def same64k(root, files, seed=2):
    rng = random.Random(seed)
    filler = rng.randbytes(64 * 1024)
    dirs = _tree_dirs(root, 3, 6)
    made = []
    for i in range(files):
        path = os.path.join(dirs[i % len(dirs)], f"s{i}.bin")
        if made and rng.random() < 0.01:
            content = rng.choice(made)
        else:
            content = rng.randbytes(16) + filler[16:]
            made.append(content)
        with open(path, "wb") as f:
            f.write(content)


def large(root, scale, seed=3):
    rng = random.Random(seed)
    os.makedirs(root, exist_ok=True)

    def blob(megabytes):
        return rng.randbytes(max(1, int(megabytes * MiB * scale)))

    def put(name, content):
        with open(os.path.join(root, name), "wb") as f:
            f.write(content)

    pair, triple, other_pair = blob(200), blob(180), blob(150)
    first, last, single = blob(150), blob(170), blob(100)
    put("pair-1", pair); put("pair-2", pair)
    for k in range(3):
        put(f"triple-{k}", triple)
    put("other-1", other_pair); put("other-2", other_pair)
    put("first-1", first); put("first-2", b"\xff" + first[1:])
    put("last-1", last); put("last-2", last[:-1] + bytes([last[-1] ^ 1]))
    put("single", single)


def system(root, scale):
    os.makedirs(root, exist_ok=True)
    sources = ["/usr/include"] if scale < 0.5 else ["/usr/share", "/usr/include"]
    for source in sources:
        subprocess.run(["cp", "-a", source, os.path.join(root, os.path.basename(source))], check=True)
    for again in ["include/linux", "include/c++", "share/doc", "share/perl"]:
        source = os.path.join(root, again)
        if os.path.isdir(source):
            subprocess.run(["cp", "-a", source, source + "-again"], check=True)


def make_all(base, scale):
    """Makes each corpus that is not there yet; returns name -> folder."""
    corpora = {
        "small": lambda r: small(r, int(200_000 * scale)),
        "small-quarter": lambda r: small(r, int(50_000 * scale)),
        "same64k": lambda r: same64k(r, int(20_000 * scale)),
        "large": lambda r: large(r, scale),
        "large-quarter": lambda r: large(r, scale / 4),
        "system": lambda r: system(r, scale),
    }
    folders = {}
    for name, make in corpora.items():
        folder = os.path.join(base, f"{name}-x{scale:g}")
        if not os.path.exists(os.path.join(folder, ".complete")):
            shutil.rmtree(folder, ignore_errors=True)
            print(f"making corpus {name} in {folder} ...", flush=True)
            make(os.path.join(folder, "tree"))
            open(os.path.join(folder, ".complete"), "w").close()
        folders[name] = os.path.join(folder, "tree")
    return folders
