"""A folder swapped for a symlink while the grouping runs is never read through.

The census counts `A/f` and `B/f`, identical; with BRELVANTO_PAUSE_AT=
before-grouping the program stops itself after the census, the test puts a
symlink to a folder outside the tree, holding an identical `f`, in `A`'s
place, and lets it go on. `A/f` is then no file of the tree: it must not be
listed, and nothing outside the tree may be opened.
"""
import ctypes
import os
import signal
import struct
import subprocess

from harness import BINARY, NONE_FOUND, Case, answers, header, normalise, one_pass
from test_removal import PAUSED_APART, end, wait_until_stopped

IN_ACCESS, IN_OPEN, IN_NONBLOCK = 0x1, 0x20, 0o4000


class Watch:
    """The opens and reads of files in one folder, as inotify reports them
    (a handle that reaches a folder without opening it reports nothing)."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(
                self.fd, os.fsencode(folder), IN_OPEN | IN_ACCESS) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def names(self):
        """The names opened or read since the last call."""
        seen = []
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return seen
        while data:
            _, _, _, length = struct.unpack_from("iIII", data)
            seen.append(data[16:16 + length].rstrip(b"\0").decode())
            data = data[16 + length:]
        return seen

    def close(self):
        os.close(self.fd)


class SwappedFolders(Case):
    def run_swapping(self, swap):
        """A list-only pass, paused after the census for `swap`."""
        env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="before-grouping")
        process = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=self.tree.base, env=env,
                                   process_group=PAUSED_APART)
        self.addCleanup(end, process)
        process.stdin.write(answers("n", "y", self.tree.root, "n", ""))
        process.stdin.close()
        process.stdin = None
        wait_until_stopped(process)
        swap()
        process.send_signal(signal.SIGCONT)
        out, err = process.communicate(timeout=120)
        self.assertEqual((process.returncode, err), (0, b""))
        return normalise(out).decode("utf-8", "surrogateescape")

    def test_a_folder_swapped_for_a_link_to_outside_is_not_read(self):
        # Small files are read whole with their samples through the folders
        # held for the reads; large ones are compared side by side.
        for size in (100, 100_000):
            with self.subTest(size=size):
                self.fresh_tree()
                content = bytes(range(256)) * (size // 256) + b"x" * (size % 256)
                self.tree.write("A/f", content)
                self.tree.write("B/f", content)
                self.tree.write("f", content, where=self.tree.outside)
                watch = Watch(self.tree.outside)
                self.addCleanup(watch.close)

                def swap():
                    os.rename(self.tree.path("A"), os.path.join(self.tree.base, "A-moved"))
                    os.symlink(self.tree.outside, self.tree.path("A"))
                    watch.names()  # what came before the swap is not the program's

                out = self.run_swapping(swap)
                self.assertEqual(out, header() + one_pass(NONE_FOUND))
                self.assertEqual(watch.names(), [], "a file outside the tree was opened or read")
