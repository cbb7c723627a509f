"""Trees of millions of files, as a search meets them where memory is small
beside the tree, and brelvanto and jdupes timed on them in turn.

A tree is an ext4 image with inline data (a small file's bytes live in its
inode), mounted through a loop device: 100 files a folder, in folders three
levels deep, files of 1 to 60 bytes, 10% of them copies of an earlier
file, all drawn from a seed, so that every size gets the same tree and
every tool the same groups. Images are made once and kept under
$BENCH_DIR/scale-<files> (as root: mkfs.ext4 and mount), mounted only while
they are measured.

Both tools run pinned to two cores (taskset -c 0,1; io_uring's worker
threads keep to them too), round after round, the order rotating: warm,
after one untimed jdupes run, or cold, the kernel's caches emptied before
every run (see `cool`). Printed per size and tool: the median wall, CPU (user + system, worker
threads included) and peak memory (GNU time), the wall and CPU ratios to
jdupes, and the groups and files found.

usage: scale.py BRELVANTO warm|cold ROUNDS FILES [FILES ...]
  FILES as 1M, 3M, 10M or a plain number.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402

FILES_PER_FOLDER = 100
COPY_SHARE = 0.10
PINNED = ["taskset", "-c", "0,1"]


def file_count(text):
    scale = {"k": 1_000, "K": 1_000, "m": 1_000_000, "M": 1_000_000}
    if text[-1] in scale:
        return int(float(text[:-1]) * scale[text[-1]])
    return int(text)


def fanout(files):
    """Folders a level, three levels deep, for FILES_PER_FOLDER a folder."""
    folders = -(-files // FILES_PER_FOLDER)
    n = 1
    while n ** 3 < folders:
        n += 1
    return n


def make_image(image, files):
    """A sparse ext4 image with inline data and inodes enough for `files`."""
    inodes = files + files // FILES_PER_FOLDER + 10_000
    # 256-byte inodes, a 4 KiB block a folder of 100 names, and room to spare.
    size = inodes * 256 * 13 // 10 + (files // FILES_PER_FOLDER) * 8192 + (512 << 20)
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-O", "inline_data", "-I", "256", "-N", str(inodes),
                    "-E", "lazy_itable_init=0,lazy_journal_init=0", image], check=True)


def fill(root, files, seed=36):
    """The tree: folder after folder of FILES_PER_FOLDER files, from `seed`."""
    rng = random.Random(seed)
    n = fanout(files)
    made = []  # contents an earlier file has, for the copies
    written = 0
    for a in range(n):
        for b in range(n):
            for c in range(n):
                if written == files:
                    return
                folder = os.path.join(root, f"a{a}", f"b{b}", f"c{c}")
                os.makedirs(folder)
                for k in range(min(FILES_PER_FOLDER, files - written)):
                    if made and rng.random() < COPY_SHARE:
                        content = made[rng.randrange(len(made))]
                    else:
                        content = rng.randbytes(rng.randint(1, 60))
                        if len(made) < 100_000:
                            made.append(content)
                        else:
                            made[rng.randrange(len(made))] = content
                    with open(os.path.join(folder, f"f{k}"), "wb") as f:
                        f.write(content)
                    written += 1


def tree_of(base, files):
    """The mounted tree of `files` files, made first where it is missing."""
    folder = os.path.join(base, f"scale-{files}")
    image, mount = os.path.join(folder, "image"), os.path.join(folder, "mnt")
    os.makedirs(mount, exist_ok=True)
    if not os.path.ismount(mount):
        if not os.path.exists(os.path.join(folder, ".complete")):
            print(f"making {files:,} files in {image} ...", flush=True)
            make_image(image, files)
            subprocess.run(["mount", "-o", "loop", image, mount], check=True)
            fill(os.path.join(mount, "tree"), files)
            subprocess.run(["sync"], check=True)
            open(os.path.join(folder, ".complete"), "w").close()
        else:
            subprocess.run(["mount", "-o", "loop", image, mount], check=True)
    return os.path.join(mount, "tree")


def cool(tree):
    """Empties the kernel's caches before a cold run: all of them where this
    may, else, mounting the tree's image afresh, those of its file system
    (its names, inodes and pages; the image file's own pages stay cached,
    as on a disk that answers from its cache)."""
    subprocess.run(["sync"], check=True)
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    except OSError:
        mount = os.path.dirname(tree)
        subprocess.run(["umount", mount], check=True)
        subprocess.run(["mount", "-o", "loop", os.path.join(os.path.dirname(mount), "image"), mount],
                       check=True)


def measure(brelvanto, tree, cold, rounds):
    """Per tool: (walls, cpus, peak MiB, groups/files found)."""
    with tempfile.TemporaryDirectory() as scratch:
        both = {name: spec for name, spec in compare.tools(brelvanto, tree, scratch).items()
                if name in ("brelvanto", "jdupes")}
        if not cold:
            command, stdin, _ = both["jdupes"]
            compare.run(PINNED + command, stdin, cwd=scratch)
        results = {name: ([], [], 0.0, None) for name in both}
        names = list(both)
        for r in range(rounds):
            for name in names[r % 2:] + names[:r % 2]:
                command, stdin, counts = both[name]
                if cold:
                    cool(tree)
                wall, user, system, peak, out = compare.run(PINNED + command, stdin, cwd=scratch)
                walls, cpus, most, _ = results[name]
                walls.append(wall)
                cpus.append(user + system)
                results[name] = (walls, cpus, max(most, peak), counts(out))
        return results


def main():
    brelvanto = os.path.abspath(sys.argv[1])
    cold = sys.argv[2] == "cold"
    rounds = int(sys.argv[3])
    sizes = [file_count(text) for text in sys.argv[4:]]
    print(f"{'cold' if cold else 'warm'} cache, {rounds} rounds, {os.cpu_count()} cores, "
          f"2 pinned")
    for files in sizes:
        tree = tree_of(compare.BASE, files)
        try:
            results = measure(brelvanto, tree, cold, rounds)
        finally:
            subprocess.run(["umount", os.path.dirname(tree)], check=True)
        jdupes_walls, jdupes_cpus, _, _ = results["jdupes"]
        print(f"\n{files:,} files")
        print(f"{'tool':10} {'wall s':>9} {'CPU s':>9} {'peak MB':>9} {'x jdupes wall':>14} "
              f"{'x jdupes CPU':>13}  groups/files")
        for name, (walls, cpus, peak, found) in results.items():
            wall_ratio = statistics.median(w / j for w, j in zip(walls, jdupes_walls))
            cpu_ratio = statistics.median(c / j for c, j in zip(cpus, jdupes_cpus))
            print(f"{name:10} {statistics.median(walls):9.2f} {statistics.median(cpus):9.2f} "
                  f"{peak * 1.048576:9.0f} {wall_ratio:14.2f} {cpu_ratio:13.2f}  "
                  f"{found[0]}/{found[1]}", flush=True)


if __name__ == "__main__":
    main()
