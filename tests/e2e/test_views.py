"""File systems that hide who a file is.

A FUSE view of a folder of the tree (bindfs, mergerfs), mounted elsewhere in
the same tree, shows each file of the folder once more, with a device of its
own: a file and its view look like two copies, and removing either takes
both. Whichever of the two the walk meets first, every such removal stays,
saying why, in delete and trash mode, and nothing is lost.
"""
import os
from itertools import product

from harness import answers, group, header, one_pass, q
from test_filesystems import Mounting, walk
from test_removal import MODES, RemovalCase, hidden_left, read

SAME_FILE = ": 该文件与保留的文件是同一个文件, 只是经由另一条路径看到\n"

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
