"""Fingerprints and groups: which files are found identical, and in what order."""
import os

from harness import CANCELLED, NONE_FOUND, Case, answers, found, group, header, listing, one_pass

# A published MD5 collision: two different 128-byte blocks with one digest.
COLLISION_A = bytes.fromhex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f89"
    "55ad340609f4b30283e488832571415a085125e8f7cdc99fd91dbdf280373c5b"
    "d8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
    "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70")
COLLISION_B = bytes.fromhex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f89"
    "55ad340609f4b30283e4888325f1415a085125e8f7cdc99fd91dbd7280373c5b"
    "d8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
    "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70")


class Grouping(Case):
    def list_only(self):
        return answers("n", "y", self.tree.root, "n", "")

    def assertGroups(self, groups, as_nobody=False, env=None):
        body = "".join(group(n) + "".join(found(p) for p in members)
                       for n, members in enumerate(groups, 1))
        if groups:
            body += listing([p for members in groups for p in members[1:]], CANCELLED)
        else:
            body = NONE_FOUND
        self.assertOutput(self.list_only(), header() + one_pass(body), as_nobody=as_nobody,
                          env=env)

    def test_identical_files_form_one_group_oldest_first(self):
        c = self.tree.write("c", b"three of a kind")
        a = self.tree.write("sub/a", b"three of a kind")
        b = self.tree.write("b", b"three of a kind")
        self.assertGroups([[c, a, b]])

    def test_two_contents_of_one_size_come_in_walk_order_not_age(self):
        q1 = self.tree.write("sub/q1", b"QQQQ")
        q2 = self.tree.write("sub/q2", b"QQQQ")
        p1 = self.tree.write("p1", b"PPPP")
        p2 = self.tree.write("p2", b"PPPP")
        self.assertGroups([[p1, p2], [q1, q2]])

    def test_a_file_matching_nothing_in_its_entry_is_left_alone(self):
        a = self.tree.write("a", b"x" * 100)
        self.tree.write("b", b"y" * 100)
        c = self.tree.write("c", b"x" * 100)
        self.assertGroups([[a, c]])

    def test_equal_size_with_different_content_forms_nothing(self):
        self.tree.write("first", b"\x00" + b"same" * 1000)
        self.tree.write("middle", b"same" * 500 + b"\x00" + b"same" * 500)
        self.tree.write("last", b"same" * 1000 + b"\x00")
        self.assertGroups([])

    def test_an_md5_collision_pair_forms_no_group(self):
        self.tree.write("a", COLLISION_A)
        self.tree.write("b", COLLISION_B)
        self.assertGroups([])

    def test_an_md5_collision_beside_a_true_copy_keeps_only_the_copy(self):
        a = self.tree.write("a", COLLISION_A)
        self.tree.write("b", COLLISION_B)
        c = self.tree.write("c", COLLISION_A)
        self.assertGroups([[a, c]])

    def test_an_unreadable_file_is_skipped_with_its_only_partner(self):
        self.tree.write("readable", b"pair")
        secret = self.tree.write("secret", b"pair")
        os.chmod(secret, 0o600)
        self.assertGroups([], as_nobody=True)

    def test_two_names_of_one_file_are_never_duplicates(self):
        a = self.tree.write("a", b"one file")
        os.link(a, self.tree.path("hard"))
        os.symlink(a, self.tree.path("soft"))
        self.assertGroups([])

    def test_copies_are_found_where_libcrypto_cannot_be_loaded(self):
        # Two contents of one size, too large to be kept in memory, each
        # copied twice: their order needs MD5s, which come from libcrypto,
        # loaded when first needed. Where the loader finds an empty file by
        # that name first, the library cannot be loaded, and the program's
        # own MD5 takes over.
        broken = os.path.join(self.tree.base, "broken-libs")
        os.mkdir(broken)
        open(os.path.join(broken, "libcrypto.so.3"), "wb").close()
        first, second = os.urandom(20000), os.urandom(20000)
        b1 = self.tree.write("sub/b1", second)
        a1 = self.tree.write("a1", first)
        b2 = self.tree.write("sub/b2", second)
        a2 = self.tree.write("a2", first)
        env = dict(self.tree.env(), LD_LIBRARY_PATH=broken)
        self.assertGroups([[a1, a2], [b1, b2]], env=env)

    def test_large_files_differing_only_in_the_last_byte_form_nothing(self):
        body = os.urandom(1 << 20) * 50
        self.tree.write("big1", body + b"1")
        self.tree.write("big2", body + b"2")
        self.assertGroups([])
