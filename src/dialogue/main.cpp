// Brelvanto: finds files with identical contents under one folder and gets
// rid of the extra copies, keeping the oldest of each set.
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/native_file.h"
#include "search/folder_handles.h"
#include "dialogue/dialogue.h"
#include "terminal/terminal_observer.h"

int main(int argc, char** /*argv*/) {
  brelvanto::prepare_console();
  // As many descriptors as the system allows, with room made now for the
  // folders a search holds open and the files it reads.
  brelvanto::allow_all_descriptors(brelvanto::FolderHandles::kMostHeld + 1024);
  // Online-only cloud files seen as such, never read (which downloads them).
  brelvanto::expose_placeholders();
  // The program takes no arguments; it says so, and runs as always.
  if (argc > 1) brelvanto::say_arguments_ignored();
  std::istream& in = brelvanto::console_input();
  // Progress, the scale of each pass, the copies kept and, when standard
  // output goes elsewhere, the questions, on standard error when it is a
  // terminal; standard output stays exactly the program's own lines.
  brelvanto::TerminalObserver observer(std::cout);
  // The banner and the questions that fix how every pass removes copies.
  brelvanto::RunOptions options = brelvanto::ask_run_options(in, std::cout, observer);
  // The folder to search, taken exactly as typed.
  std::string filepath = brelvanto::ask_folder(in, std::cout, observer);
  // One pass, or passes without end, each followed by the running time.
  brelvanto::PassEnd end = brelvanto::run_passes(options, filepath, in, std::cout, observer);
  // Standard output refused a line, or the reader broke: nothing more is
  // removed.
  if (!end) return brelvanto::say_halted(end.error(), observer);
  // Only a single run gets here.
  brelvanto::ask_to_close(in, std::cout, observer);
  return 0;
}
