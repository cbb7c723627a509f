// The terminal a person watches on standard error. Everything written here is
// for that person only: it appears only when standard error is a terminal (a
// console on Windows), never in a pipe or a file.
#pragma once

#include <string>
#include <string_view>

namespace brelvanto {

// Whether standard error is a terminal.
bool error_is_terminal();

// Whether standard input, or standard output, is a terminal: the questions
// are shown on standard error too only when the person who answers them
// does not see standard output.
bool input_is_terminal();
bool output_is_terminal();

// The terminal's width in columns as it is now, or 0 when it cannot be told.
int terminal_columns();

// Writes UTF-8 text to the terminal on standard error, whole. False when it
// cannot be written (the terminal was closed); nothing is raised either way.
bool write_to_terminal(std::string_view text);

}  // namespace brelvanto
