"""The Windows build, run under Wine: the dialogue and every way of disposing,
with the root typed as a Windows path on drive Z: (Wine's view of /), so
paths show with backslashes, doubled in the quoted form."""
import os
import subprocess
import unittest

from harness import (ASK_CONFIRM, NONE_FOUND, Case, answers, group, header, listing, one_pass,
                     normalise)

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


def wq(path):
    return "'" + windows(path).replace("\\", "\\\\") + "'"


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
