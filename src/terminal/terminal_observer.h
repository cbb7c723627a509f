// What a person at a terminal sees beside the program's own output, all of it
// on standard error and only when standard error is a terminal: progress
// while a pass works, the scale of what it lists or removed, the copy each
// group keeps, the pause between passes, a hint when the typed folder cannot
// be opened, and the questions when standard output goes elsewhere. Before
// the first removal at once, what is about to happen, with a countdown before
// deleting for good; after copies went to the trash, how to get them back;
// and when an interrupt ends the program, what the pass had removed.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "common/pass_observer.h"
#include "terminal/status_line.h"

namespace brelvanto {

class TerminalObserver : public PassObserver {
 public:
  // Watches over `out`, standard output, when standard error is a terminal;
  // otherwise does nothing at all.
  explicit TerminalObserver(std::ostream& out);
  ~TerminalObserver() override;
  TerminalObserver(const TerminalObserver&) = delete;
  TerminalObserver& operator=(const TerminalObserver&) = delete;

  bool watching() const override { return line_ != nullptr; }
  void counted(std::uint64_t folders, std::uint64_t files) override;
  void left_over(const NativePath& path) override;
  void root_left_out() override;
  void left_elsewhere(std::uint64_t files) override;
  void compared(const Tally& done, const Tally& candidates) override;
  void listed(const Tally& copies, std::uint64_t groups) override;
  // The first time in a run: what is about to happen, and before deleting
  // for good a countdown that an interrupt can end with nothing removed.
  void removing(bool to_trash, const Tally& copies, std::uint64_t groups) override;
  void kept(const NativePath& path) override;
  void removed_so_far(const RemovalSum& sum) override;
  void removed(const RemovalSum& sum) override;
  // Says so when the typed folder cannot be opened, with what
  // was probably meant.
  void starting(const std::string& typed) override;
  // Shows the question when standard output does not reach the person who
  // answers at the terminal: it goes to a file or a pipe while the replies
  // are typed.
  void asking(std::string_view question) override;
  void pausing(int seconds) override;
  void ending() override;

 private:
  enum class Stage { none, census, grouping };

  // Whether progress of `stage` may be drawn now: at once when a stage
  // begins, then at most ten times a second.
  bool due(Stage stage);
  // Draws the status line, and has an interrupt erase it as it is drawn now.
  void show(const ProgressText& text);
  // What an interrupt that ends the program shows from now on, after a
  // question the terminal shows or else over any status line.
  void leave_for_interrupt(const std::string& text, bool after_question = false);

  std::ostream& out_;
  std::streambuf* plain_ = nullptr;  // standard output's own buffer
  std::unique_ptr<StatusLine> line_;
  std::unique_ptr<ErasingBuffer> erasing_;
  std::string left_;  // what an interrupt shows now, if anything
  std::chrono::steady_clock::time_point last_drawn_{};
  Stage last_stage_ = Stage::none;
  bool output_shown_ = false;        // standard output is a terminal too
  bool questions_repeated_ = false;  // standard input is one, standard output is not
  bool warned_ = false;              // of the run's first removal at once
  bool root_told_ = false;           // that the root is never searched
};

}  // namespace brelvanto
