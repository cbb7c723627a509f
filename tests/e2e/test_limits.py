"""A low limit on open descriptors: the same groups, in the same order, as without one.

An open refused for want of a descriptor holds the walk or the reads back; it
never makes a folder or a file count as unreadable.
"""
import os
import random
import subprocess

from harness import BINARY, NONE_FOUND, Case, answers, normalise, q, recycle_failed

GROUP_LINE = "第 ".encode()


class Limits(Case):
    def run_under(self, nofile=None, pass_fds=(), stdin=None):
        """A pass over the tree, list-only unless `stdin` answers otherwise,
        under `prlimit --nofile=N` when given, with `pass_fds` left open for
        it: how it ended."""
        command = [BINARY]
        if nofile is not None:
            command = ["prlimit", f"--nofile={nofile}", "--"] + command
        stdin = stdin or answers("n", "y", self.tree.root, "n", "")
        return subprocess.run(command, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=self.tree.base, env=self.tree.env(), timeout=600,
                              pass_fds=pass_fds)

    def run_limited(self, nofile=None, pass_fds=()):
        """The output of a pass that `run_under` ran, which must end well."""
        done = self.run_under(nofile, pass_fds)
        self.assertEqual(done.stderr.decode(errors="replace"), "")
        self.assertEqual(done.returncode, 0)
        return normalise(done.stdout)

    def assertSameGroups(self, limited, unlimited):
        # The number of groups first, for a short message; then every byte.
        self.assertEqual(limited.count(GROUP_LINE), unlimited.count(GROUP_LINE))
        self.assertEqual(limited, unlimited)

    def write_quickly(self, rel, content):
        # Creation order does not matter here: every run is compared with the
        # run without a limit on the same tree.
        path = self.tree.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_many_small_sets_of_copies(self):
        # Pairs and triples of two sizes spread over a few folders, and a set
        # of copies (with near twins of the same first and last 4 KiB) larger
        # than a low limit lets be open side by side.
        rng = random.Random(5)
        serial = 0

        def write(content):
            nonlocal serial
            self.write_quickly(f"d{serial % 7}/f{serial}", content)
            serial += 1

        for _ in range(150):
            content = rng.randbytes(5000)
            for _ in range(2):
                write(content)
        for _ in range(100):
            content = rng.randbytes(70000)
            for _ in range(3):
                write(content)
        base = bytearray(rng.randbytes(20000))
        twin = bytearray(base)
        twin[10000] ^= 0x40
        for copy in range(70):
            write(bytes(base if copy % 7 < 4 else twin))

        unlimited = self.run_limited()
        self.assertEqual(unlimited.count(GROUP_LINE), 150 + 100 + 2)
        for nofile in (64, 32, 16):
            with self.subTest(nofile=nofile):
                self.assertSameGroups(self.run_limited(nofile), unlimited)

    def test_descriptors_the_program_was_started_with(self):
        # The folders held open for the reads share the limit with whatever
        # the program inherited: 30 folders, each with a pair of small copies
        # and a pair of large ones, under limits that such descriptors
        # already take most of.
        rng = random.Random(7)
        for folder in range(30):
            for size in (300, 20000):
                content = rng.randbytes(size)
                for copy in range(2):
                    self.write_quickly(f"d{folder:02}/s{size}-{copy}", content)
        unlimited = self.run_limited()
        self.assertEqual(unlimited.count(GROUP_LINE), 60)
        # The lowest numbers taken, and the highest, which leaves the low
        # ones free: how many are open counts, not which.
        for nofile, inherited, lowest in ((64, 44, None), (16, 7, None), (64, 48, 16),
                                          (32, 23, 9)):
            with self.subTest(nofile=nofile, inherited=inherited, lowest=lowest):
                taken = self.open_descriptors(inherited, lowest)
                try:
                    limited = self.run_limited(nofile, pass_fds=taken)
                finally:
                    for fd in taken:
                        os.close(fd)
                self.assertSameGroups(limited, unlimited)

    def test_too_few_descriptors_free_to_search_stop_the_program(self):
        # 100 pairs, each in a folder of its own, under limits that what the
        # program inherited takes all but a few of, with the three standard
        # ones: where fewer than four are free no tree can be walked in full,
        # and the program says so and ends with 1; from four on (a ring from
        # five) it finds every pair.
        rng = random.Random(9)
        for folder in range(100):
            content = rng.randbytes(300)
            for copy in range(2):
                self.write_quickly(f"d{folder:03}/f{copy}", content)
        unlimited = self.run_limited()
        self.assertEqual(unlimited.count(GROUP_LINE), 100)
        for nofile, inherited, works in ((16, 11, False), (64, 59, False), (16, 10, False),
                                         (1024, 1018, False), (16, 9, True), (64, 57, True),
                                         (16, 8, True), (64, 56, True)):
            with self.subTest(nofile=nofile, inherited=inherited):
                taken = self.open_descriptors(inherited, None)
                try:
                    done = self.run_under(f"{nofile}:{nofile}", pass_fds=taken)
                finally:
                    for fd in taken:
                        os.close(fd)
                if works:
                    self.assertEqual((done.returncode, done.stderr), (0, b""))
                    self.assertSameGroups(normalise(done.stdout), unlimited)
                else:
                    self.assertEqual(done.returncode, 1)
                    self.assertIn("可用的文件描述符不足", done.stderr.decode(errors="replace"))
                    self.assertNotIn(NONE_FOUND.encode(), done.stdout)
                    self.assertNotIn(GROUP_LINE, done.stdout)

    def test_a_removal_short_of_descriptors_says_so(self):
        # Descriptors enough to search and to delete, too few for the trash's
        # own folders and the check of the copy's real path: the copy stays,
        # and its line gives that reason, not another.
        self.tree.write("kept", b"same")
        copy = self.tree.write("d/copy", b"same")
        for inherited in (7, 8, 9):
            with self.subTest(inherited=inherited):
                taken = self.open_descriptors(inherited, None)
                try:
                    done = self.run_under("16:16", taken,
                                          answers("n", "n", "y", self.tree.root, ""))
                finally:
                    for fd in taken:
                        os.close(fd)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertIn(recycle_failed(copy, "同时打开的文件过多").encode(),
                              done.stdout)
                with open(copy, "rb") as f:
                    self.assertEqual(f.read(), b"same")

    @staticmethod
    def open_descriptors(count, lowest):
        """`count` descriptors on /dev/null: the lowest free numbers, or those
        from `lowest` on."""
        if lowest is None:
            return [os.open(os.devnull, os.O_RDONLY) for _ in range(count)]
        taken = []
        source = os.open(os.devnull, os.O_RDONLY)
        try:
            number = lowest
            while len(taken) < count:
                try:
                    os.fstat(number)  # in use here: not ours to take
                except OSError:
                    os.dup2(source, number)
                    taken.append(number)
                number += 1
        finally:
            os.close(source)
        return taken

    def test_a_tree_deeper_than_the_folders_the_walk_keeps_open(self):
        # 100 folders one inside the other, a pair at the bottom and one in a
        # side branch halfway down, which the walk reaches with the folders
        # above it closed.
        chain = "/".join(f"level{depth:03}" for depth in range(100))
        halfway = "/".join(f"level{depth:03}" for depth in range(40))
        expected = [
            self.write_quickly(f"{chain}/bottom-a", b"at the bottom"),
            self.write_quickly(f"{chain}/bottom-b", b"at the bottom"),
            self.write_quickly(f"{halfway}/side/side-a", b"in a side branch"),
            self.write_quickly(f"{halfway}/side/side-b", b"in a side branch"),
        ]
        unlimited = self.run_limited()
        self.assertEqual(unlimited.count(GROUP_LINE), 2)
        for path in expected:
            self.assertIn(f"'{path}'".encode(), unlimited)
        self.assertSameGroups(self.run_limited(16), unlimited)
