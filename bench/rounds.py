"""Times brelvanto against other duplicate finders round after round, with a
warm or a cold page cache, and reports per-round ratios to jdupes.

In each round every tool runs once, in turn (the order rotates from round to
round); with a cold cache the page cache is dropped before each run (as root:
sync, then 3 into /proc/sys/vm/drop_caches), so no tool profits from one that
ran before it. A run of one tool's cold runs in a row would favour whichever
came later. Prints, per corpus and cache, each tool's median wall time and
peak memory and the median and worst of its per-round ratios to jdupes and,
where "read-parallel" runs, to that floor.

With BENCH_TOOLS naming "read-once", a row shows the least any tool can do
on a corpus: one `cat` of every file of every group of copies (as jdupes
lists them), the bytes that must be read whatever else is spared. With
"read-parallel", the same files are read all at once, by 32 `cat`s side by
side (one per file where there are fewer files), which keeps the device's
queue deep: the fastest the disk hands those bytes over, the floor.

With "read-one-thread", a floor for many files with a warm cache: the
listing and status calls of the whole tree (`find -printf`), then the least
a search must read, file after file by plain system calls from one thread,
each file opened by its name in its folder held open, in walk order
(bench/one_thread_floor.cpp, built here with g++): the first 4 KiB of every
non-empty file whose size another shares (a link to a file counted as its
target, as a search counts it), and copies whole. With a cold cache it waits
for the disk one file at a time and is no floor. With "read-one-ring", the
same reading asked through one io_uring ring from the one thread, 64 files
in flight, each file's open, read and close one linked chain: the other way
one thread can ask the kernel for those files.

With BENCH_BASELINE naming another build of brelvanto, it runs beside the
first as "baseline", in the same rounds: an A/B of a change, each ratio
taken within one round.

usage: rounds.py BRELVANTO warm|cold ROUNDS [CORPUS ...]
"""
import collections
import os
import stat
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import compare  # noqa: E402
import corpus  # noqa: E402

TOOLS = os.environ.get("BENCH_TOOLS", "brelvanto,jdupes,fdupes,rdfind").split(",")


READERS = 32  # the `cat`s of the parallel floor


def copies(tree, scratch):
    """A listing of every file in a group of copies (as jdupes finds them),
    separated by NULs, and how many files it names."""
    listing = os.path.join(scratch, "copies")
    found = subprocess.run(["jdupes", "-r", "-q", tree], stdout=subprocess.PIPE, check=True).stdout
    names = [line for line in found.split(b"\n") if line]
    with open(listing, "wb") as f:
        f.write(b"".join(name + b"\0" for name in names))
    return listing, len(names)


def read_once(copied):
    """One `cat` of every file in a group of copies, the bytes every tool must read."""
    listing, _ = copied
    return (["sh", "-c", f"xargs -0 cat < '{listing}' > /dev/null"], b"", lambda _: ("-", "-"))


def read_parallel(copied):
    """The same files read by READERS `cat`s at once, each given its share."""
    listing, count = copied
    share = max(1, -(-count // READERS))
    command = f"xargs -0 -P {READERS} -n {share} cat < '{listing}' > /dev/null"
    return (["sh", "-c", command], b"", lambda _: ("-", "-"))


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def files_as_searched(folder):
    """(size, path) of every file a search of `folder` meets: what is not a
    folder, links to files followed and sized as their targets; symlinked
    folders are not entered."""
    with os.scandir(folder) as entries:
        for entry in entries:
            if entry.is_dir(follow_symlinks=False):
                yield from files_as_searched(entry.path)
                continue
            try:
                target = os.stat(entry.path)
            except OSError:
                continue  # a dangling link
            if stat.S_ISREG(target.st_mode):
                yield target.st_size, entry.path


def read_one_thread(tree, scratch, copied, ring=False):
    """The census, then the least a search reads, from one thread, by plain
    calls or through a ring."""
    tree = os.path.abspath(tree)
    program = os.path.join(scratch, "one_thread_floor")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "one_thread_floor.cpp")
    if not os.path.exists(program):
        subprocess.run(["g++", "-O2", "-std=c++20", "-o", program, source, "-luring"], check=True)
    copies_listing, _ = copied
    with open(copies_listing, "rb") as f:
        in_groups = set(f.read().split(b"\0"))
    files = list(files_as_searched(os.fsencode(tree)))
    shared = collections.Counter(size for size, _ in files)
    pieces = os.path.join(scratch, "pieces")
    with open(pieces, "wb") as f:
        for size, path in files:
            if size > 0 and shared[size] > 1:
                length = size if path in in_groups else min(size, 4096)
                f.write(b"%d\0%s\0" % (length, path))
    command = 'find "$1" -printf "%s\\n" > /dev/null && "$2" $4 "$3"'
    return (["sh", "-c", command, "sh", tree, program, pieces, "--ring" if ring else ""], b"",
            lambda out: ("-", int(out or b"0")))


def measure(brelvanto, tree, cold, rounds):
    with tempfile.TemporaryDirectory() as scratch:
        tools = {name: spec for name, spec in compare.tools(brelvanto, tree, scratch).items()
                 if name in TOOLS}
        baseline = os.environ.get("BENCH_BASELINE")
        if baseline:
            _, stdin, counts = tools["brelvanto"]
            tools["baseline"] = ([os.path.abspath(baseline)], stdin, counts)
        floors = {"read-once", "read-parallel", "read-one-thread", "read-one-ring"} & set(TOOLS)
        copied = copies(tree, scratch) if floors else None  # jdupes' listing, once
        if "read-once" in TOOLS:
            tools["read-once"] = read_once(copied)
        if "read-parallel" in TOOLS:
            tools["read-parallel"] = read_parallel(copied)
        if "read-one-thread" in TOOLS:
            tools["read-one-thread"] = read_one_thread(tree, scratch, copied)
        if "read-one-ring" in TOOLS:
            tools["read-one-ring"] = read_one_thread(tree, scratch, copied, ring=True)
        names = list(tools)
        times = {name: [] for name in names}
        peaks = {name: 0.0 for name in names}
        found = {}
        if not cold:
            for name in names:  # one warm-up each
                command, stdin, _ = tools[name]
                compare.run(command, stdin, cwd=scratch)
        for r in range(rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                command, stdin, counts = tools[name]
                if cold:
                    drop_caches()
                wall, _, _, peak, out = compare.run(command, stdin, cwd=scratch)
                times[name].append(wall)
                peaks[name] = max(peaks[name], peak)
                found[name] = counts(out)
        return times, peaks, found


def main():
    brelvanto = os.path.abspath(sys.argv[1])
    cold = sys.argv[2] == "cold"
    rounds = int(sys.argv[3])
    wanted = sys.argv[4:]
    folders = corpus.make_all(compare.BASE, compare.SCALE)
    print(f"{'cold' if cold else 'warm'} cache, {rounds} rounds, scale {compare.SCALE:g}")
    for name, tree in folders.items():
        if wanted and name not in wanted:
            continue
        times, peaks, found = measure(brelvanto, tree, cold, rounds)
        print(f"\n{name}")
        floor = times.get("read-parallel")
        print(f"{'tool':15} {'median s':>9} {'peak MiB':>9} {'x jdupes median':>16} "
              f"{'x jdupes worst':>15} {'x floor median':>15} {'x floor worst':>14}  groups/files")
        for tool in times:
            ratios = [t / j for t, j in zip(times[tool], times["jdupes"])]
            if floor:
                to_floor = [t / f for t, f in zip(times[tool], floor)]
                to_floor_text = f"{statistics.median(to_floor):15.2f} {max(to_floor):14.2f}"
            else:
                to_floor_text = f"{'-':>15} {'-':>14}"
            print(f"{tool:15} {statistics.median(times[tool]):9.2f} {peaks[tool]:9.1f} "
                  f"{statistics.median(ratios):16.2f} {max(ratios):15.2f} {to_floor_text}  "
                  f"{found[tool][0]}/{found[tool][1]}", flush=True)


if __name__ == "__main__":
    main()
