"""The Windows build, run under Wine: the dialogue and every way of disposing,
with the root typed as a Windows path on drive Z: (Wine's view of /), so
paths show with backslashes, doubled in the quoted form."""
import os
import select
import signal
import subprocess
import time
import unittest

from harness import (ASK_CONFIRM, CANCELLED, ELAPSED, NONE_FOUND, START, Case, answers, encode,
                     group, header, listing, one_pass, normalise)

EXE = os.environ.get("BRELVANTO_EXE")
WINE = "/usr/lib/wine/wine64"  # Debian's wine64 keeps its loader off PATH
PREFIX = os.environ.get("BRELVANTO_WINEPREFIX", "/tmp/brelvanto-wineprefix")


def wine_env(extra=None):
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer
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


def setUpModule():
    if not EXE:
        raise unittest.SkipTest("BRELVANTO_EXE is not set: the Windows build was not made")
    try:
        started = subprocess.run([WINE, EXE], input=b"", capture_output=True, env=wine_env(),
                                 timeout=300)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise unittest.SkipTest(f"Wine cannot start here: {error}")
    if b"Brelvanto" not in started.stdout:
        raise unittest.SkipTest(f"Wine cannot start here: {started.stderr[-500:]!r}")


class UnderWine(Case):
    def run_program(self, stdin, env=None, **_):
        done = subprocess.run([WINE, EXE], input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.tree.base,
                              env=wine_env(env), timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        return normalise(done.stdout)

    def pair(self):
        self.kept = self.tree.write("kept", b"same bytes")
        self.copy = self.tree.write("sub/copy", b"same bytes")
        return self.kept, self.copy

    def test_a_tree_without_duplicates(self):
        self.tree.write("one", b"1")
        self.assertOutput(answers("n", "y", windows(self.tree.root), ""),
                          header() + one_pass(NONE_FOUND))

    def test_list_only_with_reply_n_and_d(self):
        for reply, after in [("n", "取消操作\n"), ("d", None)]:
            with self.subTest(reply=reply):
                self.setUp()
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
        for folder in ("files", "info"):
            os.makedirs(os.path.join(self.tree.trash_home, "Trash", folder))
        self.assertOutput(answers("n", "n", "y", windows(self.tree.root), ""),
                          header(only="n") + one_pass(group(1) + "回收重复文件" + wq(copy) + "\n"),
                          env={"XDG_DATA_HOME": self.tree.trash_home})
        self.assertFalse(os.path.exists(copy))
        with open(os.path.join(self.tree.trash_home, "Trash", "files", "copy"), "rb") as f:
            self.assertEqual(f.read(), b"same bytes")

    def test_recycling_where_wine_has_no_trash_destroys_the_file_unnoticed(self):
        # Where no trash can be made (the data folder would lie under a plain
        # file), Wine deletes the file for good and its recycle-bin query still
        # counts one item more, so the program cannot tell: it prints the
        # success line. This records that limit of running under Wine.
        kept, copy = self.pair()
        blocker = self.tree.write("plain-file", b"", where=self.tree.outside)
        self.assertOutput(answers("n", "n", "y", windows(self.tree.root), ""),
                          header(only="n") + one_pass(group(1) + "回收重复文件" + wq(copy) + "\n"),
                          env={"XDG_DATA_HOME": os.path.join(blocker, "data")})
        self.assertFalse(os.path.exists(copy))
        self.assertTrue(os.path.exists(kept))

    def test_a_root_typed_in_chinese(self):
        root = os.path.join(self.tree.root, "重复文件")
        kept = self.tree.write("重复文件/照片.jpg", b"photo")
        copy = self.tree.write("重复文件/副本/照片.jpg", b"photo")
        body = (group(1) + "发现相同文件:  " + wq(kept) + "\n" + "发现相同文件:  " + wq(copy)
                + "\n" + listing([windows(copy)], "取消操作\n"))
        self.assertOutput(answers("n", "y", windows(root), "n", ""), header() + one_pass(body))

    def test_a_root_that_ends_in_a_separator_takes_no_second_one(self):
        kept, copy = self.pair()
        root = windows(self.tree.root) + "\\"
        body = (group(1) + "发现相同文件:  " + wq(kept) + "\n" + "发现相同文件:  " + wq(copy)
                + "\n" + listing([windows(copy)], "取消操作\n"))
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
                self.setUp()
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
                self.setUp()
                kept, copy = self.pair()
                twin = self.tree.path("sub/deeper/twin")
                os.makedirs(os.path.dirname(twin))
                os.link(copy, twin)
                for folder in ("files", "info"):
                    os.makedirs(os.path.join(self.tree.trash_home, "Trash", folder))
                body = group(1) + verb + wq(copy) + "\n" + verb + wq(twin) + "\n"
                self.assertOutput(answers("n", "n", answer, windows(self.tree.root), ""),
                                  header(only="n") + one_pass(body),
                                  env={"XDG_DATA_HOME": self.tree.trash_home})
                self.assertFalse(os.path.exists(copy))
                self.assertFalse(os.path.exists(twin))
                self.assertTrue(os.path.exists(kept))

    def test_the_recycle_bin_at_the_top_of_a_drive_is_not_searched(self):
        # What was thrown away is no copy to find again. A folder of that name
        # anywhere but the top of a drive is an ordinary folder.
        cases = [
            ("$Recycle.Bin", "drive", False),
            ("$RECYCLE.BIN", "drive", False),
            ("sub/$Recycle.Bin", "drive", True),
            ("$Recycle.Bin", "folder", True),  # the top of the typed folder only
        ]
        for folder, root_is, searched in cases:
            with self.subTest(folder=folder, root=root_is):
                self.setUp()
                self.tree.write("kept", b"thrown away once")
                thrown = folder + "/S-1-5-21-1000/$R0A1B2C.txt"
                self.tree.write(thrown, b"thrown away once")
                if root_is == "drive":
                    root = map_drive(self, self.tree.root) + "\\"
                    shown = lambda rel: root + rel.replace("/", "\\")
                else:
                    root = windows(self.tree.root)
                    shown = lambda rel: windows(self.tree.path(rel))
                body = NONE_FOUND
                if searched:
                    body = (group(1) + found(shown("kept")) + found(shown(thrown))
                            + listing([shown(thrown)], CANCELLED))
                self.assertOutput(answers("n", "y", root, "n", ""), header() + one_pass(body))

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
