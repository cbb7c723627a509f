"""What users' trees and runs throw at a removal: other people's trash in
the tree, one folder reached through two mounts, an output that stops taking
lines, the kept file gone while its copy is set aside, what a killed run
leaves behind, thousands of copies of one name, and symlinks to a copy."""
import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import BINARY, NONE_FOUND, answers, deleted, q, recycled
from test_removal import (MODES, PAUSED_APART, SAME, TRASH_CLI, RemovalCase, Trash, end,
                          hidden_left, process_state, read, set_aside, wait_until_stopped)

KEPT_CHANGED = "保留的文件已不存在或已被改动"
ELSEWHERE = "同一文件刚已经由另一个路径移除"


def record(path):
    return f"[Trash Info]\nPath={path}\nDeletionDate=2026-01-01T00:00:00\n".encode()


class TrashInTheTree(RemovalCase):
    """Whatever someone threw away stays thrown away: a trash anywhere in the
    tree is neither searched nor kept, so its files never stand in for the
    live copies."""

    # (where the thrown-away copy lies, below the tree)
    THROWN = [
        "homes/alice/.local/share/Trash/files/photo.jpg",  # another user's home
        "backup/home/bob/.local/share/Trash/files/photo.jpg",  # a backup of a home
        "disk/sub/.Trash-1000/files/photo.jpg",  # a top trash copied to a sub-folder
        "disk/sub/.Trash/1000/files/photo.jpg",
        "windows/$RECYCLE.BIN/S-1-5-21-1000/$RABC123.jpg",
        "windows/old/RECYCLER/S-1-5-21-1000/Dc1.jpg",
        "windows/old/Recycled/Dc2.jpg",
    ]

    def test_a_trash_anywhere_in_the_tree_is_neither_kept_nor_searched(self):
        for thrown in self.THROWN:
            for mode, answer, _, _ in MODES:
                with self.subTest(thrown=thrown, mode=mode):
                    self.fresh_tree()
                    old = self.tree.write(thrown, SAME)
                    if "/files/" in thrown:
                        info = os.path.join(os.path.dirname(os.path.dirname(old)), "info")
                        self.tree.write("photo.jpg.trashinfo", record("/x/photo.jpg"), where=info)
                    live = self.tree.write("homes/alice/Pictures/photo.jpg", SAME)
                    done = subprocess.run([BINARY], input=answers("n", "n", answer, self.tree.root, ""),
                                          capture_output=True, cwd=self.tree.base,
                                          env=self.tree.env())
                    self.assertIn(NONE_FOUND.encode(), done.stdout)
                    self.assertEqual((read(old), read(live)), (SAME, SAME))

    def test_a_folder_named_trash_without_the_trash_layout_is_searched(self):
        kept = self.tree.write("Trash/kept", SAME)
        copy = self.tree.write("Trash/files/copy", SAME)  # "files" but no "info"
        done = subprocess.run([BINARY], input=answers("n", "n", "n", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertIn(deleted(copy).encode(), done.stdout)
        self.assertEqual(read(kept), SAME)

    def test_the_trash_made_through_a_bind_mount_is_not_searched_by_the_next_pass(self):
        # The copy on the bind mount cannot be renamed into the home trash,
        # which is another mount of the same file system, so it goes to the
        # trash at the top of the bind mount: a `.Trash-0` in the bound folder.
        a = self.tree.mkdir("bt/a")
        kept = self.tree.write("f", SAME, where=a)
        self.tree.write("g", SAME, where=a)
        b = self.mount("--bind", a, self.tree.path("bt/b"))
        done = subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("回收重复文件".encode(), done.stdout)
        again = subprocess.run([BINARY], input=answers("n", "y", self.tree.root, "n", ""),
                               capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertIn(NONE_FOUND.encode(), again.stdout)
        self.assertEqual(read(kept), SAME)
        for trash in (self.home_trash(), Trash(os.path.join(b, ".Trash-0"))):
            trash.assertWhole(self)
        self.assertEqual(len(self.home_trash().files()) +
                         len(Trash(os.path.join(b, ".Trash-0")).files()), 1)


class OtherSystemsTrashAndSnapshots(RemovalCase):
    """What other systems threw away or keep as snapshots, and a trash
    reached by another path than its own, are not searched: an older copy
    there never stands in for the live file, which stays."""

    LIVE = "docs/report.txt"

    # (where an older copy lies below the tree, whether it is searched)
    NAMED = [
        ("usb/.Trashes/501/report.txt", False),  # macOS, on a stick a Mac has used
        ("nas/#recycle/docs/report.txt", False),  # Synology
        ("nas/@Recycle/docs/report.txt", False),  # QNAP
        ("share/.recycle/alice/report.txt", False),  # Samba's recycle module
        ("btrfs/.snapshots/12/snapshot/docs/report.txt", False),  # snapper
        ("pool/.zfs/snapshot/daily/docs/report.txt", False),  # ZFS
        ("nas/#snapshot/GMT+08_2026-01-01-00-00/report.txt", False),  # Synology
        ("nas/@Recently-Snapshot/GMT+08_2026-01-01/report.txt", False),  # QNAP
        ("filer/.snapshot/hourly.0/report.txt", False),  # NetApp, over NFS
        ("filer/~snapshot/hourly.0/report.txt", False),  # NetApp, over SMB
        # The same names in another case, as a case-blind share or copy gives them.
        ("nas/#Recycle/docs/report.txt", False),
        ("usb/.TRASHES/501/report.txt", False),
        ("filer/~SNAPSHOT/hourly.0/report.txt", False),
        # Names that only look like them are ordinary folders.
        ("nas/recycle/report.txt", True),
        ("filer/snapshot/report.txt", True),
        ("nas/#recycled/report.txt", True),
    ]

    def bound_home_trash(self, part=""):
        trash = os.path.join(self.tree.trash_home, "Trash")
        thrown = self.tree.write("files/old/report.txt", SAME, where=trash)
        self.tree.write("info/old.trashinfo", record("/x/old"), where=trash)
        self.mount("--bind", os.path.join(trash, part), self.tree.path("bound"))
        return thrown

    def bound_top_trash(self, trash, part=""):
        # The file system's top at a mount point with a space in its name.
        top = self.mount("-t", "tmpfs", "tmpfs", os.path.join(self.tree.base, "second disk"))
        folder = os.path.join(top, trash)
        thrown = self.tree.write("files/old/report.txt", SAME, where=folder)
        self.tree.write("info/old.trashinfo", record("/x/old"), where=folder)
        self.mount("--bind", os.path.join(folder, part), self.tree.path("bound"))
        return thrown

    def linked(self, thrown, target):
        os.makedirs(self.tree.path("docs"), exist_ok=True)
        os.symlink(target, self.tree.path("docs/link"))
        return thrown

    def in_tree_trash(self):
        thrown = self.tree.write(".Trash-0/files/report.txt", SAME)
        self.tree.write(".Trash-0/info/report.txt.trashinfo", record("/x/report.txt"))
        return thrown

    def outside_home_trash(self):
        trash = os.path.join(self.tree.trash_home, "Trash")
        self.tree.write("info/report.txt.trashinfo", record("/x/report.txt"), where=trash)
        return self.tree.write("files/report.txt", SAME, where=trash)

    REACHED = [
        ("the home trash bind-mounted into the tree", lambda t: t.bound_home_trash()),
        ("a top .Trash-0 bind-mounted into the tree", lambda t: t.bound_top_trash(".Trash-0")),
        ("a top .Trash/0 bind-mounted into the tree", lambda t: t.bound_top_trash(".Trash/0")),
        ("the home trash's files bind-mounted into the tree",
         lambda t: t.bound_home_trash("files")),
        ("a folder in the home trash's files bind-mounted into the tree",
         lambda t: t.bound_home_trash("files/old")),
        ("a folder in a top trash bind-mounted into the tree",
         lambda t: t.bound_top_trash(".Trash-0", "files/old")),
        ("a link into a trash in the tree",
         lambda t: t.linked(t.in_tree_trash(), "../.Trash-0/files/report.txt")),
        ("a link into the home trash", lambda t: t.linked(
            t.outside_home_trash(), os.path.join(t.tree.trash_home, "Trash/files/report.txt"))),
        ("a link into a snapshot in the tree", lambda t: t.linked(
            t.tree.write(".snapshots/1/snapshot/report.txt", SAME),
            "../.snapshots/1/snapshot/report.txt")),
    ]

    def delete_run(self, root=None):
        return subprocess.run([BINARY], input=answers("n", "n", "n", root or self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())

    def test_an_older_copy_in_another_systems_trash_or_snapshot_is_not_searched(self):
        for thrown, searched in self.NAMED:
            with self.subTest(thrown=thrown):
                self.fresh_tree()
                old = self.tree.write(thrown, SAME)
                live = self.tree.write(self.LIVE, SAME)
                done = self.delete_run()
                if searched:
                    self.assertIn(deleted(live).encode(), done.stdout)
                    self.assertEqual(read(old), SAME)
                else:
                    self.assertIn(NONE_FOUND.encode(), done.stdout)
                    self.assertEqual((read(old), read(live)), (SAME, SAME))

    def test_a_trash_reached_another_way_is_not_searched(self):
        for how, make in self.REACHED:
            with self.subTest(how=how):
                self.fresh_tree()
                old = make(self)
                live = self.tree.write(self.LIVE, SAME)
                done = self.delete_run()
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(NONE_FOUND.encode(), done.stdout)
                self.assertEqual((read(old), read(live)), (SAME, SAME))
                if os.path.lexists(self.tree.path("docs/link")):
                    self.assertEqual(read(self.tree.path("docs/link")), SAME)

    def test_a_root_in_a_trash_reached_another_way_finds_nothing(self):
        thrown = self.bound_top_trash(".Trash-0")
        again = self.tree.write("bound/files/again.txt", SAME)
        done = self.delete_run(self.tree.path("bound/files"))
        self.assertIn(NONE_FOUND.encode(), done.stdout)
        self.assertEqual((read(thrown), read(again)), (SAME, SAME))


class OneFileTwoPaths(RemovalCase):
    def test_a_copy_reached_again_through_a_bind_mount_is_said_to_be_gone_already(self):
        for mode, answer, line, failed in MODES:
            with self.subTest(mode=mode):
                self.fresh_tree()
                a = self.tree.mkdir("a")
                self.tree.write("f", SAME, where=a)
                self.tree.write("g", SAME, where=a)
                self.mount("--bind", a, self.tree.path("b"))
                done = subprocess.run([BINARY], input=answers("n", "n", answer, self.tree.root, ""),
                                      capture_output=True, cwd=self.tree.base, env=self.tree.env())
                out = done.stdout.decode()
                # The same name, reached twice: one removal, and the other
                # path says what became of it.
                removed = [p for p in ("a/g", "b/g") if line(self.tree.path(p)) in out]
                self.assertEqual(len(removed), 1, out)
                other = "b/g" if removed == ["a/g"] else "a/g"
                self.assertIn(failed + q(self.tree.path(other)) + ": " + ELSEWHERE + "\n", out)
                self.assertFalse(os.path.lexists(os.path.join(a, "g")))
                self.assertTrue(os.path.lexists(os.path.join(a, "f")))


class LinksToACopy(RemovalCase):
    def test_symlinks_to_a_removed_copy_go_with_it_whatever_their_target_text(self):
        # a (oldest), its copy b, and links to b by a relative and by an
        # absolute target, named to come before and after b in a listing.
        for mode, answer, line, _ in MODES:
            for names in (("0-rel", "1-abs"), ("y-rel", "z-abs")):
                with self.subTest(mode=mode, names=names):
                    self.fresh_tree()
                    a = self.tree.write("a", SAME)
                    b = self.tree.write("b", SAME)
                    relative, absolute = (self.tree.path(n) for n in names)
                    os.symlink("b", relative)
                    os.symlink(b, absolute)
                    done = subprocess.run([BINARY],
                                          input=answers("n", "n", answer, self.tree.root, ""),
                                          capture_output=True, cwd=self.tree.base,
                                          env=self.tree.env())
                    out = done.stdout.decode()
                    for path in (b, relative, absolute):
                        self.assertIn(line(path), out)
                        self.assertFalse(os.path.lexists(path))
                    self.assertNotIn("失败", out)
                    self.assertEqual(read(a), SAME)
                    trash = self.home_trash()
                    trash.assertWhole(self)
                    self.assertEqual(len(trash.files()), 3 if mode == "trash" else 0)


class StoppedOutput(RemovalCase):
    """A removal whose line cannot be written is the last one: the program
    stops, says so on standard error, and ends with a failure status."""

    COPIES = 200

    def make_files(self):
        self.tree.write("kept", SAME)
        self.copies = []
        for i in range(self.COPIES):
            path = self.tree.path(f"copy{i:03}")
            with open(path, "wb") as f:
                f.write(SAME)
            self.copies.append(path)

    def check_stopped(self, returncode, stderr, written):
        removed = [p for p in self.copies if not os.path.lexists(p)]
        said = [p for p in self.copies if deleted(p).encode() in written]
        self.assertNotEqual(returncode, 0)
        self.assertIn("标准输出无法写入".encode(), stderr)
        # Every removal has its line, but for the last one, whose line failed.
        self.assertEqual(removed[:len(said)], said)
        self.assertIn(len(removed) - len(said), (0, 1))
        self.assertLess(len(removed), self.COPIES)
        self.assertEqual(hidden_left(self.tree.base), [])

    def test_a_full_file_system_under_standard_output(self):
        out_dir = self.mount("-t", "tmpfs", "-o", "size=4k", "tmpfs", self.tree.path("../out"))
        out_file = os.path.join(out_dir, "out.txt")
        with open(out_file, "wb") as out:
            done = subprocess.run([BINARY], input=answers("n", "n", "n", self.tree.root, ""),
                                  stdout=out, stderr=subprocess.PIPE, cwd=self.tree.base,
                                  env=self.tree.env())
        self.check_stopped(done.returncode, done.stderr, read(out_file))

    def test_a_reader_that_goes_away_while_sigpipe_is_ignored(self):
        # As systemd runs services: SIGPIPE ignored (Python ignores it, and
        # the program inherits that), so a write to a pipe nobody reads any
        # more fails with EPIPE instead of ending the program. The reader
        # goes away while the first removal waits at its last check.
        env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="before-removal")
        process = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=self.tree.base, env=env,
                                   restore_signals=False, process_group=PAUSED_APART)
        self.addCleanup(end, process)
        process.stdin.write(answers("n", "n", "n", self.tree.root, ""))
        process.stdin.close()
        wait_until_stopped(process)
        process.stdout.close()
        while process.poll() is None:  # let it go on from every pause
            if process_state(process.pid) == "T":
                process.send_signal(signal.SIGCONT)
            time.sleep(0.005)
        self.check_stopped(process.returncode, process.stderr.read(), b"")


class KeptGoneWhileAside(RemovalCase):
    def test_the_kept_file_is_checked_again_before_the_copy_goes(self):
        for mode, answer, _, failed in MODES:
            with self.subTest(mode=mode):
                self.fresh_tree()
                kept = self.tree.write("kg/A", SAME)
                copy = self.tree.write("kg/B", SAME)
                env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="after-set-aside")
                out = self.paused_run(answers("n", "n", answer, self.tree.root, ""),
                                      lambda: os.remove(kept), env=env)
                self.assertIn(failed + q(copy) + ": " + KEPT_CHANGED + "\n", out)
                self.assertEqual(read(copy), SAME)
                self.assertEqual(hidden_left(self.tree.base), [])
                self.assertEqual(self.home_trash().files(), [])
                self.home_trash().assertWhole(self)


class KilledRun(RemovalCase):
    """What a run killed between two steps of a removal leaves is recognised
    by the next one."""

    def killed_at(self, point, answer):
        env = dict(self.tree.env(), BRELVANTO_PAUSE_AT=point)
        process = self.start(answers("n", "n", answer, self.tree.root, ""), env=env, pause=False)
        wait_until_stopped(process)
        process.kill()
        end(process)

    def test_a_copy_left_under_its_hidden_name_is_left_alone(self):
        kept = self.tree.write("kept", SAME)
        self.tree.write("copy", SAME)
        self.killed_at("after-set-aside", "n")
        [left] = set_aside(self.tree.root)
        for mode, answer, _, _ in MODES:
            with self.subTest(mode=mode):
                done = subprocess.run([BINARY], input=answers("n", "n", answer, self.tree.root, ""),
                                      capture_output=True, cwd=self.tree.base, env=self.tree.env())
                self.assertIn(NONE_FOUND.encode(), done.stdout)
                self.assertNotIn(b".brelvanto-removing-", done.stdout)
                self.assertEqual((read(kept), read(left)), (SAME, SAME))

    @unittest.skipUnless(TRASH_CLI, "trash-cli is not installed")
    def test_a_record_whose_file_never_arrived_is_removed_and_its_name_used(self):
        self.tree.write("kept", SAME)
        copy = self.tree.write("b", SAME)
        self.killed_at("after-record", "y")
        trash = self.home_trash()
        self.assertEqual((trash.names(b"info"), trash.files()), ([b"b.trashinfo"], []))
        done = subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertIn(recycled(copy).encode(), done.stdout)
        self.assertEqual(trash.records(), {b"b": os.fsencode(copy)})
        trash.assertWhole(self)
        listed = subprocess.run(["trash-list"], capture_output=True, env=self.tree.env())
        self.assertEqual(listed.stdout.decode().count(copy), 1, listed.stdout)

    def test_a_record_being_written_by_a_live_run_is_left_alone(self):
        self.tree.write("kept", SAME)
        self.tree.write("b", SAME)
        env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="after-record")
        first = self.start(answers("n", "n", "y", self.tree.root, ""), env=env, pause=False)
        wait_until_stopped(first)
        done = subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertIn("回收重复文件".encode(), done.stdout)
        first.send_signal(signal.SIGCONT)
        first.communicate(timeout=120)
        trash = self.home_trash()
        # The second run took another name; the first one's record kept its
        # name, and the first run, finding the copy gone, took its record back.
        trash.assertWhole(self)
        self.assertEqual(trash.files(), [b"b.2"])


    @unittest.skipUnless(shutil.which("unshare"), "unshare is not installed")
    def test_a_record_of_a_run_in_another_process_namespace_is_left_alone(self):
        # Run A, in a process namespace of its own (as in a container sharing
        # the home folder), has written its record for `f` and not yet moved
        # the file; run B cannot see A's process and must not take it for a
        # killed run's leftover.
        unshare = ["unshare", "--pid", "--fork", "--mount-proc"]
        probe = subprocess.run(unshare + ["true"], capture_output=True)
        if probe.returncode != 0:  # in a chroot, for one
            self.skipTest("no process namespace can be made here: " + probe.stderr.decode())
        a, b = (self.tree.mkdir(n) for n in ("a", "b"))
        for tree, content in ((a, b"AAA"), (b, b"BBB")):
            self.tree.write("k", content, where=tree)
        for tree, content in ((a, b"AAA"), (b, b"BBB")):
            self.tree.write("f", content, where=tree)
        env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="after-record")
        first = subprocess.Popen(unshare + ["sh", "-c", BINARY], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 cwd=self.tree.base, env=env, process_group=PAUSED_APART)
        self.addCleanup(end, first)
        first.stdin.write(answers("n", "n", "y", a, ""))
        first.stdin.close()
        first.stdin = None
        paused = stopped_program(first)
        done = subprocess.run([BINARY], input=answers("n", "n", "y", b, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertIn(recycled(os.path.join(b, "f")).encode(), done.stdout)
        os.kill(paused, signal.SIGCONT)
        first.wait(timeout=120)
        trash = self.home_trash()
        trash.assertWhole(self)
        self.assertEqual(trash.records(), {b"f": os.fsencode(os.path.join(a, "f")),
                                           b"f.2": os.fsencode(os.path.join(b, "f"))})
        self.assertEqual(read(os.path.join(trash.folder, b"files", b"f")), b"AAA")


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def descends_from(pid, ancestor):
    while pid > 1:
        pid = parent_of(pid)
        if pid == ancestor:
            return True
    return False


def stopped_program(parent, timeout=120):
    """The process id of the program, started below `parent`, once it has
    stopped itself at its pause. Only a descendant of `parent` counts: the
    other tests that run beside this one stop the same program at pauses of
    their own."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid in os.listdir("/proc"):
            try:
                if (pid.isdigit() and os.readlink(f"/proc/{pid}/exe") == BINARY
                        and process_state(pid) == "T" and descends_from(int(pid), parent.pid)):
                    return int(pid)
            except OSError:
                continue
        if parent.poll() is not None:
            raise AssertionError("the program ended before it paused")
        time.sleep(0.01)
    raise AssertionError("the program never paused")


class ManyOfOneName(RemovalCase):
    COPIES = 1050

    def test_thousands_of_copies_of_one_name_all_go_to_the_home_trash(self):
        self.tree.write("desktop.ini", SAME)
        for i in range(self.COPIES):
            folder = self.tree.mkdir(f"d{i:04}")
            with open(os.path.join(folder, "desktop.ini"), "wb") as f:
                f.write(SAME)
        done = subprocess.run([BINARY], input=answers("n", "n", "y", self.tree.root, ""),
                              capture_output=True, cwd=self.tree.base, env=self.tree.env())
        self.assertEqual(done.stdout.count("回收重复文件'".encode()), self.COPIES)
        trash = self.home_trash()
        trash.assertWhole(self)
        names = trash.files()
        self.assertEqual(len(names), self.COPIES)
        self.assertIn(b"desktop.ini.10", names)
        self.assertTrue(all(n.startswith(b"desktop.ini") for n in names))


if __name__ == "__main__":
    unittest.main()
