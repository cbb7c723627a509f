"""The README's way to get back every file a trash run moved, run exactly as
the README gives it: after a run that trashed copies below a folder, some on a
second file system and some with names that are hard to carry through a
shell, trash-cli lists none of them and every file is back with its content.
"""
import os
import re
import subprocess
import time
import unittest

from harness import BINARY, answers
from test_removal import TRASH_CLI, RemovalCase, read

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
SAME = b"the same photo"
OTHER = b"another photo, also copied"


def readme_recipe():
    """The shell block between the README's restore-all markers."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"<!-- restore-all -->\n```sh\n(.*?)```\n<!-- end restore-all -->", text,
                      re.S)
    if not found:
        raise AssertionError("README.md has no restore-all block between its markers")
    return found[1]


@unittest.skipUnless(TRASH_CLI, "trash-cli is not installed")
class RestoreAll(RemovalCase):
    """The recipe names its folder as ~/photos: HOME is the tree's base here."""

    def make_files(self):
        base = os.fsencode(self.tree.base)
        self.photos = os.path.join(base, b"photos")
        self.second = os.fsencode(self.mount("-t", "tmpfs", "tmpfs",
                                             os.path.join(self.tree.base, "photos", "second")))
        self.write(os.path.join(self.photos, b"kept"), SAME)
        self.write(os.path.join(self.photos, b"other"), OTHER)
        self.copies = {
            os.path.join(self.photos, b"copy"): SAME,
            os.path.join(self.photos, b"deep", b"er", b"copy"): SAME,
            os.path.join(self.photos, b"new\nline"): SAME,
            os.path.join(self.photos, b"not utf-8 \xff %41 'quoted'"): SAME,
            os.path.join(self.photos, b"other copy"): OTHER,
            os.path.join(self.second, b"on the second file system"): SAME,
        }
        for path, content in self.copies.items():
            self.write(path, content)
        # Trashed from a folder whose name merely starts with the same letters.
        self.beside = self.write(os.path.join(base, b"photos2", b"keep me in the trash"), SAME)

    def write(self, path, content):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        # Birth times are kept in nanoseconds; a short pause orders them.
        time.sleep(0.01)
        return path

    def env(self):
        return dict(self.tree.env(), HOME=self.tree.base)

    def trash_list(self):
        done = subprocess.run(["trash-list"], capture_output=True, env=self.env(), timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def trash_run(self):
        subprocess.run(["trash-put", self.beside], check=True, env=self.env(), timeout=120)
        done = subprocess.run([BINARY],
                              input=answers("n", "n", "y", os.fsdecode(self.photos), ""),
                              capture_output=True, cwd=self.tree.base, env=self.env(), timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        trashed = [line for line in done.stdout.split(b"\n")
                   if line.startswith("回收重复文件".encode()) and "失败".encode() not in line]
        self.assertEqual(len(trashed), len(self.copies), done.stdout.decode(errors="replace"))
        self.assertFalse([path for path in self.copies if os.path.lexists(path)])

    def restore(self):
        return subprocess.run(["bash", "-c", readme_recipe()], capture_output=True,
                              cwd=self.tree.base, env=self.env(), timeout=300)

    def test_every_file_the_run_trashed_comes_back_and_nothing_else(self):
        self.trash_run()
        # The deeper folder was emptied by the run; the recipe makes it again.
        os.rmdir(os.path.join(self.photos, b"deep", b"er"))

        done = self.restore()

        self.assertEqual((done.returncode, done.stderr), (0, b""))
        for path, content in self.copies.items():
            self.assertEqual(read(path), content, path)
        listed = self.trash_list()
        self.assertNotIn(self.photos + b"/", listed)
        self.assertIn(self.beside + b"\n", listed)

    def test_a_name_taken_again_keeps_its_file_in_the_trash_and_is_named(self):
        self.trash_run()
        taken = os.path.join(self.photos, b"copy")
        self.write(taken, b"a new file under the old name")

        done = self.restore()

        self.assertEqual(done.returncode, 1)
        self.assertIn(b"stays in the trash", done.stderr)
        self.assertIn(taken, done.stderr)
        self.assertEqual(read(taken), b"a new file under the old name")
        for path, content in self.copies.items():
            if path != taken:
                self.assertEqual(read(path), content, path)
        listed = [line for line in self.trash_list().split(b"\n") if self.photos + b"/" in line]
        self.assertEqual(len(listed), 1, listed)
        self.assertTrue(listed[0].endswith(b" " + taken), listed)


if __name__ == "__main__":
    unittest.main()
