"""Runs the built program on real temporary trees and captures what it prints.

The binary comes from CTest in $BRELVANTO. Output is compared whole, as bytes;
only the running time, which no test can predict, is checked for its form and
then replaced by HH:MM:SS.
"""
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ["BRELVANTO"]

BANNER = "------------------------Brelvanto-------------------------------\n"
ASK_LOOP = "是否循环检测重复文件? y/n:"
ASK_ONLY = "只检测重复文件请输入y,检测并且自动删除重复文件请输入n y/n:"
ASK_TRASH = "重复文件放入回收站请输入y ,直接删除重复文件请输入n y/n:"
ASK_DIR = "请输入要检测重复文件的目录:"
START = "程序开始...请等待一会...我正在努力为主人干活中o(\u00b4^\uff40)o...\n"
ELAPSED = "当前程序总共用时:HH:MM:SS\n"
CLOSE = "程序结束,按回车退出"
NONE_FOUND = "目录里没有找到重复文件\n"
SEPARATOR = "--------------------------------分割线------------------------------------------\n"
HEADING = "下面列出重复的文件:\n"
ASK_CONFIRM = ("输入d直接删除以上的重复文件, ,输入r将以上重复文件放入回收站,,"
               "取消请任意输入n或者关闭本窗口.请输入: d/r/n:")
CANCELLED = "取消操作\n"

# The running time, at the end of its line, as a pipe gets it or a terminal
# shows it (with "\r\n").
ELAPSED_PATTERN = re.compile("当前程序总共用时:[0-9]{2,}:[0-5][0-9]:[0-5][0-9](?=\r?\n)".encode())
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def q(path):
    """The quoted form of a plain path: no quotes, controls or odd characters."""
    return "'" + str(path).replace("\\", "\\\\") + "'"


def group(n):
    return f"第 {n} 组\n"


def found(path):
    return "发现相同文件:  " + q(path) + "\n"


def deleted(path):
    return "直接删除重复文件" + q(path) + "\n"


def recycled(path):
    return "回收重复文件" + q(path) + "\n"


def delete_failed(path, reason):
    return "直接删除重复文件失败" + q(path) + ": " + reason + "\n"


def recycle_failed(path, reason):
    return "回收重复文件失败" + q(path) + ": " + reason + "\n"


def header(only="y"):
    """The banner and the questions the given answers lead through."""
    text = BANNER + ASK_LOOP + ASK_ONLY
    if only != "y":
        text += ASK_TRASH
    return text + ASK_DIR


def one_pass(body):
    return START + body + ELAPSED + CLOSE


def listing(paths, reply_line):
    """The confirmation part of a list-only pass."""
    return SEPARATOR + HEADING + "".join(str(p) + "\n" for p in paths) + ASK_CONFIRM + reply_line


def normalise(raw):
    return ELAPSED_PATTERN.sub(ELAPSED.rstrip("\n").encode(), raw)


def encode(text):
    return text.encode("utf-8", "surrogateescape")


def answers(*lines):
    return "".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape")


class Tree:
    """A temporary tree whose files get distinct creation times in the order
    they are written. Everything lies under `base`; the searched tree is
    `root`, and `outside` is a sibling for what must never be touched."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="brelvanto-e2e-")
        os.chmod(self.base, 0o755)
        self.root = os.path.join(self.base, "tree")
        self.outside = os.path.join(self.base, "outside")
        os.mkdir(self.root)
        os.mkdir(self.outside)
        self.trash_home = os.path.join(self.base, "xdg")

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, content, where=None):
        path = os.path.join(where or self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        # Birth times are kept in nanoseconds; a short pause orders them.
        time.sleep(0.01)
        return path

    def mkdir(self, rel):
        path = self.path(rel)
        os.makedirs(path, exist_ok=True)
        return path

    def exists(self, rel):
        return os.path.lexists(self.path(rel))

    def cleanup(self):
        # Trees can be deeper than Python's recursion allows; the tools are not.
        subprocess.run(["chmod", "-R", "u+rwx", self.base], stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", self.base], check=True)

    def env(self):
        return dict(os.environ, XDG_DATA_HOME=self.trash_home)

    def binary_for_nobody(self):
        """A copy of the program that an unprivileged user can run."""
        copy = os.path.join(self.base, "brelvanto")
        if not os.path.exists(copy):
            shutil.copy(BINARY, copy)
            os.chmod(copy, 0o755)
        return copy


class Case(unittest.TestCase):
    """A test with a fresh tree, and helpers to run the program on it.

    A class whose tests all start from the same files writes them in
    `make_files`; a test whose subtests each need a tree of their own starts
    each with `fresh_tree`."""

    maxDiff = None

    def setUp(self):
        self.fresh_tree()

    def fresh_tree(self):
        """Replaces `self.tree` with a new tree holding the class's files.
        Every tree a test made is removed when the test ends, after what was
        mounted on it later (cleanups run last first)."""
        self.tree = Tree()
        self.addCleanup(self.tree.cleanup)
        self.make_files()

    def make_files(self):
        """Writes the files every test of the class starts with: none here."""

    def run_program(self, stdin, as_nobody=False, env=None, timeout=300):
        command = [BINARY]
        if as_nobody:
            command = NOBODY + [self.tree.binary_for_nobody()]
        done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.tree.base,
                              env=env or self.tree.env(), timeout=timeout)
        self.assertEqual(done.stderr.decode(errors="replace"), "")
        self.assertEqual(done.returncode, 0)
        return normalise(done.stdout)

    def assertOutput(self, stdin, expected, **kwargs):
        """Standard output is `expected`, byte for byte: two different bytes
        that are not UTF-8 must not compare equal."""
        self.assertEqual(self.run_program(stdin, **kwargs), encode(expected))

    def session(self, stdin, env=None):
        return Session(stdin, cwd=self.tree.base, env=env or self.tree.env())


class Session:
    """The program running in the background, read as it writes, answered at
    its prompts."""

    def __init__(self, stdin, cwd, env):
        self.process = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=cwd, env=env)
        self.output = b""
        if stdin:
            self.send(stdin)

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def close_input(self):
        self.process.stdin.close()

    def read_until(self, marker, count=1, timeout=120):
        """Reads until `marker` has appeared `count` times in all output."""
        marker = encode(marker)
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while self.output.count(marker) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {marker!r}; got {self.output!r}")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise AssertionError(f"output ended before {marker!r}; got {self.output!r}")
                self.output += chunk
        return time.monotonic()

    def finish(self, timeout=120):
        rest, err = self.process.communicate(timeout=timeout)
        self.output += rest
        return self.process.returncode, err

    def kill(self):
        self.process.kill()
        self.process.communicate()

    def text(self):
        return normalise(self.output).decode("utf-8", "replace")
