"""Faults injected between the search and the removal, and input that ends or
overflows: nothing is removed that should not be, nothing outside the tree is
touched, and nothing hangs."""
import os
import shutil

from harness import (ASK_CONFIRM, CANCELLED, NONE_FOUND, Case, answers, deleted, found, group,
                     header, listing, one_pass, q)


def snapshot(top):
    """Every entry under `top`: its kind and, for files, its bytes."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                seen[path] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    seen[path] = ("file", f.read())
            else:
                seen[path] = ("other", None)
    return seen


COPY_CHANGED = "文件在比较之后已被改动"
KEPT_CHANGED = "保留的文件已不存在或已被改动"
COPY_GONE = "文件已不存在"
FOLDER_LINKED = "路径上的目录已被替换为链接"


def rewrite(path, keep_mtime=False):
    """The same number of other bytes, the modification time put back if asked."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.write(b"CONTENT!")
    if keep_mtime:
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def grow(path):
    with open(path, "ab") as f:
        f.write(b" and more")


def recreate(path, content, keep_mtime=False):
    """Another file under the name, with the old one's modification time if
    asked. ext4 hands the freed inode number to the next new file: with the
    size and modification time the old ones, only the status change and
    birth times tell."""
    before = os.stat(path)
    os.remove(path)
    with open(path, "wb") as f:
        f.write(content)
    if keep_mtime:
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def replace_by_fifo(path):
    os.remove(path)
    os.mkfifo(path)


def touch_with_mtime_put_back(path):
    before = os.stat(path)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def swap_folder_for_link(case):
    shutil.rmtree(case.tree.path("dir"))
    os.symlink(case.tree.outside, case.tree.path("dir"))


class WhileWaiting(Case):
    """The program has searched and waits at its question; then the tree
    changes. The copy stays, its line says why, and nothing in the tree,
    beside it or in the trash changes after that."""

    # (what changes, given the test, and the reason the copy's line gives)
    CHANGES = [
        ("copy rewritten, same size", lambda t: rewrite(t.copy), COPY_CHANGED),
        ("copy rewritten, mtime put back", lambda t: rewrite(t.copy, keep_mtime=True),
         COPY_CHANGED),
        ("copy grown", lambda t: grow(t.copy), COPY_CHANGED),
        ("copy replaced by an equal file", lambda t: recreate(t.copy, b"content!"), COPY_CHANGED),
        ("copy replaced by a FIFO", lambda t: replace_by_fifo(t.copy), COPY_CHANGED),
        ("copy made unreadable", lambda t: os.chmod(t.copy, 0), COPY_CHANGED),
        ("copy touched, mtime put back", lambda t: touch_with_mtime_put_back(t.copy),
         COPY_CHANGED),
        ("copy removed", lambda t: os.remove(t.copy), COPY_GONE),
        ("kept rewritten", lambda t: rewrite(t.kept), KEPT_CHANGED),
        ("kept recreated with its mtime", lambda t: recreate(t.kept, b"CONTENT!", keep_mtime=True),
         KEPT_CHANGED),
        ("kept removed", lambda t: os.remove(t.kept), KEPT_CHANGED),
        ("folder swapped for a link outside", swap_folder_for_link, FOLDER_LINKED),
    ]

    def make_files(self):
        self.kept = self.tree.write("kept", b"content!")
        self.copy = self.tree.write("dir/copy", b"content!")
        # What the copy's path leads to once its folder is a link outside.
        self.tree.write("copy", b"content!", where=self.tree.outside)

    def state(self):
        """The tree, what lies beside it, and what the trash holds."""
        trashed = os.path.join(self.tree.trash_home, "Trash", "files")
        return snapshot(self.tree.root), snapshot(self.tree.outside), snapshot(trashed)

    def test_a_change_while_waiting_keeps_the_copy_and_says_why(self):
        for name, change, reason in self.CHANGES:
            for reply, verb in [("d", "直接删除重复文件失败"), ("r", "回收重复文件失败")]:
                with self.subTest(change=name, reply=reply):
                    self.fresh_tree()
                    session = self.session(answers("n", "y", self.tree.root))
                    session.read_until(ASK_CONFIRM)
                    change(self)
                    changed = self.state()
                    session.send(answers(reply, ""))
                    self.assertEqual(session.finish(), (0, b""))
                    body = (group(1) + found(self.kept) + found(self.copy)
                            + listing([self.copy], verb + q(self.copy) + ": " + reason + "\n"))
                    self.assertEqual(session.text(), header() + one_pass(body))
                    self.assertEqual(self.state(), changed)

    def test_a_root_given_as_a_symlink_is_the_users_choice(self):
        link = os.path.join(self.tree.base, "root-link")
        os.symlink(self.tree.root, link)
        session = self.session(answers("n", "y", link))
        session.read_until(ASK_CONFIRM)
        session.send(answers("d", ""))
        self.assertEqual(session.finish(), (0, b""))
        self.assertIn(deleted(link + "/dir/copy"), session.text())
        self.assertFalse(os.path.exists(self.copy))


class Input(Case):
    def make_files(self):
        self.kept = self.tree.write("kept", b"content!")
        self.copy = self.tree.write("dir/copy", b"content!")

    def test_end_of_input_at_the_question_cancels(self):
        body = group(1) + found(self.kept) + found(self.copy) + listing([self.copy], CANCELLED)
        self.assertOutput(answers("n", "y", self.tree.root), header() + one_pass(body))
        self.assertTrue(os.path.exists(self.copy))

    def test_a_megabyte_without_a_line_end_is_one_reply(self):
        huge = b"d" * (1 << 20)
        body = group(1) + found(self.kept) + found(self.copy) + listing([self.copy], CANCELLED)
        self.assertOutput(answers("n", "y", self.tree.root) + huge, header() + one_pass(body))
        self.assertTrue(os.path.exists(self.copy))
        # As the first answer: "no" to everything after it, and the directory "".
        self.assertOutput(huge, header(only="n") + one_pass(NONE_FOUND))
        # As the directory: a text naming nothing.
        self.assertOutput(answers("n", "y") + huge, header() + one_pass(NONE_FOUND))


class Reading(Case):
    def test_a_search_leaves_access_times_as_they_were(self):
        kept = self.tree.write("kept", b"read me")
        copy = self.tree.write("copy", b"read me")
        for path in (kept, copy):
            stat = os.stat(path)
            # An access time older than the modification time is one that
            # a read would update, even under relatime.
            os.utime(path, ns=(stat.st_mtime_ns - 10**12, stat.st_mtime_ns))
        before = [os.stat(p).st_atime_ns for p in (kept, copy)]
        self.run_program(answers("n", "y", self.tree.root, "n", ""))
        self.assertEqual([os.stat(p).st_atime_ns for p in (kept, copy)], before)

    def test_a_search_as_another_user_reads_their_files_too(self):
        # O_NOATIME is refused on files one does not own; reading goes on.
        kept = self.tree.write("kept", b"read me")
        copy = self.tree.write("copy", b"read me")
        body = group(1) + found(kept) + found(copy) + listing([copy], CANCELLED)
        self.assertOutput(answers("n", "y", self.tree.root, "n", ""), header() + one_pass(body),
                          as_nobody=True)
