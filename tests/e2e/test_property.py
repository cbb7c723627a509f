"""Random trees, disposed of in every way the program offers: no content is
ever lost, every removed path was an extra copy whose content a remaining file
still holds, nothing outside the tree changes, and after a removal a new search
finds nothing left to remove.

Seeded and repeatable: BRELVANTO_PROPERTY_TREES sets how many trees (a longer
soak takes thousands), BRELVANTO_PROPERTY_SEED the first seed.
"""
import os
import random
import re

from harness import NONE_FOUND, Case, answers

TREES = int(os.environ.get("BRELVANTO_PROPERTY_TREES", "210"))
FIRST_SEED = int(os.environ.get("BRELVANTO_PROPERTY_SEED", "1"))

# The dialogue's answers for each way of disposing, and the reply at the end.
MODES = [
    ("delete", ["n", "n", "n"], None),
    ("recycle", ["n", "n", "y"], None),
    ("list d", ["n", "y"], "d"),
    ("list r", ["n", "y"], "r"),
    ("list n", ["n", "y"], "n"),
    ("list D", ["n", "y"], "D"),
    ("list empty", ["n", "y"], ""),
]

NAMES = [b"plain", b"with space", b"it's", b'q"uote', b"new\nline", b"back\\slash",
         "重复".encode(), b"bad\xff", b"tab\t", "nbsp\u00a0".encode(), b".hidden"]


def contents_pool(rng):
    """Blobs and near twins of them that differ in the first, a middle or the last byte."""
    pool = []
    for size in rng.sample([1, 5, 100, 3000, 70000], 3):
        blob = bytes(rng.getrandbits(8) for _ in range(min(size, 64))) * (size // 64 + 1)
        blob = blob[:size]
        pool.append(blob)
        for at in (0, size // 2, size - 1):
            twin = bytearray(blob)
            twin[at] ^= 0xFF
            pool.append(bytes(twin))
    return pool


def build(rng, root, outside):
    """A random tree: nested folders, copies and near copies, empty files,
    hard links, and symlinks to files and folders inside and outside."""
    pool = contents_pool(rng)
    dirs = [root]
    for _ in range(rng.randint(0, 5)):
        parent = rng.choice(dirs)
        path = os.path.join(parent, b"d" + rng.choice(NAMES) + str(len(dirs)).encode())
        os.mkdir(path)
        dirs.append(path)
    for i in range(3):
        with open(os.path.join(outside, b"o%d" % i), "wb") as f:
            f.write(rng.choice(pool))
    os.mkdir(os.path.join(outside, b"folder"))
    files = []
    for i in range(rng.randint(2, 16)):
        path = os.path.join(rng.choice(dirs), rng.choice(NAMES) + b"%d" % i)
        with open(path, "wb") as f:
            f.write(b"" if rng.random() < 0.1 else rng.choice(pool[: rng.randint(1, len(pool))]))
        files.append(path)
    for i in range(rng.randint(0, 4)):
        where = os.path.join(rng.choice(dirs), b"link%d" % i)
        kind = rng.random()
        if kind < 0.3:
            os.link(rng.choice(files), where)
        elif kind < 0.5:
            os.symlink(rng.choice(files), where)
        elif kind < 0.7:
            os.symlink(os.path.join(outside, b"o%d" % rng.randint(0, 2)), where)
        elif kind < 0.85:
            os.symlink(rng.choice([os.path.join(outside, b"folder"), rng.choice(dirs)]), where)
        else:
            os.symlink(os.path.join(outside, b"nowhere"), where)


def entries(top):
    """path -> (kind, bytes read through links or None) for everything under top."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            data = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            seen[path] = ("link" if os.path.islink(path) else "dir" if os.path.isdir(path)
                          else "file", os.readlink(path) if os.path.islink(path) else None, data)
    return seen


def held(snapshot):
    return {data for _, _, data in snapshot.values() if data}


class Property(Case):
    def test_random_trees_lose_nothing_in_any_mode(self):
        for seed in range(FIRST_SEED, FIRST_SEED + TREES):
            name, replies, reply = MODES[seed % len(MODES)]
            with self.subTest(seed=seed, mode=name):
                self.fresh_tree()
                self.check_one(random.Random(seed), replies, reply)

    def check_one(self, rng, replies, reply):
        root, outside = self.tree.root.encode(), self.tree.outside.encode()
        trash = os.path.join(self.tree.trash_home, "Trash", "files").encode()
        build(rng, root, outside)
        tree_before, outside_before = entries(root), entries(outside)

        stdin = answers(*replies, self.tree.root) + (answers(reply) if reply is not None else b"")
        output = self.run_program(stdin + b"\n").decode("utf-8", "surrogateescape")

        tree_after = entries(root)
        trash_after = entries(trash) if os.path.isdir(trash) else {}
        self.assertEqual(entries(outside), outside_before, "something outside changed")
        self.assertEqual(held(tree_after) | held(trash_after), held(tree_before), "content lost")

        removed = [p for p in tree_before if p not in tree_after]
        for path in removed:
            kind, _, data = tree_before[path]
            self.assertNotEqual(kind, "dir")
            survivors = [p for p, (k, _, d) in tree_after.items() if d == data and p != path]
            self.assertTrue(data and survivors, f"{path!r} removed with no copy left")

        # The first result follows the prompt on its line, which has no line end.
        successes = re.findall("(?:直接删除重复文件|回收重复文件)['\"]", output)
        self.assertEqual(len(successes), len(removed))
        for failure in re.findall("重复文件失败.*", output):
            # Only a link whose target went as an earlier copy of its group.
            self.assertTrue(failure.endswith(": 链接指向的文件刚作为重复文件被移除"), failure)

        acted = reply in (None, "d", "r")
        if not acted:
            self.assertEqual(tree_after, tree_before)
            return
        to_trash = reply == "r" or (reply is None and replies[-1] == "y")
        self.assertEqual(len(trash_after), len(removed) if to_trash else 0)
        again = self.run_program(answers("n", "y", self.tree.root, "n", "")).decode(
            "utf-8", "surrogateescape")
        self.assertIn(NONE_FOUND, again, "a copy was left behind")
