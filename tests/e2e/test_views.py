"""File systems that hide who a file is.

A FUSE view of a folder of the tree (bindfs, mergerfs), mounted elsewhere in
the same tree, shows each file of the folder once more, with a device of its
own: a file and its view look like two copies, and removing either takes
both. Whichever of the two the walk meets first, every such removal stays,
saying why, in delete and trash mode, and nothing is lost.

FAT and exFAT keep no status change time: a file rewritten in place with
other bytes of its size and its modification time put back shows the same
stamp. Rewritten so at the step between a copy's last check and its removal,
the kept file or the copy, the copy stays, and both contents live on.
"""
import os
import time
import signal
from itertools import product

from harness import answers, group, header, one_pass, q
from test_filesystems import Mounting, walk
from test_removal import (MODES, RemovalCase, Trash, contents_below, hidden_left, read,
                          wait_until_stopped)

SAME_FILE = ": 该文件与保留的文件是同一个文件, 只是经由另一条路径看到\n"
SEVERAL_FILES = ": 联合文件系统中这个名字对应多个文件, 移除它会一并移除其他文件\n"
SAME_TEXT = b"one text in several files\n"
CHANGED = ": 文件在比较之后已被改动\n"
FOUND = "发现相同文件:  "

NO_SPACE = ": 磁盘空间不足\n"

# How each view of a source folder is mounted, less the mount point, and why
# a copy in the source and a copy in the view stay. mergerfs makes nothing
# in a branch with less free space than its `minfreespace` (4 GiB unless
# told): in the test's small branch, neither a folder to set a copy aside in
# nor a trash, and a copy in the view unlinked where it is would take the
# kept file along.
VIEWS = {
    "bindfs": (lambda source: ["bindfs", source], SAME_FILE, SAME_FILE),
    "mergerfs": (lambda source: ["mergerfs", "-o", "minfreespace=0", source],
                 SAME_FILE, SAME_FILE),
    "mergerfs short of space": (lambda source: ["mergerfs", source], SAME_FILE, NO_SPACE),
}


class Views(Mounting, RemovalCase):
    def view_of_a_folder(self, tool, view_first):
        """A folder of files of unique contents and a view of it, both in the
        tree, the view met first by the walk or second: the view, the
        source, and the files in walk order."""
        for name in ("a", "b"):
            os.mkdir(self.tree.path(name))
        first, second = os.listdir(self.tree.root)
        view, source = (first, second) if view_first else (second, first)
        view, source = self.tree.path(view), self.tree.path(source)
        # With no birth times the source's files, like their views, are as
        # old as their change time: the walk order decides which is kept.
        image = self.image("ext4", "8M", "mkfs.ext4", "-q", "-F", "-I", "128")
        self.mount("ext4", "mount", "-o", "loop", image, target=source)
        for n in range(3):  # a size each, so the groups come in walk order
            self.tree.write(f"f{n}", b"unique " * (n + 1), where=source)
        self.mount(tool, *VIEWS[tool][0](source), target=view)
        return view, source, list(walk(self.tree.root))

    def test_a_file_and_its_own_view_are_never_removed_as_a_pair(self):
        for tool, view_first, (mode, answer, _, failed) in product(VIEWS, (True, False), MODES):
            with self.subTest(tool=tool, view_first=view_first, mode=mode):
                self.fresh_tree()
                view, source, met = self.view_of_a_folder(tool, view_first)
                # Files of the first folder the walk enters are kept.
                kept, copies = met[:3], met[3:]
                contents = {os.path.basename(p): read(p) for p in kept}
                out = self.run_program(answers("n", "n", answer, self.tree.root, ""))
                why = VIEWS[tool][1] if view_first else VIEWS[tool][2]
                body = "".join(group(n) + failed + q(copy) + why
                               for n, copy in enumerate(copies, 1))
                self.assertEqual(out.decode(), header(only="n") + one_pass(body))
                for name, content in contents.items():
                    self.assertEqual(read(os.path.join(source, name)), content)
                self.assertEqual(hidden_left(self.tree.base), [])
                self.assertEqual(self.home_trash().files(), [])


# Each kind of file system without change times: how to mount an image.
NO_CHANGE_TIMES = {
    "fat": ("mkfs.vfat", lambda case, image: case.mount("fat", "fusefat", "-o", "rw+", image)),
    "exfat": ("mkfs.exfat", lambda case, image: case.mount(
        "exfat", "mount.exfat-fuse", case.loop_device("exfat", image))),
}
SAME = b"the same 32 bytes in both files\n"
OTHER = b"other 32 bytes, its size, again\n"


class NoChangeTimes(Mounting, RemovalCase):
    def loop_device(self, fs, image):
        device = self.tool(fs, "losetup", "-f", "--show", image).strip()
        self.addCleanup(self.tool, fs, "losetup", "-d", device)
        return device

    def pair_on(self, fs):
        """Two files of one content on a fresh file system of the kind:
        the kept one and its copy, as a list-only pass shows them."""
        mkfs, mount = NO_CHANGE_TIMES[fs]
        top = mount(self, self.image(fs, "16M", mkfs))
        for name in ("one", "two"):
            self.tree.write(name, SAME, where=top)
        out = self.run_program(answers("n", "y", self.tree.root, "n", "")).decode()
        listed = [line[len(FOUND):] for line in out.splitlines() if line.startswith(FOUND)]
        names = {q(os.path.join(top, n)): os.path.join(top, n) for n in ("one", "two")}
        kept, copy = (names[shown] for shown in listed)
        return kept, copy

    def test_a_rewrite_with_its_time_put_back_keeps_the_copy(self):
        for fs, rewritten, (mode, answer, _, failed) in product(
                NO_CHANGE_TIMES, ("kept", "copy"), MODES):
            with self.subTest(fs=fs, rewritten=rewritten, mode=mode):
                self.fresh_tree()
                kept, copy = self.pair_on(fs)
                victim = kept if rewritten == "kept" else copy
                process = self.start(answers("n", "n", answer, self.tree.root, ""))
                wait_until_stopped(process)
                rewrite_keeping_its_time(victim, OTHER)
                process.send_signal(signal.SIGCONT)
                out, err = process.communicate(timeout=120)
                self.assertEqual((process.returncode, err), (0, b""))
                self.assertIn(group(1) + failed + q(copy) + CHANGED, out.decode())
                self.assertEqual(read(victim), OTHER)
                self.assertEqual(read(kept if victim == copy else copy), SAME)
                top_trash = Trash(os.path.join(os.path.dirname(copy), ".Trash-0"))
                self.assertEqual((self.home_trash().files(), top_trash.files()), ([], []))
                self.assertEqual(hidden_left(self.tree.base), [])


def rewrite_keeping_its_time(path, content):
    """Writes `content` over the file in place and puts its times back."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.write(content)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    after = os.stat(path)
    assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)


class Unions(Mounting, RemovalCase):
    """A union file system (mergerfs) shows the files of one name in all its
    branches under that one name, and renames or removes them all at once. A
    copy there that stands for files of several branches stays, whatever the
    union's create policy; nothing is lost, and every line tells the truth."""

    POLICIES = {"first found": ["-o", "category.create=ff"], "default": []}
    UNIQUE = b"the only file of its content\n"

    def fixture(self, kept_in_branch):
        """The branches `a` and `o` on a file system without birth times, and
        their union: its `f` stands for `a/f` and `o/f`, and is as old as
        `a/f`, which is the kept file, or younger than it with a kept file
        beside it and `o/f` a file of its own. The kept file, the union's
        folder and the branches."""
        for name in ("m", "x"):
            os.mkdir(self.tree.path(name))
        # The union met first, so that its copy goes before the branch's own
        # name does; met last where its `f` would tie with the kept `a/f`.
        first, last = (self.tree.path(name) for name in os.listdir(self.tree.root))
        union, disk = (last, first) if kept_in_branch else (first, last)
        image = self.image("ext4", "8M", "mkfs.ext4", "-q", "-F", "-I", "128")
        self.mount("ext4", "mount", "-o", "loop", image, target=disk)
        branches = [os.path.join(disk, b) for b in ("a", "o")]
        if kept_in_branch:
            kept = self.tree.write("f", SAME_TEXT, where=branches[0])
            time.sleep(1.1)  # change times in whole seconds
            self.tree.write("f", SAME_TEXT, where=branches[1])
        else:
            kept = self.tree.write("k", SAME_TEXT, where=disk)
            time.sleep(1.1)
            self.tree.write("f", SAME_TEXT, where=branches[0])
            self.tree.write("f", self.UNIQUE, where=branches[1])
        return kept, union, branches

    def test_a_name_for_files_of_several_branches_is_not_removed(self):
        rows = product(self.POLICIES, (False, True), MODES)
        for policy, kept_in_branch, (mode, answer, _, failed) in rows:
            with self.subTest(policy=policy, kept_in_branch=kept_in_branch, mode=mode):
                self.fresh_tree()
                kept, union, branches = self.fixture(kept_in_branch)
                contents = contents_below(self.tree.root)
                self.mount("mergerfs", "mergerfs", *self.POLICIES[policy], ":".join(branches),
                           target=union)
                said = self.run_program(answers("n", "n", answer, self.tree.root, "")).decode()
                self.assertIn(failed + q(os.path.join(union, "f")) + SEVERAL_FILES, said)
                self.assertEqual(read(kept), SAME_TEXT)
                self.assertEqual(contents_below(self.tree.root) & contents, contents)
                done = failed[:-len("失败")]
                for line in said.splitlines():
                    if line.startswith(done):
                        path = line[len(done):].split("'")[1]
                        self.assertEqual(os.path.lexists(path), line.startswith(failed), line)
                self.assertEqual(hidden_left(self.tree.base), [])
                for folder, names, _ in os.walk(self.tree.base):
                    for name in names:
                        if name.startswith(".Trash") or name == "Trash":
                            Trash(os.path.join(folder, name)).assertWhole(self)
