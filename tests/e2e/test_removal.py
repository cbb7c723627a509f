"""Removal reaches exactly the files that were compared: whatever the typed
root looks like, whatever changes between the check and the act, and however
the run is interrupted. The trash it writes is the one the standard clients
read, and the trash itself is never searched.

Races are made deterministic by the test build's pause: with
BRELVANTO_PAUSE_AT=before-removal the program stops itself after checking a
copy and before moving it, the test changes the tree, then lets it go on.
"""
import ctypes
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse

from harness import (BINARY, NOBODY, Case, answers, delete_failed, deleted, group, header,
                     normalise, one_pass, q, recycle_failed, recycled)

PAUSE_POINT = "before-removal"
SAME = b"content!"
HIDDEN_PREFIX = b".brelvanto-removing-"
TRASH_CLI = shutil.which("trash-list") and shutil.which("trash-restore")
MODES = [("delete", "n", deleted, "直接删除重复文件失败"), ("trash", "y", recycled, "回收重复文件失败")]


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


# A program that stops itself at a pause runs in a process group of its own,
# where nothing but its test signals it. The test runner's group holds every
# test that runs beside this one, and what is sent to that group (as the
# kernel's SIGHUP and SIGCONT to a group left without a parent in its
# session, while one of it is stopped) would let the program go on from its
# pause, or end it, without its test.
PAUSED_APART = 0


def wait_until_stopped(process, timeout=120):
    """Waits for the program to stop itself at its pause."""
    deadline = time.monotonic() + timeout
    while process_state(process.pid) != "T":
        if process.poll() is not None:
            raise AssertionError("the program ended before it paused")
        if time.monotonic() > deadline:
            raise AssertionError("the program never paused")
        time.sleep(0.005)


def exchange(a, b):
    """Swaps two names atomically, as renameat2(RENAME_EXCHANGE) does."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    if libc.renameat2(at_fdcwd, os.fsencode(a), at_fdcwd, os.fsencode(b), rename_exchange) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")


def end(process):
    """Stops a program a test left running and closes its pipes."""
    if process.poll() is None:
        process.kill()
    process.wait()
    for pipe in (process.stdout, process.stderr):
        if pipe:
            pipe.close()


def hidden_left(top):
    return [os.path.join(d, n) for d, dirs, files in os.walk(os.fsencode(top))
            for n in dirs + files if n.startswith(HIDDEN_PREFIX)]


# Run as another user: puts the file argv[3] onto every name in the folder
# argv[2] that a removal has set a copy aside under, and onto every name in a
# folder of that kind, by a rename or an exchange (argv[1]); what the system
# refuses it is refused.
INTRUDE = """
import ctypes, os, sys
how, folder, mine = sys.argv[1:]
libc = ctypes.CDLL(None, use_errno=True)
def onto(target):
    if how == "rename":
        try:
            os.rename(mine, target)
        except OSError:
            pass
    else:
        libc.renameat2(-100, mine.encode(), -100, target.encode(), 2)
for name in os.listdir(folder):
    if name.startswith(".brelvanto-removing-"):
        aside = os.path.join(folder, name)
        onto(aside)
        if os.path.isdir(aside):
            try:
                for inner in os.listdir(aside):
                    onto(os.path.join(aside, inner))
            except OSError:
                pass
"""


def contents_below(top):
    """The contents of every regular file below `top`."""
    found = set()
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.add(read(path))
    return found


def set_aside(folder):
    """The copies a removal has set aside in `folder`: each in a hidden folder
    of its own, under its own name."""
    return [os.path.join(folder, aside, name) for aside in sorted(os.listdir(folder))
            if os.fsencode(aside).startswith(HIDDEN_PREFIX)
            for name in os.listdir(os.path.join(folder, aside))]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Trash:
    """A freedesktop.org trash folder and what it holds."""

    def __init__(self, folder):
        self.folder = os.fsencode(folder)

    def names(self, half):
        path = os.path.join(self.folder, half)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def files(self):
        return self.names(b"files")

    def records(self):
        """Trashed name -> the Path key's bytes, percent-decoded."""
        found = {}
        for info in self.names(b"info"):
            text = read(os.path.join(self.folder, b"info", info)).decode("ascii")
            path = [line[5:] for line in text.splitlines() if line.startswith("Path=")]
            found[info.removesuffix(b".trashinfo")] = urllib.parse.unquote_to_bytes(path[0])
        return found

    def assertWhole(self, test):
        """Every record has its file and every file its record."""
        test.assertEqual(sorted(self.records()), self.files())


class RemovalCase(Case):
    def home_trash(self):
        return Trash(os.path.join(self.tree.trash_home, "Trash"))

    def mount(self, *args):
        """Mounts a file system for the test, or skips it where that is not permitted."""
        target = args[-1]
        os.makedirs(target, exist_ok=True)
        done = subprocess.run(["mount", *args], capture_output=True)
        if done.returncode != 0:
            self.skipTest("mounting is not permitted here: " + done.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", target], capture_output=True)
        return target

    def start(self, stdin, env=None, pause=True, stdout=subprocess.PIPE):
        env = dict(env or self.tree.env())
        if pause:
            env["BRELVANTO_PAUSE_AT"] = PAUSE_POINT
        process = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=stdout,
                                   stderr=subprocess.PIPE, cwd=self.tree.base, env=env,
                                   process_group=PAUSED_APART)
        self.addCleanup(end, process)
        process.stdin.write(stdin)
        process.stdin.close()
        process.stdin = None  # all the input there is; communicate() must not flush it
        return process

    def paused_run(self, stdin, change, env=None):
        """Runs the program to its first pause, makes `change`, and lets it finish."""
        process = self.start(stdin, env, pause=not (env and "BRELVANTO_PAUSE_AT" in env))
        wait_until_stopped(process)
        change()
        process.send_signal(signal.SIGCONT)
        out, err = process.communicate(timeout=120)
        self.assertEqual((process.returncode, err), (0, b""))
        return normalise(out).decode("utf-8", "surrogateescape")


class TypedRoots(RemovalCase):
    """Roots typed with `..` after a symlink, relative to a folder entered
    through a symlink, with `.` and trailing separators: the removal reaches
    the files the search compared, and the trash records their real place."""

    def make_files(self):
        dd = os.path.join(self.tree.base, "dd")
        self.real_dir = os.path.join(dd, "real", "dir")
        os.makedirs(os.path.join(dd, "real", "deep"))
        self.kept = self.tree.write("a", SAME, where=self.real_dir)
        self.copy = self.tree.write("b", SAME, where=self.real_dir)
        # What the text "dd/dir/b" names without looking at the file system.
        self.bystander = self.tree.write("b", SAME, where=os.path.join(dd, "dir"))
        os.symlink(os.path.join(dd, "real", "deep"), os.path.join(dd, "L"))
        self.dd = dd

    def test_removal_reaches_the_compared_files_however_the_root_is_typed(self):
        cases = [  # (typed root, working folder), each in a fresh tree
            lambda: (os.path.join(self.dd, "L", "..", "dir"), self.tree.base),
            lambda: (os.path.join("..", "dir"), os.path.join(self.dd, "L")),
            lambda: (self.real_dir + "/./", self.tree.base),
            lambda: (self.real_dir + "//", self.tree.base),
        ]
        for case in cases:
            for mode, answer, line, _ in MODES:
                self.fresh_tree()
                root, cwd = case()
                with self.subTest(root=os.path.relpath(root, self.tree.base), mode=mode):
                    shown = root + ("" if root.endswith("/") else "/") + "b"
                    done = subprocess.run([BINARY], input=answers("n", "n", answer, root, ""),
                                          capture_output=True, cwd=cwd, env=self.tree.env())
                    self.assertEqual(done.stderr, b"")
                    self.assertIn(encode_line(line(shown)), done.stdout)
                    self.assertFalse(os.path.lexists(self.copy))
                    self.assertEqual((read(self.kept), read(self.bystander)), (SAME, SAME))
                    trash = self.home_trash()
                    expected = {b"b": os.fsencode(self.copy)} if mode == "trash" else {}
                    self.assertEqual(trash.records(), expected)
                    trash.assertWhole(self)


def encode_line(text):
    return text.encode("utf-8", "surrogateescape")


class Races(RemovalCase):
    """Changes made at the step between a copy's last check and its removal."""

    def make_files(self):
        self.kept = self.tree.write("kept", SAME)
        self.copy = self.tree.write("dir/copy", SAME)

    def test_a_file_renamed_onto_the_copy_after_its_check_stays(self):
        for mode, answer, _, failed in MODES:
            with self.subTest(mode=mode):
                self.fresh_tree()
                intruder = self.tree.write("dir/intruder", b"INTRUDER")

                def rename_onto_copy():
                    os.rename(intruder, self.copy)

                out = self.paused_run(answers("n", "n", answer, self.tree.root, ""), rename_onto_copy)
                self.assertEqual(out, header(only="n") + one_pass(
                    group(1) + failed + q(self.copy) + ": 文件在比较之后已被改动\n"))
                self.assertEqual(read(self.copy), b"INTRUDER")
                self.assertEqual(hidden_left(self.tree.base), [])
                self.assertEqual((self.home_trash().files(), self.home_trash().records()), ([], {}))

    def test_a_folder_exchanged_for_a_link_after_the_check_leads_nowhere_outside(self):
        for mode, answer, line, _ in MODES:
            with self.subTest(mode=mode):
                self.fresh_tree()
                bait = self.tree.write("copy", SAME, where=self.tree.outside)
                link = self.tree.path("dir-link")
                os.symlink(self.tree.outside, link)

                def exchange_folder():
                    exchange(self.tree.path("dir"), link)

                out = self.paused_run(answers("n", "n", answer, self.tree.root, ""), exchange_folder)
                # The checked copy went, from the folder it was checked in,
                # which now has the other name; nothing outside was touched.
                self.assertIn(line(self.copy), out)
                self.assertEqual(read(bait), SAME)
                self.assertEqual(sorted(os.listdir(self.tree.outside)), ["copy"])
                self.assertFalse(os.path.lexists(os.path.join(link, "copy")))
                trash = self.home_trash()
                if mode == "trash":
                    self.assertEqual(trash.records(), {b"copy": os.fsencode(os.path.join(link, "copy"))})
                    self.assertEqual(read(os.path.join(trash.folder, b"files", b"copy")), SAME)
                else:
                    self.assertEqual(trash.files(), [])

    def test_a_copy_changed_after_it_was_moved_goes_back_or_says_where_it_is(self):
        for mode, answer, _, failed in MODES:
            with self.subTest(mode=mode):
                self.fresh_tree()
                trash = self.home_trash()
                folder = os.path.dirname(self.copy)

                def change_and_take_the_name():
                    if mode == "delete":
                        [self.moved] = set_aside(folder)
                    else:
                        self.moved = os.path.join(os.fsdecode(trash.folder), "files", "copy")
                    with open(self.moved, "ab") as f:
                        f.write(b" edited")
                    with open(self.copy, "wb") as f:
                        f.write(b"new file")

                env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="after-set-aside")
                out = self.paused_run(answers("n", "n", answer, self.tree.root, ""),
                                      change_and_take_the_name, env=env)
                self.assertIn(failed + q(self.copy) + ": 文件在比较之后已被改动,现名为"
                              + q(self.moved) + "\n", out)
                self.assertEqual(read(self.moved), SAME + b" edited")
                self.assertEqual(read(self.copy), b"new file")
                trash.assertWhole(self)

    def test_nobody_else_can_put_a_file_where_the_set_aside_copy_is_unlinked(self):
        # Another user who may write in the copy's folder, and who sees what
        # the removal puts there, renames a file of their own onto every name
        # the set-aside copy might bear, or exchanges it with what bears one,
        # at each step between the set-aside and the unlink.
        steps = ["after-set-aside", "before-unlink"]
        for step, how in [(s, h) for s in steps for h in ("rename", "exchange")]:
            with self.subTest(step=step, how=how):
                self.fresh_tree()
                folder = os.path.dirname(self.copy)
                os.chmod(folder, 0o777)
                intruder = self.tree.write("dir/intruder", b"INTRUDER")
                os.chown(intruder, 65534, 65534)

                def intrude():
                    subprocess.run(NOBODY + [sys.executable, "-c", INTRUDE, how, folder, intruder],
                                   check=True)

                env = dict(self.tree.env(), BRELVANTO_PAUSE_AT=step)
                self.paused_run(answers("n", "n", "n", self.tree.root, ""), intrude, env=env)
                self.assertEqual(read(self.kept), SAME)
                self.assertIn(b"INTRUDER", contents_below(self.tree.base))

    def test_an_interrupt_during_a_removal_waits_for_the_removal_and_its_line(self):
        signals = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]
        for (mode, answer, line, _), sent in [(m, s) for m in MODES for s in signals]:
            with self.subTest(mode=mode, signal=sent.name):
                self.fresh_tree()
                process = self.start(answers("n", "n", answer, self.tree.root, ""))
                wait_until_stopped(process)
                process.send_signal(sent)
                process.send_signal(signal.SIGCONT)
                out, _ = process.communicate(timeout=120)
                self.assertEqual(process.returncode, -sent)
                self.assertTrue(out.decode().endswith(group(1) + line(self.copy)), out)
                self.assertFalse(os.path.lexists(self.copy))
                self.assertEqual(hidden_left(self.tree.base), [])
                self.home_trash().assertWhole(self)
                self.assertEqual(len(self.home_trash().files()), 1 if mode == "trash" else 0)


class Interrupts(RemovalCase):
    """Ctrl-C in a long run whose output is a terminal: every removal that
    happened has its line on the screen, and none is left half-done."""

    COPIES = 400
    INTERRUPT_AT = 250

    def test_an_interrupt_on_a_terminal_loses_no_line_and_leaves_nothing_half_done(self):
        for mode, answer, line, _ in MODES:
            with self.subTest(mode=mode):
                self.fresh_tree()
                self.tree.write("kept", SAME)
                copies = [self.tree.path(f"copy{i:04}") for i in range(self.COPIES)]
                for path in copies:
                    with open(path, "wb") as f:
                        f.write(SAME)
                screen = self.interrupted_on_terminal(answers("n", "n", answer, self.tree.root, ""))
                removed = [p for p in copies if not os.path.lexists(p)]
                said = [p for p in copies if encode_line(line(p).rstrip("\n")) in screen]
                self.assertEqual(len(removed), self.INTERRUPT_AT)
                self.assertEqual(said, removed)
                self.assertEqual(hidden_left(self.tree.base), [])
                trash = self.home_trash()
                trash.assertWhole(self)
                self.assertEqual(len(trash.files()), len(removed) if mode == "trash" else 0)

    def interrupted_on_terminal(self, stdin):
        """Lets the program remove INTERRUPT_AT - 1 copies, interrupts it at
        the next, and returns everything the terminal showed."""
        master, slave = pty.openpty()
        process = self.start(stdin, stdout=slave)
        os.close(slave)
        screen = bytearray()
        for _ in range(self.INTERRUPT_AT):
            wait_until_stopped(process)
            screen += drain(master)
            if _ == self.INTERRUPT_AT - 1:
                process.send_signal(signal.SIGINT)
            process.send_signal(signal.SIGCONT)
        process.wait(timeout=120)
        screen += drain(master, until_closed=True)
        os.close(master)
        self.assertEqual(process.returncode, -signal.SIGINT)
        return bytes(screen).replace(b"\r\n", b"\n")


def drain(fd, until_closed=False):
    """What the terminal holds now (or, at the end, everything up to its close)."""
    got = bytearray()
    while True:
        ready, _, _ = select.select([fd], [], [], 1 if until_closed else 0)
        if not ready:
            return bytes(got)
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the other end is closed
            return bytes(got)
        if not chunk:
            return bytes(got)
        got += chunk


class OwnTraces(RemovalCase):
    """What this pass's own removals leave behind is not taken for a change."""

    def test_twins_and_links_of_a_removed_copy(self):
        # a (oldest), its copy b, b's hard link c and a symlink to b, in one
        # group; the subfolder makes b come first.
        for mode, answer, line, failed in MODES:
            with self.subTest(mode=mode):
                self.fresh_tree()
                a = self.tree.write("a", SAME)
                b = self.tree.write("b", SAME)
                c = self.tree.path("sub/c")
                blink = self.tree.path("sub/blink")
                os.makedirs(os.path.dirname(c))
                os.link(b, c)
                os.symlink(b, blink)
                done = subprocess.run([BINARY], input=answers("n", "n", answer, self.tree.root, ""),
                                      capture_output=True, cwd=self.tree.base, env=self.tree.env())
                out = done.stdout.decode()
                self.assertTrue(out.split("组\n", 1)[1].startswith(line(b)), out)
                # The twin is still a copy; its status change time moved
                # only because its twin went. The link to b, dangling now,
                # goes as the copy it was.
                self.assertIn(line(c), out)
                self.assertIn(line(blink), out)
                self.assertNotIn(failed, out)
                self.assertEqual(read(a), SAME)
                self.assertFalse(os.path.lexists(b) or os.path.lexists(c) or os.path.lexists(blink))

    def test_a_twin_changed_after_it_was_moved_says_where_it_is(self):
        # a (oldest), its copy b and b's hard link c. b goes; c is set aside,
        # then changed there while another file takes its name: c stays
        # where it was set aside, and its line says where that is.
        for mode, answer, line, failed in MODES:
            with self.subTest(mode=mode):
                self.fresh_tree()
                trash = self.home_trash()
                self.tree.write("a", SAME)
                b = self.tree.write("b", SAME)
                c = self.tree.path("sub/c")
                os.makedirs(os.path.dirname(c))
                os.link(b, c)
                env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="after-set-aside")
                process = self.start(answers("n", "n", answer, self.tree.root, ""), env, pause=False)
                wait_until_stopped(process)  # b, set aside
                process.send_signal(signal.SIGCONT)
                wait_until_stopped(process)  # c, set aside
                if mode == "delete":
                    [moved] = set_aside(os.path.dirname(c))
                else:
                    moved = os.path.join(os.fsdecode(trash.folder), "files", "c")
                with open(moved, "ab") as f:
                    f.write(b" edited")
                with open(c, "wb") as f:
                    f.write(b"new file")
                process.send_signal(signal.SIGCONT)
                out, err = process.communicate(timeout=120)
                self.assertEqual((process.returncode, err), (0, b""))
                out = normalise(out).decode("utf-8", "surrogateescape")
                self.assertIn(line(b), out)
                self.assertIn(failed + q(c) + ": 文件在比较之后已被改动,现名为" + q(moved) + "\n", out)
                self.assertEqual((read(moved), read(c)), (SAME + b" edited", b"new file"))
                trash.assertWhole(self)


class TheRootMoved(RemovalCase):
    def test_a_root_text_that_names_another_folder_by_the_answer_leaves_both_alone(self):
        # Hard links of the compared files elsewhere, and the root's text
        # turned to lead there while the program waits at its question.
        root = os.path.join(self.tree.base, "t")
        kept = self.tree.write("k/a", SAME, where=root)
        copy = self.tree.write("s/b", SAME, where=root)
        elsewhere = os.path.join(self.tree.base, "elsewhere")
        for rel in ("k/a", "s/b"):
            os.makedirs(os.path.dirname(os.path.join(elsewhere, rel)), exist_ok=True)
            os.link(os.path.join(root, rel), os.path.join(elsewhere, rel))
        session = self.session(answers("n", "y", root))
        session.read_until("d/r/n:")
        os.rename(root, root + ".real")
        os.symlink(elsewhere, root)
        session.send(answers("d", ""))
        self.assertEqual(session.finish(), (0, b""))
        self.assertIn(delete_failed(copy, "路径上的目录已被替换为链接"),
                      session.text())
        for rel in ("k/a", "s/b"):
            self.assertEqual(read(os.path.join(elsewhere, rel)), SAME)
            self.assertEqual(read(os.path.join(root + ".real", rel)), SAME)
        self.assertTrue(kept and copy)


class TrashNotSearched(RemovalCase):
    def test_a_root_in_the_trash_is_not_searched(self):
        trash = os.path.join(self.tree.trash_home, "Trash")
        for name in ("b", "b.2"):
            self.tree.write(name, SAME, where=os.path.join(trash, "files"))
            self.tree.write(name + ".trashinfo", b"[Trash Info]\nPath=/somewhere/b\n"
                            b"DeletionDate=2026-01-01T00:00:00\n", where=os.path.join(trash, "info"))
        before = sorted(os.walk(trash))
        for root in (trash, os.path.join(trash, "files")):
            for answer in ("n", "y"):
                with self.subTest(root=root, trash=answer):
                    done = subprocess.run([BINARY], input=answers("n", "n", answer, root, ""),
                                          capture_output=True, cwd=self.tree.base,
                                          env=self.tree.env())
                    self.assertIn("目录里没有找到重复文件".encode(), done.stdout)
                    self.assertEqual(sorted(os.walk(trash)), before)


    def test_repeat_mode_does_not_find_its_own_trash_again(self):
        env = dict(self.tree.env(), XDG_DATA_HOME=self.tree.path("data"))
        kept = self.tree.write("kept", SAME)
        copy = self.tree.write("copy", SAME)
        process = self.start(answers("y", "n", "y", self.tree.root), env=env, pause=False)
        output = b""
        while output.count("当前程序总共用时".encode()) < 3:
            chunk = os.read(process.stdout.fileno(), 65536)
            self.assertTrue(chunk, output)
            output += chunk
        process.kill()
        passes = output.decode().split("程序开始")[1:]
        self.assertIn(recycled(copy), passes[0])
        self.assertTrue(all("目录里没有找到重复文件" in later for later in passes[1:3]), passes)
        trash = Trash(os.path.join(self.tree.path("data"), "Trash"))
        self.assertEqual(trash.records(), {b"copy": os.fsencode(copy)})
        trash.assertWhole(self)
        self.assertEqual(read(kept), SAME)

    def test_an_older_copy_in_the_trash_is_neither_kept_nor_removed(self):
        env = dict(self.tree.env(), XDG_DATA_HOME=self.tree.path("data"))
        thrown = self.tree.write("data/Trash/files/old", SAME)
        live = self.tree.write("photos/live", SAME)
        done = subprocess.run([BINARY], input=answers("n", "n", "n", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=env)
        self.assertIn("目录里没有找到重复文件".encode(), done.stdout)
        self.assertEqual((read(thrown), read(live)), (SAME, SAME))

    def test_the_trash_at_the_top_of_a_file_system_is_not_searched(self):
        top = self.mount("-t", "tmpfs", "tmpfs", self.tree.path("second"))
        thrown = self.tree.write(".Trash-0/files/old", SAME, where=top)
        shared = self.tree.write(".Trash/0/files/older", SAME, where=top)
        live = self.tree.write("live", SAME, where=top)
        done = subprocess.run([BINARY], input=answers("n", "n", "n", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertIn("目录里没有找到重复文件".encode(), done.stdout)
        self.assertEqual((read(thrown), read(shared), read(live)), (SAME, SAME, SAME))


@unittest.skipUnless(TRASH_CLI, "trash-cli is not installed")
class TrashClients(RemovalCase):
    """The records are the standard ones: trash-cli lists and restores them."""

    def trash_cli(self, command, *args, stdin=b""):
        done = subprocess.run([command, *args], input=stdin, capture_output=True,
                              cwd=self.tree.root, env=self.tree.env(), timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_trashed_files_are_listed_and_restored_by_trash_cli(self):
        second = self.mount("-t", "tmpfs", "tmpfs", self.tree.path("second"))
        self.tree.write("kept", SAME)
        copies = [self.tree.write(name, SAME) for name in ("plain", "new\nline", "x" * 255)]
        copies.append(self.tree.write("on-second", SAME, where=second))
        done = subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertEqual(done.stdout.count("回收重复文件'".encode()), len(copies), done.stdout)
        self.assertFalse(any(os.path.lexists(p) for p in copies))
        self.assertEqual(Trash(os.path.join(second, ".Trash-0")).records(),
                         {b"on-second": b"on-second"})

        listed = self.trash_cli("trash-list")
        for path in copies:
            self.assertIn(os.fsencode(path) + b"\n", listed)
        for path in copies:
            self.trash_cli("trash-restore", path, stdin=b"0\n")
            self.assertEqual(read(path), SAME)
        # trash-list shows every trash of the machine; other tests may fill some.
        self.assertNotIn(os.fsencode(self.tree.base), self.trash_cli("trash-list"))

    def test_a_shared_trash_folder_that_is_not_the_users_own_is_not_used(self):
        top = self.mount("-t", "tmpfs", "tmpfs", self.tree.path("second"))
        shared = os.path.join(top, ".Trash")
        os.makedirs(os.path.join(shared, "0", "files"))
        os.makedirs(os.path.join(shared, "0", "info"))
        os.chmod(shared, 0o1777)
        for folder in ("0", "0/files", "0/info"):
            os.chown(os.path.join(shared, folder), 65534, 65534)
            os.chmod(os.path.join(shared, folder), 0o777)
        self.tree.write("kept", SAME)
        copy = self.tree.write("copy", SAME, where=top)
        subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                       capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertEqual(os.listdir(os.path.join(shared, "0", "files")), [])
        self.assertEqual(Trash(os.path.join(top, ".Trash-0")).records(), {b"copy": b"copy"})
        self.assertFalse(os.path.lexists(copy))

    def test_long_names_of_odd_bytes_are_trashed_whole(self):
        self.tree.write("kept", SAME)
        names = [b"\x80" * 255, b"." + b"\x80" * 254, "重".encode() * 85]
        paths = [os.path.join(os.fsencode(self.tree.root), name) for name in names]
        for path in paths:
            with open(path, "wb") as f:
                f.write(SAME)
        done = subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertEqual(done.stdout.count("回收重复文件'".encode()), len(paths), done.stdout)
        self.assertEqual(sorted(self.home_trash().records().values()), sorted(paths))
        self.home_trash().assertWhole(self)

    def test_a_name_that_is_not_utf8_keeps_its_bytes_in_the_record(self):
        # trash-cli reads such bytes as U+FFFD, so the record itself is checked.
        self.tree.write("kept", SAME)
        name = b"bad\xff\xfe name %41"
        path = os.path.join(os.fsencode(self.tree.root), name)
        with open(path, "wb") as f:
            f.write(SAME)
        subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                       capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertEqual(self.home_trash().records(), {name: path})


class Reasons(RemovalCase):
    """A removal that cannot happen says truly why, in Chinese."""

    def make_files(self):
        self.kept = self.tree.write("kept", SAME)
        self.copy = self.tree.write("copy", SAME)

    def run_mode(self, answer, env=None):
        done = subprocess.run([BINARY], input=answers("n", "n", answer, self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=env or self.tree.env())
        return done.stdout.decode()

    def test_a_missing_home_folder_is_a_trash_that_cannot_be_made(self):
        env = {k: v for k, v in self.tree.env().items() if k != "XDG_DATA_HOME"}
        env["HOME"] = os.path.join(self.tree.base, "no-such-home")
        self.assertIn(recycle_failed(self.copy, "无法创建或打开回收站"),
                      self.run_mode("y", env))
        self.assertEqual(read(self.copy), SAME)
        self.assertFalse(os.path.exists(env["HOME"]))

    def test_a_read_only_file_system(self):
        top = self.mount("-t", "tmpfs", "tmpfs", self.tree.path("ro"))
        copy = self.tree.write("copy", SAME, where=top)
        subprocess.run(["mount", "-o", "remount,ro", top], check=True)
        for mode, answer, _, failed in MODES:
            with self.subTest(mode=mode):
                self.assertIn(failed + q(copy) + ": 文件系统是只读的\n", self.run_mode(answer))
                self.assertEqual(read(copy), SAME)

    def test_a_file_size_limit_fails_the_record_and_ends_nothing(self):
        def no_files_at_all():
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))

        done = subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env(),
                              preexec_fn=no_files_at_all)
        self.assertEqual(done.returncode, 0)
        self.assertIn(recycle_failed(self.copy, "超出文件大小限制"), done.stdout.decode())
        self.assertEqual(read(self.copy), SAME)
        self.assertEqual(self.home_trash().names(b"info"), [])

    def small_ext4(self):
        """A 2 MiB ext4 file system mounted in the tree, with blocks of 1 KiB
        and plain linear folders, so that names can fill one."""
        image = os.path.join(self.tree.base, "full.ext4")
        with open(image, "wb") as f:
            f.truncate(2 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "0", "-N", "64", "-b", "1024",
                        "-O", "^dir_index,^metadata_csum", image], check=True)
        return self.mount("-o", "loop", image, self.tree.path("full"))

    @staticmethod
    def fill(top):
        """Takes every free byte of the file system at `top`."""
        with open(os.path.join(top, "filler"), "wb", buffering=0) as f:
            for piece in (4096, 512, 1):  # down to the last free byte
                try:
                    while True:
                        f.write(b"\0" * piece)
                except OSError:
                    pass

    def test_a_full_file_system_keeps_no_empty_record(self):
        top = self.small_ext4()
        # Two folder blocks filled to the byte: ".", "..", one entry of 232
        # bytes and seven of 256. Their copies are older than `copy`, so the
        # first one deleted is deleted while no block at all is free.
        crowded = [self.tree.write("c" * 224, SAME, where=os.path.join(top, "crowded"))]
        crowded += [self.tree.write(str(i) * 248, SAME, where=os.path.join(top, "crowded"))
                    for i in range(7)]
        copy = self.tree.write("copy", SAME, where=top)
        for half in ("files", "info"):
            os.makedirs(os.path.join(top, ".Trash-0", half), mode=0o700)
        self.fill(top)
        self.assertIn(recycle_failed(copy, "磁盘空间不足"), self.run_mode("y"))
        self.assertEqual(read(copy), SAME)
        self.assertEqual(os.listdir(os.path.join(top, ".Trash-0", "info")), [])
        # Deleting needs no space, even in a folder too full for one more name.
        out = self.run_mode("n")
        for path in [copy] + crowded:
            self.assertIn(deleted(path), out)
            self.assertFalse(os.path.lexists(path))

    def test_a_full_file_system_deletes_in_place_only_where_nobody_else_can_write(self):
        # With no room to set a copy aside, its name stays what is unlinked:
        # only where no other user could have renamed a file onto it since.
        top = self.small_ext4()
        # The shared folder's copy first, while not a block is free.
        shared = self.tree.write("shared/copy", SAME, where=top)
        own = self.tree.write("own/copy", SAME, where=top)
        os.chmod(os.path.dirname(shared), 0o777)
        self.fill(top)
        out = self.run_mode("n")
        self.assertIn(deleted(own), out)
        self.assertFalse(os.path.lexists(own))
        self.assertIn(delete_failed(shared, "磁盘空间不足"), out)
        self.assertEqual(read(shared), SAME)
