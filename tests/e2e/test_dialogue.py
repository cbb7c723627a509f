"""The dialogue: the questions, the exact-"y" rule, end of input, the loop of
passes and the running time."""
import re
import time

from harness import (ASK_CONFIRM, ASK_DIR, ASK_LOOP, ASK_ONLY, ASK_TRASH, BANNER, CANCELLED, CLOSE,
                     ELAPSED, NONE_FOUND, START, Case, answers, header, one_pass)


class Questions(Case):
    def test_only_an_exact_lower_case_y_is_yes(self):
        # An empty tree: every run is one pass that finds nothing, so the
        # answers show only in which questions were asked.
        asked_all = BANNER + ASK_LOOP + ASK_ONLY + ASK_TRASH + ASK_DIR
        no_third = BANNER + ASK_LOOP + ASK_ONLY + ASK_DIR
        cases = [
            (["n", "y", self.tree.root], no_third),
            (["Y", "y", self.tree.root], no_third),
            (["yes", "n", "y", self.tree.root], asked_all),
            ([" y", "Y", "n", self.tree.root], asked_all),
            (["y ", "y\r", self.tree.root], no_third),  # CR LF is a line end
            (["", "", "", self.tree.root], asked_all),
        ]
        for replies, asked in cases:
            with self.subTest(replies=replies):
                self.assertOutput(answers(*replies, ""), asked + one_pass(NONE_FOUND))

    def test_end_of_input_at_each_prompt_counts_as_an_empty_reply(self):
        # Empty replies: one pass, permanent deletion, and the directory "".
        everything = header(only="n") + one_pass(NONE_FOUND)
        for stdin in [b"", b"n\n", b"n\nn\n", b"n\nn\nn\n", b"n\nn\nn\n" + self.tree.root.encode()]:
            with self.subTest(stdin=stdin):
                self.assertOutput(stdin, everything)

    def test_directory_texts_that_name_no_directory_find_nothing(self):
        a_file = self.tree.write("file", b"content")
        self.tree.write("twin", b"content")
        # A text with a NUL byte names no file, not the part before the NUL.
        for directory in ["", " ", self.tree.path("missing"), a_file, self.tree.root + "\x00/x"]:
            with self.subTest(directory=directory):
                self.assertOutput(answers("n", "y", directory, ""), header() + one_pass(NONE_FOUND))


class Passes(Case):
    def test_repeat_mode_runs_pass_after_pass_three_seconds_apart(self):
        empty = self.tree.mkdir("empty")
        session = self.session(answers("y", "n", "n", empty))
        try:
            session.read_until("当前程序总共用时:", 2)
        finally:
            session.kill()
        self.assertEqual(session.text(),
                         header(only="n") + 2 * (START + NONE_FOUND + ELAPSED))
        # Each pass shows the time since the first began, in whole seconds,
        # on a monotonic clock: the pause puts at least 3 of them between two.
        shown = re.findall("当前程序总共用时:([0-9]+):([0-9]+):([0-9]+)", session.output.decode())
        first, second = (int(h) * 3600 + int(m) * 60 + int(s) for h, m, s in shown)
        self.assertGreaterEqual(second - first, 3)

    def test_a_single_pass_goes_straight_to_the_closing_prompt(self):
        self.assertOutput(answers("n", "y", self.tree.root, "anything"),
                          header() + START + NONE_FOUND + ELAPSED + CLOSE)

    def test_repeat_and_list_only_ask_on_every_pass(self):
        self.tree.write("a", b"same")
        self.tree.write("b", b"same")
        session = self.session(answers("y", "y", self.tree.root))
        try:
            session.read_until(ASK_CONFIRM, 1)
            session.send(answers("n"))
            session.read_until(ASK_CONFIRM, 2)
            session.send(answers("n"))
            session.read_until("当前程序总共用时:", 2)
        finally:
            session.kill()
        self.assertEqual(session.text().count(CANCELLED + ELAPSED), 2)
        self.assertTrue(self.tree.exists("a") and self.tree.exists("b"))
