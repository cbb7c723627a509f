#include "terminal/status_line.h"

#include <algorithm>
#include <string>

#include "platform/terminal.h"
#include "terminal/terminal_text.h"

namespace brelvanto {
namespace {

// When the width cannot be told, a line this wide fits every terminal.
constexpr int kUnknownColumns = 80;

}  // namespace

StatusLine::StatusLine(std::ostream& out)
    : StatusLine(out, Terminal{terminal_columns, write_to_terminal}) {}

int StatusLine::room() const {
  int columns = terminal_.columns();
  if (columns <= 0) columns = kUnknownColumns;
  // One column is left free: a line that fills the last column makes some
  // terminals wrap, and the next "\r" would then return to the wrong line.
  return std::max(columns - 1, 0);
}

void StatusLine::show(const ProgressText& text) {
  if (!working_) return;
  out_.flush();
  int room_now = room();
  std::string line = fit_pieces(text, room_now);
  int width = display_width(line);
  std::string drawn = "\r";
  drawn += line;
  // Spaces over what is left of a longer line shown before, but never past
  // the width the terminal has now, which may have shrunk since.
  int covered = std::min(shown_columns_, room_now);
  if (covered > width) drawn.append(static_cast<std::size_t>(covered - width), ' ');
  write(drawn);
  shown_columns_ = width;
}

void StatusLine::clear() {
  if (shown_columns_ == 0) return;
  std::string blank = erasing();
  shown_columns_ = 0;
  write(blank);
}

std::string StatusLine::erasing() const {
  if (shown_columns_ == 0) return {};
  std::string blank(static_cast<std::size_t>(std::min(shown_columns_, room())) + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  return blank;
}

void StatusLine::say(std::string_view text) {
  if (!working_) return;
  clear();
  out_.flush();
  write(std::string(text) + "\n");
}

void StatusLine::ask(std::string_view text) {
  if (!working_) return;
  clear();
  out_.flush();
  write(text);
}

void StatusLine::write(std::string_view text) {
  if (working_ && !terminal_.write(text)) working_ = false;
}

ErasingBuffer::int_type ErasingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  line_->clear();
  return inner_->sputc(traits_type::to_char_type(c));
}

std::streamsize ErasingBuffer::xsputn(const char* s, std::streamsize count) {
  line_->clear();
  return inner_->sputn(s, count);
}

}  // namespace brelvanto
