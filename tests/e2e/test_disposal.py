"""The report and the removal of extra copies: list-only with its one question,
permanent deletion, the trash, and removals that must not happen."""
import datetime
import os
import urllib.parse

from harness import (CANCELLED, NONE_FOUND, Case, answers, delete_failed, deleted, found, group,
                     header, listing, one_pass, q, recycle_failed, recycled)


class Disposal(Case):
    def make_files(self):
        self.a = self.tree.write("a", b"alpha")
        self.b = self.tree.write("sub/b", b"alpha")
        self.c = self.tree.write("c", b"alpha")
        self.x = self.tree.write("sub/x", b"other content")
        self.y = self.tree.write("sub/y", b"other content")
        self.report = (group(1) + found(self.a) + found(self.b) + found(self.c)
                       + group(2) + found(self.x) + found(self.y))
        self.queue = [self.b, self.c, self.y]

    def trashed(self):
        files = os.path.join(self.tree.trash_home, "Trash", "files")
        return sorted(os.listdir(files)) if os.path.isdir(files) else []

    def remaining(self):
        return sorted(os.path.relpath(os.path.join(d, f), self.tree.root)
                      for d, _, names in os.walk(self.tree.root) for f in names)

    def test_list_only_acts_on_exactly_d_or_r(self):
        untouched = ["a", "c", "sub/b", "sub/x", "sub/y"]
        cases = [
            ("d", deleted, ["a", "sub/x"], []),
            ("r", recycled, ["a", "sub/x"], ["b", "c", "y"]),
            ("n", None, untouched, []),
            ("D", None, untouched, []),
            ("", None, untouched, []),
            (" d", None, untouched, []),
        ]
        for reply, line, left, trashed in cases:
            with self.subTest(reply=reply):
                self.fresh_tree()
                after = "".join(line(p) for p in self.queue) if line else CANCELLED
                self.assertOutput(answers("n", "y", self.tree.root, reply, ""),
                                  header() + one_pass(self.report + listing(self.queue, after)))
                self.assertEqual(self.remaining(), left)
                self.assertEqual(self.trashed(), trashed)

    def test_delete_mode_removes_at_once_and_shows_only_the_removed(self):
        body = group(1) + deleted(self.b) + deleted(self.c) + group(2) + deleted(self.y)
        self.assertOutput(answers("n", "n", "n", self.tree.root, ""),
                          header(only="n") + one_pass(body))
        self.assertEqual(self.remaining(), ["a", "sub/x"])

    def test_recycle_mode_moves_copies_to_a_trash_they_can_be_restored_from(self):
        body = group(1) + recycled(self.b) + recycled(self.c) + group(2) + recycled(self.y)
        before = datetime.datetime.now().replace(microsecond=0)
        self.assertOutput(answers("n", "n", "y", self.tree.root, ""),
                          header(only="n") + one_pass(body))
        after = datetime.datetime.now()
        self.assertEqual(self.remaining(), ["a", "sub/x"])
        self.assertEqual(self.trashed(), ["b", "c", "y"])
        trash = os.path.join(self.tree.trash_home, "Trash")
        for original in self.queue:
            name = os.path.basename(original)
            with open(os.path.join(trash, "info", name + ".trashinfo")) as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[0], "[Trash Info]")
            self.assertEqual(lines[1], "Path=" + urllib.parse.quote(original))
            date = datetime.datetime.fromisoformat(lines[2].removeprefix("DeletionDate="))
            self.assertTrue(before <= date <= after, lines[2])
            os.rename(os.path.join(trash, "files", name), original)
        self.assertEqual(self.remaining(), ["a", "c", "sub/b", "sub/x", "sub/y"])
        with open(self.b, "rb") as f:
            self.assertEqual(f.read(), b"alpha")



class Links(Case):
    def test_a_symlink_goes_as_the_link_and_its_target_stays(self):
        for trash, line in [("y", recycled), ("n", deleted)]:
            with self.subTest(trash=trash):
                self.fresh_tree()
                real = self.tree.write("real", b"linked content")
                target = self.tree.write("target", b"linked content", where=self.tree.outside)
                link = self.tree.path("link")
                os.symlink(target, link)
                self.assertOutput(answers("n", "n", trash, self.tree.root, ""),
                                  header(only="n") + one_pass(group(1) + line(link)))
                self.assertFalse(os.path.lexists(link))
                trashed = os.path.join(self.tree.trash_home, "Trash/files/link")
                self.assertEqual(os.path.islink(trashed), trash == "y")
                self.assertTrue(os.path.exists(real) and os.path.exists(target))


class MendedRemoval(Case):
    """Removals that do not happen, each with a line that says so."""

    def test_a_failed_deletion_is_reported_and_the_pass_goes_on(self):
        os.chown(self.tree.root, 65534, 65534)
        kept = self.tree.write("kept", b"content")
        locked = self.tree.write("locked/copy", b"content")
        free = self.tree.write("free", b"content")
        body = (group(1) + delete_failed(locked, "没有权限")
                + deleted(free))
        self.assertOutput(answers("n", "n", "n", self.tree.root, ""),
                          header(only="n") + one_pass(body), as_nobody=True)
        self.assertTrue(os.path.exists(kept) and os.path.exists(locked))
        self.assertFalse(os.path.exists(free))

    def test_a_file_no_trash_can_take_stays_where_it_is(self):
        self.tree.write("kept", b"content")
        copy = self.tree.write("copy", b"content")
        blocker = self.tree.write("not-a-folder", b"", where=self.tree.outside)
        env = dict(self.tree.env(), XDG_DATA_HOME=os.path.join(blocker, "data"))
        body = group(1) + recycle_failed(copy, "无法创建或打开回收站")
        self.assertOutput(answers("n", "n", "y", self.tree.root, ""),
                          header(only="n") + one_pass(body), env=env)
        self.assertTrue(os.path.exists(copy))


class OddNames(Case):
    def test_names_are_shown_quoted_and_removed_like_any_other(self):
        # Each name with the quoted form of its path's tail after the root.
        names = [
            (b"it's", "\"{root}/it's\""),
            (b"say \"hi\"", "'{root}/say \"hi\"'"),
            (b"both ' and \"", "'{root}/both \\' and \"'"),
            (b"back\\slash", "'{root}/back\\\\slash'"),
            (b"new\nline", "'{root}/new\\nline'"),
            (b"tab\there", "'{root}/tab\\there'"),
            (b"\xe9\x87\x8d\xe5\xa4\x8d", "'{root}/\u91cd\u590d'"),
            (b"bad\xff", "'{root}/bad\\udcff'"),
            (b"nbsp\xc2\xa0", "'{root}/nbsp\\xa0'"),
            (b"\x1b[31m", "'{root}/\\x1b[31m'"),
        ]
        self.tree.write("0-kept", b"odd names")
        for name, _ in names:
            self.tree.write(os.fsdecode(name), b"odd names")
        body = group(1) + "".join("直接删除重复文件" + shown.format(root=self.tree.root) + "\n"
                                  for _, shown in names)
        self.assertOutput(answers("n", "n", "n", self.tree.root, ""),
                          header(only="n") + one_pass(body))
        self.assertEqual(os.listdir(self.tree.root.encode()), [b"0-kept"])
