"""Times brelvanto beside fdupes, jdupes, rdfind and rmlint on each corpus.

Every tool runs once to warm the page cache and then RUNS times; the table
shows median wall, user and system time, peak memory, and the ratios to jdupes
and to the floor: a metadata walk (find -printf) plus one read (cat) of every
file whose size another non-empty file shares. It also checks that every tool
found the same number of groups and of files in them.

usage: compare.py BRELVANTO [CORPUS ...]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import corpus  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SCALE = float(os.environ.get("BENCH_SCALE", "1"))
BASE = os.environ.get("BENCH_DIR", "/tmp/brelvanto-bench")


def run(command, stdin=b"", cwd=None):
    """Runs one command; returns (wall, user, sys, peak MiB, stdout).

    GNU time measures the command from a small process of its own: measured
    from here, a child would carry this interpreter's memory in its peak."""
    with tempfile.NamedTemporaryFile("r") as report:
        started = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-q", "-o", report.name, "-f", "%e %U %S %M"]
                              + command, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, cwd=cwd)
        wall = time.monotonic() - started
        _, user, system, peak_kib = report.read().split()[-4:]
    return wall, float(user), float(system), int(peak_kib) / 1024, done.stdout


def count_blocks(text):
    """fdupes/jdupes: groups of paths separated by blank lines."""
    groups = [g for g in text.split("\n\n") if g.strip()]
    return len(groups), sum(len(g.strip().split("\n")) for g in groups)


def tools(brelvanto, tree, scratch):
    rdfind_results = os.path.join(scratch, "results.txt")
    rmlint_json = os.path.join(scratch, "rmlint.json")

    def brelvanto_counts(out):
        text = out.decode("utf-8", "replace")
        return text.count(" 组\n"), text.count("发现相同文件:  ")

    def rdfind_counts(_):
        lines = [l for l in open(rdfind_results, errors="replace") if not l.startswith("#")]
        return sum(l.startswith("DUPTYPE_FIRST_OCCURRENCE") for l in lines), len(lines)

    def rmlint_counts(_):
        entries = [e for e in json.load(open(rmlint_json)) if e.get("type") == "duplicate_file"]
        return sum(e.get("is_original", False) for e in entries), len(entries)

    return {
        "brelvanto": ([brelvanto], f"n\ny\n{tree}\nn\n\n".encode(), brelvanto_counts),
        "jdupes": (["jdupes", "-r", "-q", tree], b"", lambda out: count_blocks(out.decode(errors="replace"))),
        "fdupes": (["fdupes", "-r", "-n", "-q", tree], b"", lambda out: count_blocks(out.decode(errors="replace"))),
        "rdfind": (["rdfind", "-dryrun", "true", "-outputname", rdfind_results, tree], b"", rdfind_counts),
        "rmlint": (["rmlint", "-T", "df", "-o", f"json:{rmlint_json}", tree], b"", rmlint_counts),
    }


def floor(tree, scratch):
    """The walk, and one read of every file whose size another shares."""
    listing = os.path.join(scratch, "candidates")
    walk = subprocess.run(["find", tree, "-type", "f", "-printf", "%s\\t%p\\0"],
                          stdout=subprocess.PIPE, check=True).stdout
    by_size = {}
    for record in walk.split(b"\0"):
        if record:
            size, path = record.split(b"\t", 1)
            by_size.setdefault(int(size), []).append(path)
    with open(listing, "wb") as f:
        for size, paths in by_size.items():
            if size > 0 and len(paths) > 1:
                f.write(b"\0".join(paths) + b"\0")
    walk_cmd = ["find", tree, "-printf", "%s %p\\n"]
    read_cmd = ["sh", "-c", f"xargs -0 cat < '{listing}' > /dev/null"]
    samples = []
    for _ in range(RUNS + 1):
        samples.append(run(walk_cmd)[0] + run(read_cmd)[0])
    return statistics.median(samples[1:])


def measure(name, brelvanto, tree):
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        base = floor(tree, scratch)
        for tool, (command, stdin, counts) in tools(brelvanto, tree, scratch).items():
            results = [run(command, stdin, cwd=scratch) for _ in range(RUNS + 1)][1:]
            wall = statistics.median(r[0] for r in results)
            rows.append({
                "tool": tool, "wall": wall,
                "user": statistics.median(r[1] for r in results),
                "sys": statistics.median(r[2] for r in results),
                "peak": max(r[3] for r in results),
                "found": counts(results[-1][4]),
            })
    jdupes = next(r["wall"] for r in rows if r["tool"] == "jdupes")
    print(f"\n{name}: floor {base:.2f} s")
    print(f"{'tool':10} {'wall s':>8} {'user s':>8} {'sys s':>8} {'peak MiB':>9} "
          f"{'x jdupes':>9} {'x floor':>8}  groups/files")
    ours = rows[0]["found"]
    for r in rows:
        same = "" if r["found"] == ours else "  (differs)"
        print(f"{r['tool']:10} {r['wall']:8.2f} {r['user']:8.2f} {r['sys']:8.2f} {r['peak']:9.1f} "
              f"{r['wall'] / jdupes:9.2f} {r['wall'] / base:8.2f}  {r['found'][0]}/{r['found'][1]}{same}",
              flush=True)


def main():
    brelvanto = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:]
    folders = corpus.make_all(BASE, SCALE)
    print(f"{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, scale {SCALE:g}, "
          f"median of {RUNS} warm runs")
    for name, tree in folders.items():
        if not wanted or name in wanted:
            measure(name, brelvanto, tree)


if __name__ == "__main__":
    main()
