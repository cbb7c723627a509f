#include "terminal/terminal_observer.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/home.h"
#include "platform/interrupts.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/quoted_path.h"
#include "terminal/terminal_text.h"

namespace brelvanto {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// The seconds a person has, before the first copy is deleted for good, to
// stop the run.
constexpr int kCountdownSeconds = 5;

// Whether `typed` names a folder that can be listed.
bool opens_as_folder(const std::string& typed) {
  // A text with a NUL byte names no folder, although the part before it may.
  if (typed.find('\0') != std::string::npos) return false;
  // With an error code, a missing folder or a path that names a file is reported in `error`
  // instead of being thrown.
  std::error_code error;
  std::filesystem::directory_iterator listing(std::filesystem::path(path_from_text(typed)), error);
  return !error;
}

}  // namespace

TerminalObserver::TerminalObserver(std::ostream& out) : out_(out) {
  if (!error_is_terminal()) return;
  line_ = std::make_unique<StatusLine>(out);
  plain_ = out.rdbuf();
  erasing_ = std::make_unique<ErasingBuffer>(plain_, line_.get());
  out.rdbuf(erasing_.get());
  output_shown_ = output_is_terminal();
  // With `prog > list.txt` run at a terminal this is true; with `echo y | prog > list.txt` it is
  // false, since nobody types the replies.
  questions_repeated_ = !output_shown_ && input_is_terminal();
}

TerminalObserver::~TerminalObserver() {
  if (!line_) return;
  line_->clear();
  // Must happen here, before the members are destroyed: the stream would otherwise keep pointing
  // at the freed ErasingBuffer.
  out_.rdbuf(plain_);
}

bool TerminalObserver::due(Stage stage) {
  if (!line_ || !line_->working()) return false;
  auto now = std::chrono::steady_clock::now();
  // A refused call leaves last_drawn_ alone, so frequent calls cannot postpone the next drawing:
  // after one at 0 ms, calls at 40 and 90 ms are dropped and one at 100 ms draws.
  if (stage == last_stage_ && now - last_drawn_ < kRedrawEvery) return false;
  last_drawn_ = now;
  last_stage_ = stage;
  return true;
}

void TerminalObserver::leave_for_interrupt(const std::string& text, bool after_question) {
  left_ = text;
  // A question stays on the terminal, the cursor just after it: the words go
  // on a line below it, never over it.
  std::string start = after_question ? "\n" : line_->erasing();
  say_when_interrupted(text.empty() ? text : start + text + "\n");
}

void TerminalObserver::show(const ProgressText& text) {
  line_->show(text);
  leave_for_interrupt(left_);
}

void TerminalObserver::counted(std::uint64_t folders, std::uint64_t files) {
  if (due(Stage::census)) show(census_text(folders, files));
}

void TerminalObserver::left_over(const NativePath& path) {
  if (line_) line_->say(left_over_text(quote_path(path)));
}

void TerminalObserver::root_left_out() {
  if (!line_ || root_told_) return;
  root_told_ = true;
  line_->say(root_left_out_text());
}

void TerminalObserver::left_elsewhere(std::uint64_t files) {
  if (line_) line_->say(left_elsewhere_text(files));
}

void TerminalObserver::compared(const Tally& done, const Tally& candidates) {
  if (due(Stage::grouping)) show(grouping_text(done, candidates));
}

void TerminalObserver::listed(const Tally& copies, std::uint64_t groups) {
  if (!line_) return;
  line_->say(listed_text(copies, groups, output_shown_));
  line_->say(listed_choices_text(output_shown_));
}

void TerminalObserver::removing(bool to_trash, const Tally& copies, std::uint64_t groups) {
  if (!line_ || warned_) return;
  warned_ = true;
  line_->say(removing_text(to_trash, copies, groups));
  if (to_trash) return;
  for (int left = kCountdownSeconds; left > 0; --left) {
    show(removal_countdown_text(left));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  line_->clear();
}

void TerminalObserver::kept(const NativePath& path) {
  if (line_) line_->say(kept_text(quote_path(path)));
}

void TerminalObserver::removed_so_far(const RemovalSum& sum) {
  if (!line_) return;
  std::string text = interrupted_text(sum);
  if (sum.to_trash && sum.copies.files > 0) {
    text += '\n';
    text += restore_text();
  }
  leave_for_interrupt(text);
}

void TerminalObserver::removed(const RemovalSum& sum) {
  if (!line_ || (sum.copies.files == 0 && sum.failed == 0)) return;
  line_->say(removed_text(sum));
  if (sum.to_trash && sum.copies.files > 0) line_->say(restore_text());
  // The pass removes nothing more, and what it removed is on the screen.
  leave_for_interrupt({});
}

void TerminalObserver::starting(const std::string& typed) {
  last_stage_ = Stage::none;  // a new pass: its census shows at once
  if (!line_) return;
  leave_for_interrupt(interrupted_text(RemovalSum{}));
  if (opens_as_folder(typed)) return;
  std::optional<std::string> meant = meant_folder(typed, home_folder());
  if (meant && !opens_as_folder(*meant)) meant.reset();
  line_->say(unusable_root_text(quote_path(path_from_text(typed)), meant));
}

void TerminalObserver::asking(std::string_view question) {
  if (!line_) return;
  if (questions_repeated_) line_->ask(question);
  if (output_shown_ || questions_repeated_) leave_for_interrupt(left_, true);
}

void TerminalObserver::ending() {
  if (line_) line_->clear();
}

void TerminalObserver::pausing(int seconds) {
  if (!line_) return;
  // The pass is over, and what it removed is on the screen.
  leave_for_interrupt({});
  show(pause_text(seconds));
}

}  // namespace brelvanto
