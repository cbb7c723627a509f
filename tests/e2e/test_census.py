"""The size census: which files are met, in which order, and what is left out."""
import os

from harness import CANCELLED, NONE_FOUND, Case, answers, found, group, header, listing, one_pass


def list_only(root):
    return answers("n", "y", root, "n", "")


class Census(Case):
    def test_groups_follow_the_order_in_which_sizes_were_first_met(self):
        # The root's files are met before those of its subdirectory.
        a = self.tree.write("sub/a5", b"AAAAA")
        b = self.tree.write("sub/b3", b"BBB")
        c = self.tree.write("sub/c3", b"BBB")
        d = self.tree.write("d5", b"AAAAA")  # newest, yet its size comes first
        expected = (group(1) + found(a) + found(d) + group(2) + found(b) + found(c)
                    + listing([d, c], CANCELLED))
        self.assertOutput(list_only(self.tree.root), header() + one_pass(expected))

    def test_empty_files_and_unique_sizes_are_never_duplicates(self):
        self.tree.write("e1", b"")
        self.tree.write("e2", b"")
        self.tree.write("sub/e3", b"")
        self.tree.write("one", b"1")
        self.tree.write("two", b"22")
        self.assertOutput(list_only(self.tree.root), header() + one_pass(NONE_FOUND))

    def test_a_symlinked_directory_is_not_entered(self):
        self.tree.write("inside", b"shared content")
        self.tree.write("elsewhere/copy", b"shared content", where=self.tree.outside)
        os.symlink(os.path.join(self.tree.outside, "elsewhere"), self.tree.path("link"))
        self.assertOutput(list_only(self.tree.root), header() + one_pass(NONE_FOUND))

    def test_an_unreadable_directory_contributes_nothing(self):
        self.tree.write("a", b"same")
        self.tree.write("locked/b", b"same")
        self.tree.write("open/c", b"other")
        self.tree.write("open/d", b"other")
        os.chmod(self.tree.path("locked"), 0)
        expected = (group(1) + found(self.tree.path("open/c")) + found(self.tree.path("open/d"))
                    + listing([self.tree.path("open/d")], CANCELLED))
        self.assertOutput(list_only(self.tree.root), header() + one_pass(expected), as_nobody=True)

    def test_dangling_links_and_special_files_are_left_out(self):
        self.tree.write("a", b"same")
        os.symlink(self.tree.path("nowhere"), self.tree.path("dangling"))
        os.mkfifo(self.tree.path("fifo"))
        os.mkfifo(self.tree.path("fifo2"))
        self.assertOutput(list_only(self.tree.root), header() + one_pass(NONE_FOUND))

    def test_paths_join_the_root_text_as_typed(self):
        self.tree.write("a", b"same")
        self.tree.write("b", b"same")
        for root, shown in [("tree", "tree/"), ("tree/", "tree/"), ("tree//", "tree//"),
                            ("./tree", "./tree/"), (self.tree.root + "/", self.tree.root + "/")]:
            with self.subTest(root=root):
                expected = (group(1) + found(shown + "a") + found(shown + "b")
                            + listing([shown + "b"], CANCELLED))
                self.assertOutput(list_only(root), header() + one_pass(expected))

    def test_a_tree_ten_thousand_directories_deep_is_searched_to_the_bottom(self):
        self.tree.write("top", b"deep copy")
        depth = 10_000
        fd = os.open(self.tree.root, os.O_RDONLY)
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            inner = os.open("d", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        with open(os.open("bottom", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(b"deep copy")
        os.close(fd)
        bottom = self.tree.path("d/" * depth + "bottom")
        expected = (group(1) + found(self.tree.path("top")) + found(bottom)
                    + listing([bottom], CANCELLED))
        self.assertOutput(list_only(self.tree.root), header() + one_pass(expected))
