"""A person at a terminal: the program runs on a pseudo-terminal, answered at
its prompts as a person would type, and what the terminal shows is rendered
with pyte. Progress appears on standard error while a pass works and is
erased before any line of standard output, so the screen ends up as it is
without it, apart from the lines that give the scale of a pass and say what
is at stake; with standard error anywhere but on the terminal nothing new
appears."""
import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time
import unittest

import pyte

from harness import (ASK_CONFIRM, ASK_DIR, ASK_LOOP, ASK_ONLY, ASK_TRASH, BINARY, CLOSE, START,
                     Case, answers, encode, normalise, q)
from test_removal import wait_until_stopped

ROWS = 300  # tall enough that nothing scrolls away
STARTED = START.rstrip("\n")  # the terminal ends its lines with "\r\n"
CENSUS = "正在统计: "
GROUPING = "正在比较: "


class Terminal:
    """The program on a pseudo-terminal of `columns` columns. `stderr` is
    "tty" (the terminal too), "pipe" or "null"; with `stdout="pipe"` standard
    output goes to a pipe of its own and only standard error to the terminal,
    and so does standard input unless `stdin="tty"`; `stdout` may also be an
    open file. `args` follow the program's name."""

    def __init__(self, case, columns=100, stderr="tty", stdout="tty", stdin=None, env=None,
                 args=()):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, columns, 0, 0))
        targets = {"tty": slave, "pipe": subprocess.PIPE, "null": subprocess.DEVNULL}
        stdin = stdin or ("tty" if stdout == "tty" else "pipe")
        self.process = subprocess.Popen(
            [BINARY, *args], stdin=targets[stdin], stdout=targets.get(stdout, stdout),
            stderr=targets[stderr], cwd=case.tree.base, env=env or case.tree.env(),
            start_new_session=True)
        os.close(slave)
        self.columns = columns
        self.shown = b""  # everything the terminal received
        case.addCleanup(self.close)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            if pipe:
                pipe.close()
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return None
        try:
            return os.read(self.master, 65536)
        except OSError:  # EIO: every writer of the terminal is gone
            return b""

    def wait_for(self, text, count=1, timeout=120):
        deadline = time.monotonic() + timeout
        while self.shown.count(encode(text)) < count:
            chunk = self._read(max(deadline - time.monotonic(), 0))
            if not chunk:
                raise AssertionError(f"no {text!r} on the terminal, which ends with "
                                     f"{self.shown[-400:]!r}")
            self.shown += chunk

    def type(self, line):
        os.write(self.master, encode(line + "\n"))

    def answer(self, *steps):
        """Types each reply once its prompt has appeared, then reads to the end."""
        seen = {}
        for prompt, reply in steps:
            seen[prompt] = seen.get(prompt, 0) + 1
            self.wait_for(prompt, seen[prompt])
            self.type(reply)
        while True:
            chunk = self._read(120)
            if not chunk:
                break
            self.shown += chunk
        self.process.wait(timeout=120)

    def screen(self):
        return render(self.shown, self.columns)


def render(shown, columns):
    """The lines a terminal of `columns` columns shows after receiving `shown`,
    without trailing blanks."""
    screen = pyte.Screen(columns, ROWS)
    pyte.ByteStream(screen).feed(normalise(shown))
    lines = [line.rstrip() for line in screen.display]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def with_line_before(shown, line, before):
    """`shown` with `line` (or each of a list of lines) as a line of its own
    just before the first `before`."""
    at = shown.index(encode(before))
    lines = [line] if isinstance(line, str) else line
    return shown[:at] + b"".join(encode(one) + b"\r\n" for one in lines) + shown[at:]


def list_only(directory, reply="n"):
    return [(ASK_LOOP, "n"), (ASK_ONLY, "y"), (ASK_DIR, directory), (ASK_CONFIRM, reply),
            (CLOSE, "")]


def remove_at_once(directory, trash):
    return [(ASK_LOOP, "n"), (ASK_ONLY, "n"), (ASK_TRASH, "y" if trash else "n"),
            (ASK_DIR, directory), (CLOSE, "")]


class TerminalCase(Case):

    def make_copies(self, under="copies"):
        """Three groups of copies, 5 + 3 + 2 files of 3000, 1000 and 10 bytes,
        under a folder of the tree, whose path it returns."""
        for i in range(5):
            self.tree.write(f"{under}/a/big{i}", b"B" * 3000)
        for i in range(3):
            self.tree.write(f"{under}/b/mid{i}", b"M" * 1000)
        for i in range(2):
            self.tree.write(f"{under}/c/small{i}", b"s" * 10)
        self.tree.write(f"{under}/c/alone", b"unique")
        return self.tree.path(under)

    def on_terminal(self, steps, **kwargs):
        terminal = Terminal(self, **kwargs)
        terminal.answer(*steps)
        return terminal


# The copies beyond the first of each group: 4 x 3000 + 2 x 1000 + 10 bytes.
LISTED = "以上共列出 7 个重复文件, 分属 3 组, 移除后可释放 13.7 KB"
CHOICES = "每组列出的第一个文件保留; 输入 d 永久删除分割线下的文件, 无法恢复; 输入 r 放入回收站, 可以恢复"
# Before the first removal at once, what is about to happen.
WARNING = {
    False: "注意: 即将永久删除 7 个重复文件(3 组), 共 13.7 KB, 不放入回收站, 无法恢复; 每组保留最早创建的文件",
    True: "即将把 7 个重复文件(3 组)放入回收站, 共 13.7 KB, 可以恢复; 每组保留最早创建的文件",
}
COUNTDOWN = "秒后开始删除, 按 Ctrl+C 取消, 不删除任何文件"
RESTORE = ("恢复方法: 在桌面的回收站里还原, 或在命令行用 trash-restore (trash-cli) 逐个还原; "
           "一次还原整个目录的文件, 见 README 中 “Getting files back” 一节 (restore-all)")
NOTHING_REMOVED = "已中断, 本轮没有移除任何文件"
# Each group of `make_copies`: the file it keeps, the oldest, and the first
# copy removed, relative to the folder it returns.
KEPT = [("a/big0", "a/big1"), ("b/mid0", "b/mid1"), ("c/small0", "c/small1")]


def kept_lines(root, output):
    """The lines that show what each group of `make_copies` under `root`
    keeps, in the order of the groups in standard output `output`."""
    order = sorted(KEPT, key=lambda pair: output.index(encode(q(os.path.join(root, pair[1])))))
    return ["保留的文件: " + q(os.path.join(root, kept)) for kept, _ in order]


class ProgressTest(TerminalCase):

    def test_progress_is_drawn_then_erased_leaving_the_screen_as_without_it(self):
        root = self.make_copies()
        steps = list_only(root)
        for columns in (100, 40, 30):  # 30: narrower than every progress text
            with self.subTest(columns=columns):
                plain = self.on_terminal(steps, stderr="null", columns=columns)
                watched = self.on_terminal(steps, columns=columns)
                shown = watched.shown.decode()
                self.assertIn("\r" + CENSUS, shown)
                self.assertIn("\r" + GROUPING, shown)
                # Only the scale line and what the answers do stay, just
                # before the question. A progress line wrapped into a second
                # line would leave a piece behind when erased.
                expected = with_line_before(plain.shown, [LISTED, "上面" + CHOICES], ASK_CONFIRM)
                self.assertEqual(watched.screen(), render(expected, columns))

    def test_the_grouping_counts_against_every_file_that_shares_a_size(self):
        # 5 x 3000 + 3 x 1000 + 2 x 10 bytes; the file of a size of its own is
        # no candidate.
        watched = self.on_terminal(list_only(self.make_copies()))
        drawn = watched.shown.decode().split("\r" + GROUPING)[1:]
        self.assertTrue(drawn)
        for line in drawn:
            self.assertRegex(line, r"^[0-9]+ / 10 个文件, [0-9.]+ (字节|KB) / 17.6 KB *\r")

    def test_removing_at_once_shows_each_kept_copy_and_ends_with_what_was_removed(self):
        cases = [
            # trash, how a removal line starts, the lines after the last removal
            (False, "直接删除重复文件", ["本轮已直接删除 7 个重复文件(3 组), 释放 13.7 KB"]),
            (True, "回收重复文件", ["本轮已将 7 个重复文件(3 组)放入回收站, 共 13.7 KB", RESTORE]),
        ]
        for trash, removal, lines in cases:
            with self.subTest(trash=trash):
                # The program shows the same run without a terminal on
                # standard error, on a tree of its own.
                plain = self.on_terminal(remove_at_once(self.make_copies(f"plain{trash}"), trash),
                                         stderr="null")
                root = self.make_copies(f"watched{trash}")
                watched = self.on_terminal(remove_at_once(root, trash))
                expected = plain.shown.replace(b"plain", b"watched")
                expected = with_line_before(expected, WARNING[trash], "第 1 组")
                for kept, first_removed in KEPT:
                    expected = with_line_before(
                        expected, "保留的文件: " + q(os.path.join(root, kept)),
                        removal + q(os.path.join(root, first_removed)))
                expected = with_line_before(expected, lines, "当前程序总共用时:")
                self.assertEqual(watched.screen(), render(expected, 100))
                for kept, _ in KEPT:
                    self.assertTrue(os.path.isfile(os.path.join(root, kept)), kept)
                # Deleting for good waits for a countdown, drawn and erased;
                # the trash, which can be undone, does not.
                countdown = [f"\r{seconds} {COUNTDOWN}" for seconds in (5, 4, 3, 2, 1)]
                shown = watched.shown.decode()
                self.assertEqual([line in shown for line in countdown], [not trash] * 5)

    def test_what_the_terminal_adds_leaves_standard_output_as_it_is(self):
        cases = [
            # the answers after the first, the answer after the list, and the
            # lines the terminal shows
            (["n", "n"], [], lambda root, out: [WARNING[False]] + kept_lines(root, out)),
            (["n", "y"], [], lambda root, out: [WARNING[True]] + kept_lines(root, out) + [RESTORE]),
            (["y"], ["r"], lambda root, out: ["标准输出中" + CHOICES, RESTORE]),
            (["y"], ["d"], lambda root, out: ["标准输出中" + CHOICES]),
        ]
        for questions, after, shown in cases:
            with self.subTest(questions=questions, after=after):
                name = "".join(questions + after)
                typed = answers("n", *questions, self.make_copies(f"plain{name}"), *after, "")
                expected = self.run_program(typed).replace(b"plain", b"watched")
                root = self.make_copies(f"watched{name}")
                terminal = Terminal(self, stdout="pipe", columns=300)
                out, _ = terminal.process.communicate(
                    answers("n", *questions, root, *after, ""), timeout=120)
                self.assertEqual(normalise(out), expected)
                terminal.answer()
                screen = terminal.screen()
                for line in shown(root, expected):
                    self.assertIn(line, screen)
                if not after:
                    self.assertEqual([line for line in screen if line.startswith("保留的文件: ")],
                                     kept_lines(root, expected))

    def test_a_narrow_terminal_drops_whole_fields_never_part_of_a_number(self):
        # At 40 columns the sizes of the grouping do not fit: the line ends
        # with the count of files; the census fits whole.
        watched = self.on_terminal(list_only(self.make_copies()), columns=40)
        shown = watched.shown.decode()
        drawn = {CENSUS: r"[0-9,]+ 个文件, [0-9,]+ 个目录", GROUPING: r"[0-9,]+ / 10 个文件"}
        for start, rest in drawn.items():
            lines = shown.split("\r" + start)[1:]
            self.assertTrue(lines, start)
            for line in lines:
                self.assertRegex(line, "^" + rest + r" *\r")

    def test_two_names_of_one_file_free_its_bytes_once(self):
        self.tree.write("kept", b"K" * 1000)
        copy = self.tree.write("copy", b"K" * 1000)
        os.link(copy, self.tree.path("link"))  # the same file again, under another name
        screen = self.on_terminal(list_only(self.tree.root)).screen()
        self.assertIn("以上共列出 2 个重复文件, 分属 1 组, 移除后可释放 1000 字节", screen)

    def test_nothing_new_appears_when_standard_error_is_not_the_terminal(self):
        steps = list_only(self.make_copies())
        plain = self.on_terminal(steps, stderr="null")
        piped = self.on_terminal(steps, stderr="pipe")
        self.assertEqual(piped.process.stderr.read(), b"")
        self.assertEqual(piped.screen(), plain.screen())

    def test_standard_output_on_a_pipe_stays_exactly_the_programs_own(self):
        typed = answers("n", "y", self.make_copies(), "n", "")
        expected = self.run_program(typed)
        terminal = Terminal(self, stdout="pipe")
        out, _ = terminal.process.communicate(typed, timeout=120)
        self.assertEqual(normalise(out), expected)
        terminal.answer()
        self.assertIn(CENSUS, terminal.shown.decode())
        # The answers come from a pipe as well: no question is repeated.
        self.assertNotIn(encode(ASK_LOOP), terminal.shown)

    def test_a_terminal_closed_mid_run_ends_nothing(self):
        # The terminal goes away once the program has found standard error to
        # be one (it has, by its first question): every later write to it
        # fails, and standard output still comes whole.
        typed = answers("n", "y", self.make_copies(), "n", "")
        expected = self.run_program(typed)
        terminal = Terminal(self, stdout="pipe")
        first = b""
        while encode(ASK_LOOP) not in first:
            chunk = os.read(terminal.process.stdout.fileno(), 65536)
            self.assertTrue(chunk, "the program ended before its first question")
            first += chunk
        os.close(terminal.master)
        terminal.master = None
        rest, _ = terminal.process.communicate(typed, timeout=120)
        self.assertEqual(terminal.process.returncode, 0)
        self.assertEqual(normalise(first + rest), expected)


def size_text(size):
    """A size of under a megabyte as the terminal shows it."""
    return f"{size} 字节" if size < 1024 else f"{size / 1024:.1f} KB"


# `make_copies`' folders, the size of each file in them, and its copies.
SIZES = {"a": 3000, "b": 1000, "c": 10}
COPIES = ([("a", f"big{i}") for i in range(5)] + [("b", f"mid{i}") for i in range(3)]
          + [("c", f"small{i}") for i in range(2)])


class InterruptTest(TerminalCase):

    def start(self, typed, **kwargs):
        """The program with standard output on a pipe, answered `typed`."""
        terminal = Terminal(self, stdout="pipe", **kwargs)
        terminal.process.stdin.write(typed)
        terminal.process.stdin.flush()
        return terminal

    def test_an_interrupt_in_the_countdown_removes_nothing(self):
        plain = self.run_program(answers("n", "n", "n", self.make_copies("plain"), ""))
        root = self.make_copies("watched")
        before = sorted(os.walk(root))
        terminal = self.start(answers("n", "n", "n", root, ""))
        # One second after the folder was typed, with the first copy next.
        terminal.wait_for(f"\r4 {COUNTDOWN}")
        os.killpg(terminal.process.pid, signal.SIGINT)
        out = terminal.process.stdout.read()
        terminal.answer()
        self.assertEqual(terminal.process.returncode, -signal.SIGINT)
        self.assertEqual(sorted(os.walk(root)), before)
        self.assertEqual(out, plain[:plain.index(encode(START)) + len(encode(START))])
        self.assertEqual(terminal.screen(), [WARNING[False], NOTHING_REMOVED])

    def interrupted(self, name, trash, stderr):
        """A run removing at once, for good or to the trash, interrupted during
        its third removal: its tree's root, standard output and terminal."""
        root = self.make_copies(name)
        env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="before-removal")
        terminal = self.start(answers("n", "n", "y" if trash else "n", root, ""), stderr=stderr,
                              env=env, columns=300)
        for removal in range(3):
            wait_until_stopped(terminal.process)
            if removal == 2:
                os.kill(terminal.process.pid, signal.SIGINT)
            os.kill(terminal.process.pid, signal.SIGCONT)
        out = terminal.process.stdout.read()
        terminal.answer()
        self.assertEqual(terminal.process.returncode, -signal.SIGINT)
        return root, out, terminal

    def test_an_interrupt_mid_run_shows_what_was_removed(self):
        for trash in (False, True):
            with self.subTest(trash=trash):
                _, plain, _ = self.interrupted(f"plain{trash}", trash, stderr="null")
                root, out, terminal = self.interrupted(f"watched{trash}", trash, stderr="tty")
                self.assertEqual(out, plain.replace(b"plain", b"watched"))
                gone = [(folder, name) for folder, name in COPIES
                        if not os.path.exists(os.path.join(root, folder, name))]
                self.assertEqual(len(gone), 3)
                size = size_text(sum(SIZES[folder] for folder, _ in gone))
                groups = len({folder for folder, _ in gone})
                said = (f"已中断: 本轮已将 3 个重复文件({groups} 组)放入回收站, 共 {size}" if trash
                        else f"已中断: 本轮已直接删除 3 个重复文件({groups} 组), 释放 {size}")
                screen = terminal.screen()
                self.assertEqual(screen[-2:] if trash else screen[-1:],
                                 [said, RESTORE] if trash else [said])

    def test_a_terminal_narrowed_since_the_words_were_made_gets_no_blank_lines(self):
        root = self.make_copies()
        env = dict(self.tree.env(), BRELVANTO_PAUSE_AT="before-grouping")
        terminal = self.start(answers("n", "n", "y", root, ""), env=env, columns=100)
        wait_until_stopped(terminal.process)
        # The words for an interrupt were made when the pass started, at 100
        # columns; the grouping's line, of 41, is shown.
        fcntl.ioctl(terminal.master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, 45, 0, 0))
        os.kill(terminal.process.pid, signal.SIGINT)
        os.kill(terminal.process.pid, signal.SIGCONT)
        terminal.answer()
        self.assertEqual(terminal.process.returncode, -signal.SIGINT)
        self.assertEqual(render(terminal.shown, 45), [NOTHING_REMOVED])

    def test_an_interrupt_at_a_question_leaves_the_question_on_the_screen(self):
        cases = [
            # the steps, the question at which the interrupt comes, whether
            # standard output goes to a file, and the lines after the question
            (list_only, ASK_CONFIRM, False, [NOTHING_REMOVED]),
            (list_only, ASK_CONFIRM, True, [NOTHING_REMOVED]),
            # The pass is over and its removals are on the screen already.
            (lambda root: remove_at_once(root, trash=True), CLOSE, False, []),
        ]
        for number, (steps_for, question, to_file, after) in enumerate(cases):
            with self.subTest(question=question, to_file=to_file):
                root = self.make_copies(f"copies{number}")
                kwargs = {}
                if to_file:
                    kwargs = dict(stdout=open(os.path.join(self.tree.base, "out.txt"), "wb"),
                                  stdin="tty")
                    self.addCleanup(kwargs["stdout"].close)
                terminal = Terminal(self, columns=300, **kwargs)
                steps = steps_for(root)
                for prompt, reply in steps[:[prompt for prompt, _ in steps].index(question)]:
                    terminal.wait_for(prompt)
                    terminal.type(reply)
                terminal.wait_for(question)
                os.killpg(terminal.process.pid, signal.SIGINT)
                terminal.answer()
                self.assertEqual(terminal.process.returncode, -signal.SIGINT)
                self.assertEqual(terminal.screen()[-1 - len(after):], [question] + after)


class PauseTest(TerminalCase):

    def test_the_pause_between_passes_counts_down_and_is_erased(self):
        self.tree.write("only", b"nothing to find")
        terminal = Terminal(self)
        for prompt, reply in [(ASK_LOOP, "y"), (ASK_ONLY, "n"), (ASK_TRASH, "n"),
                              (ASK_DIR, self.tree.root)]:
            terminal.wait_for(prompt)
            terminal.type(reply)
        terminal.wait_for(STARTED, count=2)
        os.killpg(terminal.process.pid, signal.SIGINT)
        terminal.answer()
        pause = terminal.shown.split(encode(STARTED))[1].decode()
        for seconds in (3, 2, 1):
            self.assertIn(f"\r{seconds} 秒后开始下一轮检测, 按 Ctrl+C 结束程序", pause)
        screen = terminal.screen()
        second = [i for i, line in enumerate(screen) if line == STARTED][1]
        self.assertFalse([line for line in screen[:second + 1] if "秒后开始下一轮检测" in line])


class QuestionsTest(TerminalCase):

    def test_with_standard_output_redirected_the_questions_show_on_the_terminal(self):
        cases = [
            # the steps for a root, how many questions come after the lines the
            # pass shows, those lines for a root and the pass's standard output
            ("list", list_only, 2,
             lambda root, output: ["标准输出中共列出 7 个重复文件, 分属 3 组, 移除后可释放 13.7 KB",
                                   "标准输出中" + CHOICES]),
            ("trash", lambda root: remove_at_once(root, trash=True), 1,
             lambda root, output: [WARNING[True]] + kept_lines(root, output)
             + ["本轮已将 7 个重复文件(3 组)放入回收站, 共 13.7 KB", RESTORE]),
        ]
        for name, steps_for, after, between in cases:
            with self.subTest(name):
                # The same run with nothing on standard error, on a tree of its own.
                plain_steps = steps_for(self.make_copies(f"plain{name}"))
                plain = answers(*(reply for _, reply in plain_steps))
                expected_output = self.run_program(plain).replace(b"plain", b"watched")
                root = self.make_copies(f"watched{name}")
                path = os.path.join(self.tree.base, f"{name}.txt")
                with open(path, "wb") as redirected:
                    terminal = self.on_terminal(steps_for(root), stdout=redirected, stdin="tty",
                                                columns=300)
                # Each question with the reply typed after it, and the lines
                # the pass shows before the questions that end it.
                questions = [prompt + reply for prompt, reply in steps_for(root)]
                self.assertEqual(terminal.screen(),
                                 questions[:-after] + between(root, expected_output)
                                 + questions[-after:])
                with open(path, "rb") as redirected:
                    self.assertEqual(normalise(redirected.read()), expected_output)


class ArgumentsTest(TerminalCase):
    NOTICE = "brelvanto: 本程序不接受命令行参数, 已忽略所给的参数; 程序照常运行, 请按提示回答问题"

    def test_arguments_are_ignored_after_a_notice_on_standard_error(self):
        root = self.make_copies()
        typed = answers("n", "y", root, "n", "")
        expected = self.run_program(typed)
        for args in (["--help"], ["--version"], ["-h", "two words", ""]):
            with self.subTest(args=args):
                done = subprocess.run([BINARY, *args], input=typed, capture_output=True,
                                      cwd=self.tree.base, env=self.tree.env(), timeout=120)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(normalise(done.stdout), expected)
                self.assertEqual(done.stderr.decode(), self.NOTICE + "\n")

    def test_on_a_terminal_the_notice_comes_once_before_the_banner(self):
        steps = list_only(self.make_copies())
        plain = self.on_terminal(steps)
        with_args = self.on_terminal(steps, args=["--help"])
        self.assertEqual(with_args.screen(), [self.NOTICE] + plain.screen())


class RootHintTest(TerminalCase):
    LEFT_OUT = ("提示: 所输入的目录是回收站或快照目录, 或位于其中; 这类目录里只有丢弃或备份的文件, "
                "所以没有检测")


    def test_a_directory_that_is_not_a_folder_gets_a_hint(self):
        folder = self.tree.mkdir("my folder")
        # A name that would retitle the window and clear the screen if its
        # escapes reached the terminal as they are.
        hostile = self.tree.mkdir("evil\x1b]0;owned\x07\x1b[2J")
        suggestion = (" (这里不展开 ~, 引号和首尾的空格都算作名字的一部分); "
                      "下次运行时请输入引号里的路径: {}")
        cases = [
            # typed (HOME is the tree's base), what the hint suggests (None: nothing)
            ("~/tree/my folder", folder),
            (f"'{folder}'", folder),
            (f'"{folder}"', folder),
            (f"{folder} ", folder),
            (os.path.join(self.tree.root, "missing"), None),
            ("~/missing", None),
            (folder + "\0", None),  # the part before a NUL is a folder, the text is not
            (f"'{hostile}'", hostile),
        ]
        for typed, meant in cases:
            with self.subTest(typed=typed):
                terminal = self.on_terminal(remove_at_once(typed, trash=False), columns=300,
                                            env=dict(self.tree.env(), HOME=self.tree.base))
                # Paths are quoted as everywhere in the program's output, the
                # suggestion too (Python's repr quotes these as the program does).
                hint = f"提示: {typed!r} 无法作为目录打开"
                if meant:
                    hint += suggestion.format(repr(meant))
                screen = terminal.screen()
                self.assertEqual(screen[screen.index(STARTED) + 1], hint)
                self.assertIn("目录里没有找到重复文件", screen)

    def test_a_copy_a_killed_run_left_under_its_hidden_name_is_pointed_out(self):
        self.tree.write("kept", b"same")
        left = self.tree.write(".brelvanto-removing-0123456789abcdef", b"same")
        screen = self.on_terminal(remove_at_once(self.tree.root, trash=False), columns=300).screen()
        self.assertIn(f"提示: '{left}' 是一次被中断的删除留下的文件, 这里不处理它; "
                      "请确认后自行删除, 或改回原名", screen)
        self.assertIn("目录里没有找到重复文件", screen)

    def test_a_root_in_a_folder_never_searched_is_pointed_out_once(self):
        trash = os.path.join(self.tree.trash_home, "Trash")
        for name in ("copy", "copy.2"):
            self.tree.write(name, b"same", where=os.path.join(trash, "files"))
        roots = [trash, os.path.join(trash, "files"), self.make_copies(".snapshots/1")]
        for root in roots:
            with self.subTest(root=root):
                steps = [(ASK_LOOP, "n"), (ASK_ONLY, "y"), (ASK_DIR, root), (CLOSE, "")]
                plain = self.on_terminal(steps, stderr="null")
                watched = self.on_terminal(steps)
                expected = with_line_before(plain.shown, self.LEFT_OUT, "目录里没有找到重复文件")
                self.assertEqual(watched.screen(), render(expected, 100))
        # Passes without end say it once.
        terminal = Terminal(self, columns=300)
        for prompt, reply in [(ASK_LOOP, "y"), (ASK_ONLY, "y"), (ASK_DIR, roots[-1])]:
            terminal.wait_for(prompt)
            terminal.type(reply)
        terminal.wait_for(STARTED, count=2)
        terminal.wait_for("目录里没有找到重复文件", count=2)
        os.killpg(terminal.process.pid, signal.SIGINT)
        terminal.answer()
        self.assertEqual(terminal.screen().count(self.LEFT_OUT), 1)

    def test_a_folder_typed_right_gets_no_hint(self):
        self.tree.write("x", b"x")
        screen = self.on_terminal(remove_at_once(self.tree.root, trash=False)).screen()
        self.assertFalse([line for line in screen if line.startswith("提示")])


if __name__ == "__main__":
    unittest.main()
