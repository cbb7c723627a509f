"""Times brelvanto against other duplicate finders round after round, with a
warm or a cold page cache, and reports per-round ratios to jdupes.

In each round every tool runs once, in turn (the order rotates from round to
round); with a cold cache the page cache is dropped before each run (as root:
sync, then 3 into /proc/sys/vm/drop_caches), so no tool profits from one that
ran before it. A run of one tool's cold runs in a row would favour whichever
came later. Prints, per corpus and cache, each tool's median wall time and
peak memory and the median and worst of its per-round ratios to jdupes.

With BENCH_TOOLS naming "read-once", a row shows the least any tool can do
on a corpus: one `cat` of every file of every group of copies (as jdupes
lists them), the bytes that must be read whatever else is spared.

usage: rounds.py BRELVANTO warm|cold ROUNDS [CORPUS ...]
"""
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import compare  # noqa: E402
import corpus  # noqa: E402

TOOLS = os.environ.get("BENCH_TOOLS", "brelvanto,jdupes,fdupes,rdfind").split(",")


def read_once(tree, scratch):
    """`cat` of every file in a group of copies, the bytes every tool must read."""
    listing = os.path.join(scratch, "copies")
    found = subprocess.run(["jdupes", "-r", "-q", tree], stdout=subprocess.PIPE, check=True).stdout
    with open(listing, "wb") as f:
        f.write(b"".join(line + b"\0" for line in found.split(b"\n") if line))
    return (["sh", "-c", f"xargs -0 cat < '{listing}' > /dev/null"], b"", lambda _: ("-", "-"))


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def measure(brelvanto, tree, cold, rounds):
    with tempfile.TemporaryDirectory() as scratch:
        tools = {name: spec for name, spec in compare.tools(brelvanto, tree, scratch).items()
                 if name in TOOLS}
        if "read-once" in TOOLS:
            tools["read-once"] = read_once(tree, scratch)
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
        print(f"{'tool':10} {'median s':>9} {'peak MiB':>9} {'x jdupes median':>16} "
              f"{'x jdupes worst':>15}  groups/files")
        for tool in times:
            ratios = [t / j for t, j in zip(times[tool], times["jdupes"])]
            print(f"{tool:10} {statistics.median(times[tool]):9.2f} {peaks[tool]:9.1f} "
                  f"{statistics.median(ratios):16.2f} {max(ratios):15.2f}  "
                  f"{found[tool][0]}/{found[tool][1]}", flush=True)


if __name__ == "__main__":
    main()
