"""The Windows build, run under Wine: the dialogue and every way of disposing,
with the root typed as a Windows path on drive Z: (Wine's view of /), so
paths show with backslashes, doubled in the quoted form."""
import contextlib
import dataclasses
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import time
import unittest

EXE = os.environ.get("BRELVANTO_EXE")
# The test build of the same program, which pauses at the steps a test names.
PAUSED_EXE = os.path.join(os.path.dirname(EXE), "brelvanto_paused.exe") if EXE else ""
# The harness names the Linux program; these tests run only the Windows one.
os.environ.setdefault("BRELVANTO", EXE or "")

from harness import (ASK_CONFIRM, ASK_LOOP, BANNER, CANCELLED, ELAPSED, NONE_FOUND, START, Case,
                     answers, encode, group, header, listing, normalise, one_pass)

WINE = "/usr/lib/wine/wine64"  # Debian's wine64 keeps its loader off PATH
PREFIX = os.environ.get("BRELVANTO_WINEPREFIX", "/tmp/brelvanto-wineprefix")
# Wine's home, beside its prefix: what Wine makes in a home (its recycle bin,
# menus and desktop entries) and its server's folder (under TMPDIR) stay
# there, out of the user's home and /tmp.
WINE_HOME = PREFIX + "-home"
DESTROYED = "文件没有进入回收站,已被系统永久删除"


def wine_env(extra=None):
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all",
               # No Mono or Gecko installer, and no desktop entries for menus.
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=",
               HOME=WINE_HOME, XDG_CONFIG_HOME=os.path.join(WINE_HOME, ".config"),
               XDG_DATA_HOME=os.path.join(WINE_HOME, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(WINE_HOME, ".cache"),
               TMPDIR=os.path.join(WINE_HOME, "tmp"))
    env.update(extra or {})
    return env


def windows(path):
    """A Linux path as Wine's Windows programs name it."""
    return "Z:" + path.replace("/", "\\")


def quoted(windows_path):
    return "'" + windows_path.replace("\\", "\\\\") + "'"


def wq(path):
    return quoted(windows(path))


def found(windows_path):
    return "发现相同文件:  " + quoted(windows_path) + "\n"


def wait_for(path, timeout=120):
    """Waits until the paused program has made the file `path`."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"the program never reached {os.path.basename(path)}")
        time.sleep(0.01)


def map_drive(test, target):
    """A drive letter of the Wine prefix that leads to `target` until the test
    ends, so that `target` is the top of a drive."""
    devices = os.path.join(PREFIX, "dosdevices")
    for letter in "yxwvutsrqp":
        link = os.path.join(devices, letter + ":")
        try:
            os.symlink(target, link)
        except FileExistsError:
            continue
        test.addCleanup(os.unlink, link)
        return letter.upper() + ":"
    test.skipTest("every spare drive letter of the Wine prefix is taken")


@contextlib.contextmanager
def registry_value(key, value, data):
    """The DWORD `value` of `key` set to `data` in the test's Wine prefix
    while the block runs."""
    subprocess.run([WINE, "reg", "add", key, "/v", value, "/t", "REG_DWORD", "/d", str(data),
                    "/f"], env=wine_env(), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        yield
    finally:
        subprocess.run([WINE, "reg", "delete", key, "/v", value, "/f"], env=wine_env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_until(process, marker, timeout=300):
    """Everything the program wrote up to and including `marker`."""
    out = b""
    deadline = time.monotonic() + timeout
    while encode(marker) not in out:
        left = deadline - time.monotonic()
        ready, _, _ = select.select([process.stdout], [], [], max(left, 0))
        chunk = os.read(process.stdout.fileno(), 65536) if ready else b""
        if not chunk:
            raise AssertionError(f"no {marker!r} in {out.decode(errors='replace')!r}")
        out += chunk
    return out


def in_console_window(command, cwd, env):
    """Runs `command` through `cmd /c` in a console of its own, as typed in a
    Windows console window; what the window showed, without the terminal's
    control sequences."""
    master, slave = pty.openpty()
    process = subprocess.Popen([WINE, "cmd", "/c", command], stdin=slave, stdout=slave,
                               stderr=slave, cwd=cwd, env=env)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + 300
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([master], [], [], left)[0]:
                process.kill()
                raise AssertionError(f"{command!r} did not end: {shown!r}")
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every program holding the terminal has ended
                break
            if not chunk:
                break
            shown += chunk
        process.wait(timeout=60)
    finally:
        os.close(master)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown)


def typed_under(root, rel):
    """The path of `rel` (below the folder the typed `root` names) as the
    program joins it: no backslash after one, nor after a bare drive."""
    joint = "" if root.endswith("\\") or re.fullmatch("[A-Za-z]:", root) else "\\"
    return root + joint + rel.replace("/", "\\")


@dataclasses.dataclass
class InWindow:
    """A case run from a console window: the copies beside 相册/kept; delete,
    recycle or list mode; the root (the tree, 相册, a device path, or a drive
    letter's own text: "Y:" and "Y:..." stand for a drive leading to the tree);
    the recycle bin (usable, blocked, read-only); the reason a failure line
    gives; whether the copy is read-only; whether the output goes to the
    window rather than to a file."""
    name: str
    copies: list
    mode: str = "delete"
    root: str = "tree"
    bin: str = "usable"
    reason: str | None = None
    read_only: bool = False
    to_window: bool = False


def setUpModule():
    if not EXE:
        raise unittest.SkipTest("BRELVANTO_EXE is not set: the Windows build was not made")
    os.makedirs(os.path.join(WINE_HOME, "tmp"), exist_ok=True)
    try:
        started = subprocess.run([WINE, EXE], input=b"", capture_output=True, env=wine_env(),
                                 timeout=300)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise unittest.SkipTest(f"Wine cannot start here: {error}")
    if b"Brelvanto" not in started.stdout:
        raise unittest.SkipTest(f"Wine cannot start here: {started.stderr[-500:]!r}")


class UnderWine(Case):
    def run_program(self, stdin, env=None, program=None, **_):
        # Now and then, under load, Wine fails to start a program at all (exit
        # status 1, nothing written). The program's first write is its
        # banner, so a run that wrote nothing is tried once more.
        for _ in range(2):
            done = subprocess.run([WINE, program or EXE], input=stdin, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, cwd=self.tree.base,
                                  env=wine_env(env), timeout=300)
            if done.returncode == 0 or done.stdout:
                break
        self.assertEqual(done.returncode, 0, (done.stderr, done.stdout[-500:]))
        return normalise(done.stdout)

    def pair(self):
        self.kept = self.tree.write("kept", b"same bytes")
        self.copy = self.tree.write("sub/copy", b"same bytes")
        return self.kept, self.copy

    def bin_env(self):
        """The environment of a run whose recycle bin is the test's own
        freedesktop.org trash, as Wine keeps its bin."""
        for folder in ("files", "info"):
            os.makedirs(os.path.join(self.tree.trash_home, "Trash", folder), exist_ok=True)
        return {"XDG_DATA_HOME": self.tree.trash_home}

    def test_a_tree_without_duplicates(self):
        self.tree.write("one", b"1")
        self.assertOutput(answers("n", "y", windows(self.tree.root), ""),
                          header() + one_pass(NONE_FOUND))

    def test_list_only_with_reply_n_and_d(self):
        for reply, after in [("n", CANCELLED), ("d", None)]:
            with self.subTest(reply=reply):
                self.fresh_tree()
                kept, copy = self.pair()
                after = after or "直接删除重复文件" + wq(copy) + "\n"
                body = (group(1) + "发现相同文件:  " + wq(kept) + "\n" + "发现相同文件:  " + wq(copy)
                        + "\n" + listing([windows(copy)], after))
                self.assertOutput(answers("n", "y", windows(self.tree.root), reply, ""),
                                  header() + one_pass(body))
                self.assertEqual(os.path.exists(copy), reply == "n")
                self.assertTrue(os.path.exists(kept))

    def test_delete_mode(self):
        kept, copy = self.pair()
        self.assertOutput(answers("n", "n", "n", windows(self.tree.root), ""),
                          header(only="n") + one_pass(group(1) + "直接删除重复文件" + wq(copy) + "\n"))
        self.assertFalse(os.path.exists(copy))
        self.assertTrue(os.path.exists(kept))

    def test_recycle_mode_puts_the_copy_in_the_trash(self):
        kept, copy = self.pair()
        trash = self.bin_env()
        self.assertOutput(answers("n", "n", "y", windows(self.tree.root), ""),
                          header(only="n") + one_pass(group(1) + "回收重复文件" + wq(copy) + "\n"),
                          env=trash)
        self.assertFalse(os.path.exists(copy))
        with open(os.path.join(self.tree.trash_home, "Trash", "files", "copy"), "rb") as f:
            self.assertEqual(f.read(), b"same bytes")

    def test_a_recycled_copy_beside_a_name_that_differs_in_case_only(self):
        # Windows finds "a.txt" by the name "A.txt" too: what tells that the
        # copy went to the bin is the file, not a name.
        kept = self.tree.write("kept", b"same bytes")
        copy = self.tree.write("sub/a.txt", b"same bytes")
        other = self.tree.write("sub/A.txt", b"other bytes")
        trash = self.bin_env()
        self.assertOutput(answers("n", "n", "y", windows(self.tree.root), ""),
                          header(only="n") + one_pass(group(1) + "回收重复文件" + wq(copy) + "\n"),
                          env=trash)
        self.assertFalse(os.path.exists(copy))
        self.assertTrue(os.path.exists(kept))
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"other bytes")

    def test_a_bin_set_to_take_no_such_file_is_never_handed_one(self):
        # Told to ask nothing, the shell deletes for good what the bin is set
        # not to take, through the classic call (Wine's own shell: no file
        # operation object) and through the file operation object (played by
        # the stand-in, which would recycle): the user's settings, and the
        # policies for the user or the machine, are read before either, and
        # the copy stays.
        if not os.path.exists(PAUSED_EXE):
            self.skipTest("no brelvanto_paused.exe beside brelvanto.exe")
        explorer = "Software\\Microsoft\\Windows\\CurrentVersion\\"
        # Wine names the volume of a drive without a device of its own after
        # the drive's letter.
        drive = ("HKCU\\" + explorer + "Explorer\\BitBucket\\Volume\\"
                 "{00000000-0000-0000-0000-%012x}" % ord("Z"))
        settings = [(drive, "NukeOnDelete", 1), (drive, "MaxCapacity", 0)] + [
            (root + "\\" + explorer + "Policies\\Explorer", value, data)
            for root in ("HKCU", "HKLM") for value, data in [("NoRecycleFiles", 1),
                                                             ("RecycleBinSize", 0)]]
        ways = [("the classic call", EXE, {}),
                ("the file operation object", PAUSED_EXE, {"BRELVANTO_SHELL_PLAYS": "recycles"})]
        for key, value, data in settings:
            for way, program, plays in ways:
                with self.subTest(key=key, value=value, way=way):
                    self.fresh_tree()
                    kept, copy = self.pair()
                    shell_bin = os.path.join(self.tree.outside, "bin")
                    os.makedirs(shell_bin)
                    env = dict(self.bin_env(), BRELVANTO_SHELL_BIN=windows(shell_bin), **plays)
                    with registry_value(key, value, data):
                        self.assertOutput(
                            answers("n", "n", "y", windows(self.tree.root), ""),
                            header(only="n") + one_pass(group(1) + "回收重复文件失败" + wq(copy)
                                                        + ": 回收站无法接收该文件\n"),
                            env=env, program=program)
                    self.assertTrue(os.path.exists(copy))
                    self.assertTrue(os.path.exists(kept))
                    self.assertEqual(os.listdir(shell_bin), [])

    def test_the_policy_limits_the_bin_to_a_share_of_the_drive(self):
        # RecycleBinSize is in percent of the drive: 1% of Wine's drive Z:
        # (all of /) takes a file of 2 MiB, which the classic call recycles.
        kept = self.tree.write("kept", b"x" * (2 << 20))
        copy = self.tree.write("sub/copy", b"x" * (2 << 20))
        trash = self.bin_env()
        key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"
        with registry_value(key, "RecycleBinSize", 1):
            self.assertOutput(answers("n", "n", "y", windows(self.tree.root), ""),
                              header(only="n") + one_pass(group(1) + "回收重复文件" + wq(copy) + "\n"),
                              env=trash)
        self.assertFalse(os.path.exists(copy))
        self.assertTrue(os.path.exists(kept))

    def test_every_answer_of_the_shell_file_operation(self):
        # Wine's file operation object does nothing, so the test program
        # plays Windows' own on real files: each way the shell can answer for
        # one copy, the line it gives, and where every file is afterwards.
        if not os.path.exists(PAUSED_EXE):
            self.skipTest("no brelvanto_paused.exe beside brelvanto.exe")
        failed = "回收重复文件失败"
        rows = [  # the part played, the line's end, whether the copy is still at its name
            ("recycles", None, False),
            ("old-flags", None, False),
            ("would-destroy", ": 回收站无法接收该文件", True),
            ("denied", ": 没有权限", True),
            ("busy", ": 文件正在被使用", True),
            ("fails", ": 回收站无法接收该文件", True),
            ("destroys", ": " + DESTROYED, False),
            # A success code with no item, or a success with the aborted
            # flag set, is no recycling; a file another program holds open
            # says so, whatever the shell did not say.
            ("ignored", ": 回收站无法接收该文件", True),
            ("no-children", ": 回收站无法接收该文件", True),
            ("aborted", ": 回收站无法接收该文件", True),
            ("held-open", ": 文件正在被使用", True),
            ("takes-another", ": 回收站收到的是另一个文件,该文件已不在原处", False),
            ("unusable", ": 无法创建或打开回收站", True),
            ("stub", None, False),  # as Wine's own: the classic call recycles
        ]
        for part, reason, stays in rows:
            with self.subTest(part=part):
                self.fresh_tree()
                kept, copy = self.pair()
                decoy = self.tree.write("decoy", b"decoy bytes", where=self.tree.outside)
                shell_bin = os.path.join(self.tree.outside, "bin")
                os.makedirs(shell_bin)
                env = dict(self.bin_env(), BRELVANTO_SHELL_PLAYS=part,
                           BRELVANTO_SHELL_BIN=windows(shell_bin),
                           BRELVANTO_SHELL_DECOY=windows(decoy))
                line = (failed + wq(copy) + reason) if reason else "回收重复文件" + wq(copy)
                self.assertOutput(answers("n", "n", "y", windows(self.tree.root), ""),
                                  header(only="n") + one_pass(group(1) + line + "\n"),
                                  env=env, program=PAUSED_EXE)
                self.assertEqual(os.path.exists(copy), stays)
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), b"same bytes")
                # Only a stub leads to the classic call, which moves the copy
                # to Wine's bin.
                self.assertEqual(os.listdir(os.path.join(self.tree.trash_home, "Trash", "files")),
                                 ["copy"] if part == "stub" else [])
                in_bin = os.path.join(shell_bin, "$Rcopy")
                if part in ("recycles", "old-flags"):
                    with open(in_bin, "rb") as f:
                        self.assertEqual(f.read(), b"same bytes")
                elif part == "takes-another":
                    # The copy is where the renaming left it, whole; the bin
                    # has the other file.
                    with open(copy + ".moved", "rb") as f:
                        self.assertEqual(f.read(), b"same bytes")
                    with open(in_bin, "rb") as f:
                        self.assertEqual(f.read(), b"decoy bytes")
                else:
                    self.assertEqual(os.listdir(shell_bin), [])

    def test_a_root_typed_in_short_names_recycles(self):
        # The shell names the file by its long names whatever names it was
        # given: whether its item is the copy is asked of the file system.
        if not os.path.exists(PAUSED_EXE):
            self.skipTest("no brelvanto_paused.exe beside brelvanto.exe")
        kept = self.tree.write("alongfoldername/kept", b"same bytes")
        self.tree.write("alongfoldername/sub/copy", b"same bytes")
        listed = subprocess.run(
            [WINE, "cmd", "/c", "for", "%I", "in", "(" + windows(os.path.dirname(kept)) + ")",
             "do", "@echo", "%~sI"], env=wine_env(), capture_output=True, check=True)
        short = listed.stdout.decode().strip()
        self.assertIn("~", short)
        shell_bin = os.path.join(self.tree.outside, "bin")
        os.makedirs(shell_bin)
        env = dict(self.bin_env(), BRELVANTO_SHELL_PLAYS="recycles",
                   BRELVANTO_SHELL_BIN=windows(shell_bin))
        copy = short + "\\sub\\copy"
        self.assertOutput(answers("n", "n", "y", short, ""),
                          header(only="n") + one_pass(group(1) + "回收重复文件" + quoted(copy) + "\n"),
                          env=env, program=PAUSED_EXE)
        self.assertEqual(os.listdir(shell_bin), ["$Rcopy"])

    def test_a_root_typed_in_chinese(self):
        root = os.path.join(self.tree.root, "重复文件")
        kept = self.tree.write("重复文件/照片.jpg", b"photo")
        copy = self.tree.write("重复文件/副本/照片.jpg", b"photo")
        body = (group(1) + "发现相同文件:  " + wq(kept) + "\n" + "发现相同文件:  " + wq(copy)
                + "\n" + listing([windows(copy)], CANCELLED))
        self.assertOutput(answers("n", "y", windows(root), "n", ""), header() + one_pass(body))

    def test_a_root_that_ends_in_a_separator_takes_no_second_one(self):
        kept, copy = self.pair()
        root = windows(self.tree.root) + "\\"
        body = (group(1) + "发现相同文件:  " + wq(kept) + "\n" + "发现相同文件:  " + wq(copy)
                + "\n" + listing([windows(copy)], CANCELLED))
        self.assertOutput(answers("n", "y", root, "n", ""), header() + one_pass(body))

    def test_read_only_copies_are_removed(self):
        # Windows refuses to delete a read-only file unless told to; a copy is
        # no less a copy for it. Wine shows a file nobody may write as read-only.
        cases = [
            ("delete mode", "remove", ["copy"]),
            ("delete mode, kept file read-only too", "remove", ["kept", "copy"]),
            ("list only, reply d", "list", ["copy"]),
        ]
        for name, mode, read_only in cases:
            with self.subTest(name):
                self.fresh_tree()
                kept, copy = self.pair()
                paths = {"kept": kept, "copy": copy}
                for which in read_only:
                    os.chmod(paths[which], 0o444)
                line = "直接删除重复文件" + wq(copy) + "\n"
                root = windows(self.tree.root)
                if mode == "list":
                    stdin = answers("n", "y", root, "d", "")
                    expected = header() + one_pass(group(1) + found(windows(kept))
                                                   + found(windows(copy))
                                                   + listing([windows(copy)], line))
                else:
                    stdin = answers("n", "n", "n", root, "")
                    expected = header(only="n") + one_pass(group(1) + line)
                self.assertOutput(stdin, expected)
                self.assertFalse(os.path.exists(copy))
                self.assertTrue(os.path.exists(kept))

    def test_a_copy_and_its_hard_link_twin_both_go(self):
        # Removing one name moves the file's status change time; the twin is
        # checked against the stamp that removal left, not taken for changed.
        modes = [("delete", "n", "直接删除重复文件"), ("trash", "y", "回收重复文件")]
        for mode, answer, verb in modes:
            with self.subTest(mode=mode):
                self.fresh_tree()
                kept, copy = self.pair()
                twin = self.tree.path("sub/deeper/twin")
                os.makedirs(os.path.dirname(twin))
                os.link(copy, twin)
                trash = self.bin_env()
                body = group(1) + verb + wq(copy) + "\n" + verb + wq(twin) + "\n"
                self.assertOutput(answers("n", "n", answer, windows(self.tree.root), ""),
                                  header(only="n") + one_pass(body),
                                  env=trash)
                self.assertFalse(os.path.exists(copy))
                self.assertFalse(os.path.exists(twin))
                self.assertTrue(os.path.exists(kept))

    def make_trash(self, folder, halves):
        """The folder `folder` below the tree, holding `halves`: a name ending
        in "/" is a folder, any other a plain file."""
        self.tree.mkdir(folder)
        for half in halves:
            if half.endswith("/"):
                self.tree.mkdir(folder + "/" + half)
            else:
                self.tree.write(folder + "/" + half, b"")

    def test_no_trash_or_recycle_bin_is_searched(self):
        # What someone threw away is no copy to find again, wherever the bin
        # stands: at the top of a drive, deep in a copied home folder, on a
        # backup disk. A `Trash` is one only with both halves of the
        # freedesktop.org layout.
        cases = [
            # the folder, what it holds besides the thrown file, the typed root, searched
            ("$Recycle.Bin", [], "drive", False),
            ("sub/$Recycle.Bin", [], "drive", False),
            ("$Recycle.Bin", [], "folder", False),
            ("$RECYCLE.BIN", [], "folder", False),
            ("RECYCLER", [], "folder", False),
            ("Recycled", [], "folder", False),
            (".Trash", [], "folder", False),
            (".Trash-1000", [], "folder", False),
            ("a/b/c/d/e/f/g/h/.Trash-1000", [], "folder", False),
            ("backup/home/me/.local/share/Trash", ["files/", "info/"], "folder", False),
            ("Trash", ["files/"], "folder", True),
            ("Trash", ["files/", "info"], "folder", True),  # info is a plain file
            (".Trashcan", [], "folder", True),
        ]
        for folder, halves, root_is, searched in cases:
            with self.subTest(folder=folder, halves=halves, root=root_is):
                self.fresh_tree()
                self.tree.write("kept", b"thrown away once")
                self.make_trash(folder, halves)
                thrown = folder + "/S-1-5-21-1000/$R0A1B2C.txt"
                self.tree.write(thrown, b"thrown away once")
                if root_is == "drive":
                    root = map_drive(self, self.tree.root) + "\\"
                else:
                    root = windows(self.tree.root)
                body = NONE_FOUND
                if searched:
                    shown = lambda rel: typed_under(root, rel)
                    body = (group(1) + found(shown("kept")) + found(shown(thrown))
                            + listing([shown(thrown)], CANCELLED))
                self.assertOutput(answers("n", "y", root, "n", ""), header() + one_pass(body))

    def test_a_root_in_a_trash_finds_nothing(self):
        # Judged by the names on the root's path once made absolute, each as
        # its folder keeps it: another case or a ".." changes nothing.
        cases = [
            # the trash folder and its halves, where the copies are, the typed root
            # (with "/" for "\"), whether they are found
            ("$Recycle.Bin", [], "$Recycle.Bin/S-1", "{tree}/$Recycle.Bin/S-1", False),
            ("$Recycle.Bin", [], "$Recycle.Bin", "{drive}/$recycle.bin", False),
            (".Trash-1000", ["files/", "info/"], ".Trash-1000/files", "{tree}/.Trash-1000", False),
            (".Trash-1000", ["files/", "info/"], ".Trash-1000/files", "{tree}/.TRASH-1000/files",
             False),
            ("Trash", ["files/", "info/"], "Trash/files", "{tree}/Trash", False),
            ("Trash", ["files/", "info/"], "Trash/files/deep", "{tree}/Trash/files/deep", False),
            ("Trash", ["files/"], "Trash/files", "{tree}/Trash/files", True),
            (".Trash-1000", [], "sub", "{tree}/.Trash-1000/../sub", True),
        ]
        for trash, halves, copies, typed, found_them in cases:
            with self.subTest(root=typed, halves=halves):
                self.fresh_tree()
                self.make_trash(trash, halves)
                self.tree.write(copies + "/a", b"same bytes")
                self.tree.write(copies + "/b", b"same bytes")
                drive = map_drive(self, self.tree.root) if "{drive}" in typed else ""
                root = typed.replace("/", "\\").format(tree=windows(self.tree.root), drive=drive)
                body = NONE_FOUND
                if found_them:
                    a, b = typed_under(root, "a"), typed_under(root, "b")
                    body = group(1) + found(a) + found(b) + listing([b], CANCELLED)
                self.assertOutput(answers("n", "y", root, "n", ""), header() + one_pass(body))

    def test_a_folder_that_links_elsewhere_is_not_entered(self):
        # Only links (symlinks, junctions) are left out among folders that are
        # reparse points. Wine lists a symlinked folder as a reparse point
        # without its tag; one whose tag is not given counts as a link.
        self.tree.write("kept", b"same bytes")
        self.tree.write("target/copy", b"same bytes", where=self.tree.outside)
        os.symlink(os.path.join(self.tree.outside, "target"), self.tree.path("link"))
        self.assertOutput(answers("n", "y", windows(self.tree.root), ""),
                          header() + one_pass(NONE_FOUND))

    def test_an_interrupt_between_passes_ends_the_program(self):
        # The first removal puts the program's console handler in place. With
        # no removal under way, it must let an interrupt end the run as the
        # system would, not swallow it or wait for a hold that never comes.
        kept, copy = self.pair()
        process = subprocess.Popen([WINE, EXE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, cwd=self.tree.base, env=wine_env())
        self.addCleanup(process.kill)
        process.stdin.write(answers("y", "n", "n", windows(self.tree.root)))
        process.stdin.flush()
        out = read_until(process, ELAPSED.split(":")[0])
        process.send_signal(signal.SIGINT)
        try:
            out += process.communicate(timeout=120)[0]
        except subprocess.TimeoutExpired:
            self.fail("the interrupt did not end the program")
        first_pass = (header(only="n") + START + group(1) + "直接删除重复文件" + wq(copy) + "\n"
                      + ELAPSED)
        self.assertTrue(normalise(out).decode().startswith(first_pass), out)
        self.assertFalse(os.path.exists(copy))
        self.assertTrue(os.path.exists(kept))

    def test_an_interrupt_during_a_removal_lets_no_other_begin(self):
        # Ctrl-C while the first of two copies is being removed: that removal
        # ends with its line, and the second never begins. The test program
        # stops where the first copy was checked and where the console's
        # handler has heard the interrupt, so that the order is the test's.
        if not os.path.exists(PAUSED_EXE):
            self.skipTest("no brelvanto_paused.exe beside brelvanto.exe")
        kept = self.tree.write("kept", b"same bytes")
        copies = [self.tree.write("sub/copy1", b"same bytes"),
                  self.tree.write("sub/copy2", b"same bytes")]
        pauses = os.path.join(self.tree.base, "pauses")
        os.mkdir(pauses)
        env = {"BRELVANTO_PAUSE_AT": "before-removal,interrupt-heard",
               "BRELVANTO_PAUSE_DIR": windows(pauses)}
        process = subprocess.Popen([WINE, PAUSED_EXE], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   cwd=self.tree.base, env=wine_env(env))
        self.addCleanup(process.kill)
        process.stdin.write(answers("n", "n", "n", windows(self.tree.root)))
        process.stdin.flush()
        checked = os.path.join(pauses, "before-removal")
        heard = os.path.join(pauses, "interrupt-heard")
        wait_for(checked)
        process.send_signal(signal.SIGINT)
        wait_for(heard)
        os.remove(heard)
        os.remove(checked)
        try:
            out = normalise(process.communicate(timeout=120)[0]).decode()
        except subprocess.TimeoutExpired:
            self.fail("the interrupt did not end the program")
        self.assertFalse(os.path.exists(checked), "a second removal began")
        left = [copy for copy in copies if os.path.exists(copy)]
        self.assertEqual(len(left), 1, out)
        removed = next(copy for copy in copies if copy not in left)
        self.assertTrue(out.endswith(group(1) + "直接删除重复文件" + wq(removed) + "\n"), out)
        self.assertTrue(os.path.exists(kept))

    def test_as_windows_users_have_it(self):
        # Every case runs from cmd in a console window set to GBK (code page
        # 936, as on a Chinese system), with the answers piped in as cmd sends
        # text: in that code page. The window's code page must be the same
        # after the program as before it, which `echo` into a file shows: it
        # writes in the window's code page. The copies lie in the folder 相册
        # ("album"), whose name is not valid UTF-8 in GBK.
        odd = ["a.txt.", "b ", "con", "nul.txt"]  # the system's parsing would alter each
        deep = "/".join(letter * 60 for letter in "defg") + "/copy"  # past 260 characters
        one = ["sub/copy"]
        cases = [
            InWindow("names the system would alter, deleted", odd),
            InWindow("names the system would alter, kept from the shell", odd, mode="recycle",
                     reason="回收站无法接收该文件"),
            InWindow("a read-only copy, deleted", one, read_only=True),
            InWindow("a bare drive as the root", one, root="Y:"),
            InWindow("a drive-relative folder as the root", one, root="Y:相册"),
            InWindow("a device path as the root", one, root="device"),
            InWindow("a root in GBK, listed", one, mode="list", root="相册"),
            InWindow("recycled", one, mode="recycle"),
            InWindow("no usable bin: the file is not handed over", one, mode="recycle",
                     bin="blocked", reason="无法创建或打开回收站"),
            InWindow("a bin that destroys the file: so said", one, mode="recycle", bin="read-only",
                     reason=DESTROYED),
            InWindow("a path past 260 characters, not recycled", [deep], mode="recycle",
                     reason="路径或文件名过长"),
            # The shell looks each folder up by itself, dropping a trailing
            # space, and would land on "dir/copy" instead.
            InWindow("a folder on the way ending in a space, kept from the shell", ["dir /copy"],
                     mode="recycle", reason="回收站无法接收该文件"),
            InWindow("written to the window itself", one, to_window=True),
        ]
        for case in cases:
            with self.subTest(case.name):
                self.fresh_tree()
                self.run_in_window(case)

    def run_in_window(self, case):
        base = self.tree.base
        kept = self.tree.write("相册/kept", b"same bytes")
        paths = [self.tree.write("相册/" + copy, b"same bytes") for copy in case.copies]
        if case.read_only:
            os.chmod(paths[0], 0o444)
        typed, below = {
            "tree": (windows(self.tree.root), ""),
            "相册": (windows(self.tree.path("相册")), "相册"),
            "device": ("\\\\.\\" + windows(self.tree.root), ""),
        }.get(case.root, (None, None))
        if typed is None:  # a drive letter of its own leads to the tree
            drive = map_drive(self, self.tree.root)
            typed, below = drive + case.root[2:], case.root[2:]
        shown = [typed_under(typed, os.path.relpath(path, self.tree.path(below)))
                 for path in paths]
        bin_home = self.bin(case.bin)
        env = wine_env({"XDG_DATA_HOME": bin_home, "LC_ALL": "C.UTF-8"})

        mode = case.mode
        replies = {"delete": ["n", "n", "n"], "recycle": ["n", "n", "y"], "list": ["n", "y"]}[mode]
        tail = ["n", ""] if mode == "list" else [""]
        with open(os.path.join(base, "answers.txt"), "wb") as f:
            f.write("".join(line + "\r\n" for line in replies + [typed] + tail).encode("gbk"))
        # Beside the answers, so that cmd finds it by name, as a user starts it.
        shutil.copy(EXE, os.path.join(base, "brelvanto.exe"))
        out = "" if case.to_window else " >out.txt"
        window = in_console_window(f"chcp 936 >NUL& echo 中>before.txt& type answers.txt | "
                                   f"brelvanto.exe{out}& echo 中>after.txt", base, env)

        if mode == "list":
            body = (group(1) + found(typed_under(typed, "kept")) + "".join(map(found, shown))
                    + listing(shown, CANCELLED))
        else:
            verb = "直接删除重复文件" if mode == "delete" else "回收重复文件"
            failed = "" if case.reason is None else "失败"
            said = "" if case.reason is None else ": " + case.reason
            body = group(1) + "".join(f"{verb}{failed}{quoted(p)}{said}\n" for p in shown)
        if case.to_window:
            text = window.decode("utf-8", "replace")
            self.assertIn(BANNER.strip(), text)
            self.assertIn(ASK_LOOP, text)
        else:
            if not os.path.exists(os.path.join(base, "out.txt")):
                self.fail("the window wrote no out.txt; it showed: "
                          + window.decode("utf-8", "replace"))
            with open(os.path.join(base, "out.txt"), "rb") as f:
                self.assertEqual(normalise(f.read()).decode("utf-8", "replace"),
                                 header(only="y" if mode == "list" else "n") + one_pass(body))
        for name in ("before.txt", "after.txt"):
            with open(os.path.join(base, name), "rb") as f:
                self.assertEqual(f.read(), "中\r\n".encode("gbk"), name)
        stays = mode == "list" or case.reason not in (None, DESTROYED)
        for path in paths:
            self.assertEqual(os.path.exists(path), stays, path)
        self.assertTrue(os.path.exists(kept))
        if mode == "recycle" and case.reason is None:
            in_bin = os.path.join(bin_home, "Trash", "files", os.path.basename(paths[0]))
            with open(in_bin, "rb") as f:
                self.assertEqual(f.read(), b"same bytes")

    def bin(self, state):
        """XDG_DATA_HOME for Wine's recycle bin: usable; blocked (it would lie
        under a plain file, so the bin cannot even be asked about); or one
        whose files folder is read-only, into which Wine cannot move a file,
        so that it deletes it for good instead."""
        home = self.tree.trash_home
        if state == "blocked":
            return os.path.join(self.tree.write("plain-file", b"", where=self.tree.outside), "data")
        for folder in ("files", "info"):
            os.makedirs(os.path.join(home, "Trash", folder))
        if state == "read-only":
            files = os.path.join(home, "Trash", "files")
            done = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tmpfs", files],
                                  capture_output=True)
            if done.returncode != 0:
                self.skipTest("mounting is not permitted here: " + done.stderr.decode(errors="replace"))
            self.addCleanup(subprocess.run, ["umount", "-l", files], capture_output=True)
        return home
