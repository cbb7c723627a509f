// What a person at a terminal sees beside the program's own output, all of it
// on standard error and only when standard error is a terminal: progress
// while a pass works, the scale of what it lists or removed, the pause
// between passes, and a hint when the typed directory is not a folder.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>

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
  void compared(const Tally& done, const Tally& candidates) override;
  void listed(const Tally& copies, std::uint64_t groups) override;
  void removed(bool to_trash, const Tally& copies, std::uint64_t groups,
               std::uint64_t failed) override;
  // Says so when the typed directory cannot be opened as a folder, with what
  // was probably meant.
  void starting(const std::string& typed) override;
  void pausing(int seconds) override;
  void ending() override;

 private:
  enum class Stage { none, census, grouping };

  // Whether progress of `stage` may be drawn now: at once when a stage
  // begins, then at most ten times a second.
  bool due(Stage stage);

  std::ostream& out_;
  std::streambuf* plain_ = nullptr;  // standard output's own buffer
  std::unique_ptr<StatusLine> line_;
  std::unique_ptr<ErasingBuffer> erasing_;
  std::chrono::steady_clock::time_point last_drawn_{};
  Stage last_stage_ = Stage::none;
};

}  // namespace brelvanto
