// The console dialogue around the search passes: the questions at start, the
// loop of passes with its running time, and the closing prompt.
#pragma once

#include <iosfwd>
#include <string>

#include "common/pass_observer.h"
#include "common/types.h"
#include "dialogue/pass.h"

namespace brelvanto {

// Says on standard error that the program takes no arguments and goes on
// without them.
void say_arguments_ignored();

// Prints the banner and asks the yes/no questions; only an exact "y" is yes.
// `observer` hears each question, here and below, before it is asked.
RunOptions ask_run_options(std::istream& in, std::ostream& out, PassObserver& observer);

// Asks for the folder to search and returns the text exactly as typed.
std::string ask_folder(std::istream& in, std::ostream& out, PassObserver& observer);

// Runs passes over `filepath` while the counter allows (one, or without end),
// each followed by the total time since the first began, 3 seconds apart.
// `observer` hears of each pass and of the pauses between them. Stops at once
// when a pass halts (standard output no longer takes lines, or the reader
// broke), which the result says.
PassEnd run_passes(RunOptions options, const std::string& filepath, std::istream& in,
                   std::ostream& out, PassObserver& observer);

// Says on standard error why the passes halted and that no more files are
// removed; returns the exit status that tells the same.
int say_halted(const PassHalt& halt, PassObserver& observer);

// Asks the closing question; any reply, or none, ends the dialogue.
void ask_to_close(std::istream& in, std::ostream& out, PassObserver& observer);

// The running time as hours:minutes:seconds, each truncated, each at least two
// digits: 3725.9 seconds is "01:02:05".
std::string format_elapsed(double seconds);

}  // namespace brelvanto
