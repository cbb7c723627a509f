// The console dialogue around the search passes: the questions at start, the
// loop of passes with its running time, and the closing prompt.
#pragma once

#include <iosfwd>
#include <string>

#include "common/pass_observer.h"
#include "common/types.h"
#include "disposal/report.h"

namespace brelvanto {

// Prints the banner and asks the yes/no questions; only an exact "y" is yes.
RunOptions ask_run_options(std::istream& in, std::ostream& out);

// Asks for the folder to search and returns the text exactly as typed.
std::string ask_folder(std::istream& in, std::ostream& out);

// Runs passes over `filepath` while the counter allows (one, or without end),
// each followed by the total time since the first began, 3 seconds apart.
// `observer` hears of each pass and of the pauses between them. Stops at once
// when standard output no longer takes lines, which the result says.
ReportEnd run_passes(RunOptions options, const std::string& filepath, std::istream& in,
                     std::ostream& out, PassObserver& observer);

// Says on standard error that standard output stopped taking lines and no
// more files are removed; returns the exit status that tells the same.
int say_output_lost(const ReportEnd& end, PassObserver& observer);

// Asks the closing question; any reply, or none, ends the dialogue.
void ask_to_close(std::istream& in, std::ostream& out);

// The running time as hours:minutes:seconds, each truncated, each at least two
// digits: 3725.9 seconds is "01:02:05".
std::string format_elapsed(double seconds);

}  // namespace brelvanto
