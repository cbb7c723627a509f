"""The same small tree on each kind of file system the program may meet: ext4,
xfs and btrfs on loop images (btrfs with a subvolume and reflinked copies),
tmpfs, an overlay whose copies lie in its lower layer, a bind mount inside the
tree, and through FUSE bindfs, NTFS (ntfs-3g), FAT (fusefat) and exFAT
(exfat-fuse). On each, a list-only pass shows the groups oldest first; delete
mode removes the extra copies and keeps the oldest; trash mode moves them to
the trash of their own file system, where trash-cli lists and restores them;
and a second pass finds nothing, the trash included.

Which file a directory listing returns first differs from one file system to
the next, so the expected output is built from the order the walk meets the
files here (files of a folder before its subfolders, each in the order the
folder lists them), their age in the fixture, and which names lead to one
file. A file system that cannot be made or mounted here is skipped by name.
"""
import os
import shutil
import stat
import subprocess
import time
from dataclasses import dataclass, field
from typing import Callable

from harness import CANCELLED, NONE_FOUND, Case, answers, group, header, listing, one_pass, q
from test_removal import Trash, hidden_left, read

PAIR = b"a pair of copies\n"
OTHER = b"a pair of copiez\n"  # the pair's size, another content
TRIPLE = b"three copies of one text\n"
NAMED = b"copies under odd names\n"
FOUND = "发现相同文件:  "
DELETED, DELETE_FAILED = "直接删除重复文件", "直接删除重复文件失败"
RECYCLED, RECYCLE_FAILED = "回收重复文件", "回收重复文件失败"
REMOVED_ELSEWHERE = ": 同一文件刚已经由另一个路径移除\n"

NO_TRASH = "回收站无法接收该文件"

# Odd names, with the quoted form of their path in messages.
NEWLINE = (b"new\nline", "'{dir}/new\\nline'")
NOT_UTF8 = (b"bad\xff\xfe name", "'{dir}/bad\\udcff\\udcfe name'")
APOSTROPHE = (b"it's", "\"{dir}/it's\"")
CHINESE = ("重复 文件".encode(), "'{dir}/重复 文件'")
SPACES = (b"two  spaces", "'{dir}/two  spaces'")
POSIX_NAMES = [NEWLINE, NOT_UTF8]
SHOWN = dict([NEWLINE, NOT_UTF8, APOSTROPHE, CHINESE, SPACES])


def shown(path):
    """A path as messages show it."""
    folder, name = os.path.split(os.fsencode(path))
    if name in SHOWN:
        return SHOWN[name].format(dir=os.fsdecode(folder))
    return q(path)


@dataclass
class Volume:
    views: list  # the folders the fixture shows up in, inside the tree
    ages: dict  # a name below a view -> its age in the fixture
    upper: str = None  # an overlay's upper layer
    remount: Callable = None  # mounts an image afresh, no name of it in memory


@dataclass
class Kind:
    """A kind of file system: how to make and mount it, and what it keeps."""
    name: str
    make: Callable  # (case, populate) -> Volume
    tick: float = 0.02  # seconds between two ages, more than its times' step
    hard_links: bool = True
    symlinks: bool = True
    # Creation times that a later change of metadata leaves alone.
    keeps_birth: bool = True
    names: list = field(default_factory=lambda: POSIX_NAMES)
    subvolume: bool = False
    reflink: bool = False
    # (a copy's path below the view, mode) -> why it stays, for copies this
    # file system does not let go: a safe failure, with its line.
    stays: Callable = lambda rel, mode: None


@dataclass
class Met:
    """A file as the walk meets it."""
    path: str
    content: bytes
    age: int
    file: tuple  # device and inode, links followed
    entry: tuple  # the name itself: its folder's device and inode, and the name


def loop_image(fs, size, *mkfs):
    def make(case, populate):
        image = case.image(fs, size, *mkfs)
        top = case.mount(fs, "mount", "-o", "loop", image)

        def remount():
            subprocess.run(["umount", top], check=True)
            subprocess.run(["mount", "-o", "loop", image, top], check=True)
        return Volume([top], populate(top), remount=remount)
    return make


def tmpfs(case, populate):
    top = case.mount("tmpfs", "mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs")
    return Volume([top], populate(top))


def overlay(case, populate):
    layers = {name: os.path.join(case.tree.base, name) for name in ("lower", "upper", "work")}
    for folder in layers.values():
        os.mkdir(folder)
    ages = populate(layers["lower"])
    options = "lowerdir={lower},upperdir={upper},workdir={work}".format(**layers)
    top = case.mount("overlay", "mount", "-t", "overlay", "-o", options, "overlay")
    return Volume([top], ages, upper=layers["upper"])


def bind(case, populate):
    source = case.tree.mkdir("a")
    ages = populate(source)
    view = case.mount("bind", "mount", "--bind", source, target=case.tree.path("b"))
    return Volume([source, view], ages)


def bindfs(case, populate):
    source = os.path.join(case.tree.base, "bindfs-source")
    os.mkdir(source)
    top = case.mount("bindfs", "bindfs", source)
    return Volume([top], populate(top))


def ntfs(case, populate):
    image = case.image("ntfs", "16M", "mkfs.ntfs", "-q", "-F", "-f")
    # With permissions, chmod changes the file's status change time.
    top = case.mount("ntfs", "ntfs-3g", "-o", "permissions", image)
    return Volume([top], populate(top))


def fat(case, populate):
    image = case.image("fat", "16M", "mkfs.vfat")
    top = case.mount("fat", "fusefat", "-o", "rw+", image)
    return Volume([top], populate(top))


def exfat(case, populate):
    # exfat-fuse takes a block device, not an image file.
    image = case.image("exfat", "16M", "mkfs.exfat")
    device = case.tool("exfat", "losetup", "-f", "--show", image).strip()
    case.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
    top = case.mount("exfat", "mount.exfat-fuse", device)
    return Volume([top], populate(top))


KINDS = [
    Kind("ext4", loop_image("ext4", "64M", "mkfs.ext4", "-q", "-F")),
    Kind("xfs", loop_image("xfs", "300M", "mkfs.xfs", "-q", "-f"), reflink=True),
    # A file of a subvolume cannot be renamed out of it, and a trash at the
    # subvolume's own top is one no trash client finds: in trash mode its
    # copies stay.
    Kind("btrfs", loop_image("btrfs", "128M", "mkfs.btrfs", "-q", "-f"),
         subvolume=True, reflink=True,
         stays=lambda rel, mode: NO_TRASH if mode == "trash" and rel.startswith("sub/") else None),
    Kind("tmpfs", tmpfs),
    # A hard-linked file of the lower layer is copied up as a new file with
    # a new inode when one of its names is moved: it goes as a file holding
    # exactly the kept file's content.
    Kind("overlay", overlay),
    Kind("bind", bind),
    Kind("bindfs", bindfs, keeps_birth=False),
    # ntfs-3g has no birth time in statx; the creation time NTFS keeps is
    # read from the file's attributes, so a later chmod or link leaves it.
    Kind("ntfs", ntfs, names=[NEWLINE, CHINESE]),
    # fusefat sets a file's modification time to the moment it is renamed:
    # a copy moved aside, or into the trash, goes as a file holding exactly
    # the kept file's content.
    Kind("fat", fat, tick=2.1, hard_links=False, symlinks=False, keeps_birth=False,
         names=[APOSTROPHE, SPACES]),
    Kind("exfat", exfat, tick=1.1, hard_links=False, symlinks=False, keeps_birth=False,
         names=[APOSTROPHE, CHINESE]),
]


def walk(folder):
    """The files below `folder` in the order the program's walk meets them."""
    with os.scandir(folder) as listed:
        entries = list(listed)
    folders = [e for e in entries if e.is_dir()]
    yield from (e.path for e in entries if not e.is_dir())
    for entry in folders:
        if not entry.is_symlink():
            yield from walk(entry.path)


def expected_groups(met):
    """Groups as the program must form them: by size in walk order, then by
    content, each sorted by age (ties in walk order) and led by its oldest
    file; another name of the leading file is never its duplicate."""
    by_size = {}
    for m in met:
        by_size.setdefault(len(m.content), {}).setdefault(m.content, []).append(m)
    groups = []
    for entries in by_size.values():
        for entry in entries.values():
            left = sorted(entry, key=lambda m: m.age)
            while left:
                members = [left[0]] + [m for m in left[1:] if m.file != left[0].file]
                left = [m for m in left if m not in members]
                if len(members) > 1:
                    groups.append(members)
    return groups


def listed_text(groups):
    if not groups:
        return header() + one_pass(NONE_FOUND)
    body = "".join(group(n) + "".join(FOUND + shown(m.path) + "\n" for m in members)
                   for n, members in enumerate(groups, 1))
    copies = [m.path for members in groups for m in members[1:]]
    return header() + one_pass(body + listing(copies, CANCELLED))


def removal_text(groups, done, failed, why_stays):
    """What delete or trash mode says: a line per copy; a name that reaches a
    file already removed through another path (a bind mount) says so, and a
    copy the file system does not let go says why."""
    gone, body = set(), ""
    for n, members in enumerate(groups, 1):
        body += group(n)
        for copy in members[1:]:
            if why_stays(copy):
                body += failed + shown(copy.path) + ": " + why_stays(copy) + "\n"
            elif copy.entry in gone:
                body += failed + shown(copy.path) + REMOVED_ELSEWHERE
            else:
                body += done + shown(copy.path) + "\n"
                gone.add(copy.entry)
    return header(only="n") + one_pass(body or NONE_FOUND)


def reached_first(groups, why_stays):
    """The copies each removal reaches for the first time."""
    seen, first = set(), []
    for members in groups:
        for copy in members[1:]:
            if copy.entry not in seen and not why_stays(copy):
                seen.add(copy.entry)
                first.append(copy)
    return first


def is_utf8(path):
    try:
        os.fsencode(path).decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


class Mounting(Case):
    """Makes and mounts file systems for a test, skipping it where that
    cannot be done."""

    def tool(self, fs, *command):
        """Runs a tool that makes or mounts a file system, or skips the test."""
        if shutil.which(command[0]) is None:
            self.skipTest(f"{fs}: {command[0]} is not installed")
        done = subprocess.run(command, capture_output=True)
        if done.returncode != 0:
            self.skipTest(f"{fs}: {' '.join(command)} failed: "
                          + done.stderr.decode(errors="replace").strip())
        return done.stdout.decode(errors="replace")

    def image(self, fs, size, *mkfs):
        image = os.path.join(self.tree.base, fs + ".img")
        with open(image, "wb") as f:
            f.truncate(int(size[:-1]) << 20)
        self.tool(fs, *mkfs, image)
        return image

    def mount(self, fs, *command, target=None):
        """Mounts on `target` (the tree's `vol` by default) until the test ends."""
        target = target or self.tree.mkdir("vol")
        os.makedirs(target, exist_ok=True)
        self.tool(fs, *command, target)
        self.addCleanup(subprocess.run, ["umount", "-l", target], capture_output=True)
        return target


class FileSystems(Mounting):
    def populate(self, kind, top):
        """Writes the fixture below `top`, oldest first, and returns each
        name's age (a link's is its target's)."""
        ages = {}

        def put(rel, content, age):
            path = os.path.join(top, os.fsdecode(rel))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
            ages[os.fsdecode(rel)] = age

        if kind.subvolume:
            self.tool(kind.name, "btrfs", "subvolume", "create", os.path.join(top, "sub"))
        put("keep/pair", PAIR, 0)
        put("keep/triple", TRIPLE, 0)
        put("keep/named", NAMED, 0)
        time.sleep(kind.tick)
        put("pair", PAIR, 1)
        put("other", OTHER, 1)
        put("sub/triple", TRIPLE, 1)
        if kind.hard_links:
            os.link(os.path.join(top, "sub/triple"), os.path.join(top, "sub/hard"))
            ages["sub/hard"] = 1
        if kind.symlinks:  # in the top folder, so the walk meets it before its target
            os.symlink("sub/triple", os.path.join(top, "link"))
            ages["link"] = 1
        put(kind.names[0][0], NAMED, 1)
        time.sleep(kind.tick)
        if kind.reflink:
            os.makedirs(os.path.join(top, "sub/deep"))
            self.tool(kind.name, "cp", "--reflink=always", os.path.join(top, "sub/triple"),
                      os.path.join(top, "sub/deep/triple"))
            ages["sub/deep/triple"] = 2
        else:
            put("sub/deep/triple", TRIPLE, 2)
        put(kind.names[1][0], NAMED, 2)
        if kind.keeps_birth:
            # The oldest files' metadata changes last: their status change
            # time is now the newest, their creation time still the oldest.
            time.sleep(kind.tick)
            os.chmod(os.path.join(top, "keep/pair"), 0o600)
            if kind.hard_links:
                os.link(os.path.join(top, "keep/triple"), os.path.join(top, "keep/triple-link"))
                ages["keep/triple-link"] = 0
        return ages

    def build(self, kind):
        """The fixture on a fresh file system of the kind, in the test's
        tree, and the groups the program must find in it."""
        volume = kind.make(self, lambda top: self.populate(kind, top))
        met = []
        for path in walk(self.tree.root):
            [view] = [v for v in volume.views if path.startswith(v + "/")]
            folder = os.stat(os.path.dirname(path))
            target = os.stat(path)
            met.append(Met(path, read(path), volume.ages[path[len(view) + 1:]],
                           (target.st_dev, target.st_ino),
                           (folder.st_dev, folder.st_ino, os.path.basename(path))))
        groups = expected_groups(met)
        # The fixture means what it says: one group per content, each led by
        # its oldest file.
        self.assertEqual(sorted(members[0].content for members in groups),
                         sorted([PAIR, TRIPLE, NAMED]))
        self.assertEqual({members[0].age for members in groups}, {0})
        return volume, groups

    def run_text(self, *replies):
        out = self.run_program(answers(*replies))
        return out.decode("utf-8", "surrogateescape")

    def assertRemoved(self, groups, why_stays):
        """The oldest of each group kept, every copy gone but those that
        stay, nothing lost."""
        for members in groups:
            self.assertEqual(read(members[0].path), members[0].content, members[0].path)
            for copy in members[1:]:
                if why_stays(copy):
                    self.assertEqual(read(copy.path), copy.content, copy.path)
                else:
                    self.assertFalse(os.path.lexists(copy.path), copy.path)
        self.assertEqual(self.contents_left(), {PAIR, OTHER, TRIPLE, NAMED})
        self.assertEqual(hidden_left(self.tree.root), [])

    def contents_left(self):
        """The contents of the regular files in the tree, outside any trash."""
        contents = set()
        for folder, folders, files in os.walk(self.tree.root):
            folders[:] = [f for f in folders if not f.startswith(".Trash")]
            for name in files:
                path = os.path.join(folder, name)
                if stat.S_ISREG(os.lstat(path).st_mode):
                    contents.add(read(path))
        return contents

    def assertSecondPassFindsNothing(self):
        self.assertEqual(self.run_text("n", "y", self.tree.root, "n", ""),
                         header() + one_pass(NONE_FOUND))

    def trash_folders(self):
        """The home trash and the trash folders inside the tree."""
        folders = [os.path.join(self.tree.trash_home, "Trash")]
        for folder, names, _ in os.walk(self.tree.root):
            folders += [os.path.join(folder, n) for n in names if n.startswith(".Trash")]
        return folders

    def trash_records(self):
        """The original path of everything in the trash folders."""
        paths = set()
        for folder in self.trash_folders():
            top = os.fsencode(os.path.dirname(folder))
            paths.update(os.path.join(top, p) for p in Trash(folder).records().values())
        return paths

    def trash_cli(self, *command, stdin=b""):
        done = subprocess.run(command, input=stdin, capture_output=True, cwd=self.tree.root,
                              env=self.tree.env(), timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def stays(self, kind, volume, mode):
        """Why a copy stays in `mode` on this kind of file system, if it does."""
        def why(copy):
            [view] = [v for v in volume.views if copy.path.startswith(v + "/")]
            return kind.stays(copy.path[len(view) + 1:], mode)
        return why

    def check(self, kind):
        volume, groups = self.build(kind)
        root = self.tree.root
        if volume.remount:
            # As after a restart: the census meets names the kernel no
            # longer holds, which it must read from the image again before
            # it can give their status.
            volume.remount()
        with self.subTest("list only"):
            self.assertEqual(self.run_text("n", "y", root, "n", ""), listed_text(groups))
        with self.subTest("delete"):
            said = self.run_text("n", "n", "n", root, "")
            why_stays = self.stays(kind, volume, "delete")
            self.assertEqual(said, removal_text(groups, DELETED, DELETE_FAILED, why_stays))
            self.assertRemoved(groups, why_stays)
            if not any(why_stays(c) for members in groups for c in members[1:]):
                if volume.upper:
                    self.assertOnlyWhiteouts(volume.upper)
                self.assertSecondPassFindsNothing()
        with self.subTest("trash"):
            self.fresh_tree()
            volume, groups = self.build(kind)
            said = self.run_text("n", "n", "y", self.tree.root, "")
            why_stays = self.stays(kind, volume, "trash")
            self.assertEqual(said, removal_text(groups, RECYCLED, RECYCLE_FAILED, why_stays))
            self.assertRemoved(groups, why_stays)
            if not any(why_stays(c) for members in groups for c in members[1:]):
                self.assertSecondPassFindsNothing()
            self.assertRestoredByTrashCli(reached_first(groups, why_stays))

    def assertRestoredByTrashCli(self, trashed):
        """trash-list lists every trashed copy, and trash-restore puts each
        back where it was, with its content."""
        for folder in self.trash_folders():
            Trash(folder).assertWhole(self)
        listed = self.trash_cli("trash-list")
        for copy in trashed:
            if is_utf8(copy.path):
                self.assertIn(b" " + os.fsencode(copy.path) + b"\n", listed)
            else:  # trash-cli reads such bytes as U+FFFD: the record itself is checked
                self.assertIn(os.fsencode(copy.path), self.trash_records())
        for copy in trashed:
            if is_utf8(copy.path):
                said = self.trash_cli("trash-restore", copy.path, stdin=b"0\n")
                self.assertIn(b"[0..0]", said)  # the one file trashed from there
        for copy in trashed:
            if is_utf8(copy.path):
                self.assertEqual(read(copy.path), copy.content, copy.path)

    def assertOnlyWhiteouts(self, upper):
        """The upper layer holds folders and whiteouts, no copy of any data."""
        for folder, _, names in os.walk(upper):
            for name in names:
                entry = os.lstat(os.path.join(folder, name))
                self.assertTrue(stat.S_ISCHR(entry.st_mode) and entry.st_rdev == 0,
                                os.path.join(folder, name))


for _kind in KINDS:
    setattr(FileSystems, "test_" + _kind.name, lambda self, kind=_kind: self.check(kind))
