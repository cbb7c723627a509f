"""Faults injected between the search and the removal, and input that ends or
overflows: nothing is removed that should not be, nothing outside the tree is
touched, and nothing hangs."""
import os
import shutil

from harness import (ASK_CONFIRM, NONE_FOUND, Case, answers, deleted, found, group, header,
                     listing, one_pass, q)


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


class WhileWaiting(Case):
    """The program has searched and waits at its question; then the tree changes."""

    def setUp(self):
        super().setUp()
        self.kept = self.tree.write("kept", b"content!")
        self.copy = self.tree.write("dir/copy", b"content!")

    def answer(self, change, reply):
        session = self.session(answers("n", "y", self.tree.root))
        session.read_until(ASK_CONFIRM)
        change()
        session.send(answers(reply, ""))
        code, err = session.finish()
        self.assertEqual((code, err), (0, b""))
        return session.text()

    def expected(self, after):
        body = group(1) + found(self.kept) + found(self.copy) + listing([self.copy], after)
        return header() + one_pass(body)

    def test_changed_files_are_not_removed(self):
        def rewrite_same_size():
            with open(self.copy, "r+b") as f:
                f.write(b"CONTENT!")

        def rewrite_with_mtime_put_back():
            before = os.stat(self.copy)
            with open(self.copy, "r+b") as f:
                f.write(b"CONTENT!")
            os.utime(self.copy, ns=(before.st_atime_ns, before.st_mtime_ns))

        def grow():
            with open(self.copy, "ab") as f:
                f.write(b"more")

        def replace_by_other_file():
            os.remove(self.copy)
            with open(self.copy, "wb") as f:
                f.write(b"content!")

        def replace_by_fifo():
            os.remove(self.copy)
            os.mkfifo(self.copy)

        def make_unreadable():
            os.chmod(self.copy, 0)

        def touch_with_mtime_put_back():
            before = os.stat(self.copy)
            os.utime(self.copy, ns=(before.st_atime_ns, before.st_mtime_ns))

        for change in [rewrite_same_size, rewrite_with_mtime_put_back, grow,
                       replace_by_other_file, replace_by_fifo, make_unreadable,
                       touch_with_mtime_put_back]:
            for reply, verb in [("d", "直接删除重复文件失败"), ("r", "回收重复文件失败")]:
                with self.subTest(change=change.__name__, reply=reply):
                    self.setUp()
                    self.assertEqual(self.answer(change, reply), self.expected(
                        verb + q(self.copy) + ": 文件在比较之后已被改动\n"))
                    self.assertTrue(os.path.lexists(self.copy))

    def test_a_changed_kept_file_keeps_its_copy(self):
        def rewrite_kept():
            with open(self.kept, "r+b") as f:
                f.write(b"CONTENT!")

        def recreate_kept_with_its_mtime():
            # ext4 hands the freed inode number to the next new file, and the
            # size and modification time are the old ones: only the status
            # change and birth times tell.
            before = os.stat(self.kept)
            os.remove(self.kept)
            with open(self.kept, "wb") as f:
                f.write(b"CONTENT!")
            os.utime(self.kept, ns=(before.st_atime_ns, before.st_mtime_ns))

        for change in [rewrite_kept, recreate_kept_with_its_mtime, lambda: os.remove(self.kept)]:
            for reply, verb in [("d", "直接删除重复文件失败"), ("r", "回收重复文件失败")]:
                with self.subTest(change=change, reply=reply):
                    self.setUp()
                    self.assertEqual(self.answer(change, reply), self.expected(
                        verb + q(self.copy) + ": 保留的文件已不存在或已被改动\n"))
                    with open(self.copy, "rb") as f:
                        self.assertEqual(f.read(), b"content!")

    def test_a_folder_swapped_for_a_link_leads_nowhere_outside(self):
        bait = self.tree.write("copy", b"content!", where=self.tree.outside)

        def swap():
            shutil.rmtree(self.tree.path("dir"))
            os.symlink(self.tree.outside, self.tree.path("dir"))

        for reply, verb in [("d", "直接删除重复文件失败"), ("r", "回收重复文件失败")]:
            with self.subTest(reply=reply):
                self.setUp()
                before = snapshot(self.tree.outside)
                self.assertEqual(self.answer(swap, reply), self.expected(
                    verb + q(self.copy) + ": 路径上的目录已被替换为链接\n"))
                self.assertEqual(snapshot(self.tree.outside), before)
                self.assertTrue(os.path.exists(bait))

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
    def setUp(self):
        super().setUp()
        self.kept = self.tree.write("kept", b"content!")
        self.copy = self.tree.write("dir/copy", b"content!")

    def test_end_of_input_at_the_question_cancels(self):
        body = group(1) + found(self.kept) + found(self.copy) + listing([self.copy], "取消操作\n")
        self.assertOutput(answers("n", "y", self.tree.root), header() + one_pass(body))
        self.assertTrue(os.path.exists(self.copy))

    def test_a_megabyte_without_a_line_end_is_one_reply(self):
        huge = b"d" * (1 << 20)
        body = group(1) + found(self.kept) + found(self.copy) + listing([self.copy], "取消操作\n")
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
        body = group(1) + found(kept) + found(copy) + listing([copy], "取消操作\n")
        self.assertOutput(answers("n", "y", self.tree.root, "n", ""), header() + one_pass(body),
                          as_nobody=True)
