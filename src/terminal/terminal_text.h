// The texts a person at the terminal reads beside the program's output:
// progress, the scale of a pass, the copy each group keeps, the pause, and a
// hint for a mistyped folder. Numbers carry thousands separators and sizes
// are in the units Windows Explorer shows (1 KB = 1,024 bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/pass_observer.h"

namespace brelvanto {

// 1234567 as "1,234,567".
std::string with_separators(std::uint64_t number);

// A size as "512 字节", "1.5 KB", "20.0 MB", "3.2 GB" or "1.1 TB".
std::string human_size(std::uint64_t bytes);

// A line of progress in pieces: the line is all of them in order, and a
// terminal too narrow for it shows only the pieces from the start that fit,
// each whole, so that no number is ever shown cut short.
using ProgressText = std::vector<std::string>;

ProgressText census_text(std::uint64_t folders, std::uint64_t files);
ProgressText grouping_text(const Tally& done, const Tally& candidates);
ProgressText pause_text(int seconds);

// The pieces of `text` from the start that fit in `columns` columns, joined;
// empty when not even the first fits.
std::string fit_pieces(const ProgressText& text, int columns);

// The scale of a list-only pass; `listed_above` when the list went to this
// terminal, just above the line, rather than elsewhere.
std::string listed_text(const Tally& copies, std::uint64_t groups, bool listed_above);
// What stays of the listed groups, and what each answer does.
std::string listed_choices_text(bool listed_above);
// What removing at once is about to do, before the first copy goes.
std::string removing_text(bool to_trash, const Tally& copies, std::uint64_t groups);
ProgressText removal_countdown_text(int seconds);
std::string removed_text(const RemovalSum& sum);
// What an interrupt that ends the program left removed in the pass under way.
std::string interrupted_text(const RemovalSum& sum);
// The file a group keeps (`shown_path`, quoted), where the copies are removed
// at once.
std::string kept_text(std::string_view shown_path);
// A file a killed run left set aside (`shown_path`, quoted).
std::string left_over_text(std::string_view shown_path);

// Files the census left out because their content is not on this machine.
std::string left_elsewhere_text(std::uint64_t files);

// How files put in the trash come back: the freedesktop.org trash of the
// Linux desktops, or Windows' Recycle Bin.
enum class TrashKind : std::uint8_t { freedesktop, recycle_bin };

inline constexpr TrashKind kTrashKind = std::filesystem::path::preferred_separator == '\\'
                                            ? TrashKind::recycle_bin
                                            : TrashKind::freedesktop;

// How to get back the copies a pass put in the trash.
std::string restore_text(TrashKind kind = kTrashKind);

// The root is, or lies in, a folder the search never enters.
std::string root_left_out_text();

// How the people of a system type a path: a Unix shell takes "~" for the
// home folder; on Windows nothing does, and a path is typed as it stands,
// one backslash between two names.
enum class PathHabits : std::uint8_t { unix_shell, windows };

// This system's habits: Windows' where its paths part names with backslashes.
inline constexpr PathHabits kPathHabits = std::filesystem::path::preferred_separator == '\\'
                                              ? PathHabits::windows
                                              : PathHabits::unix_shell;

// What a typed folder that cannot be opened probably meant: the text without the spaces around it,
// without the quotes around it, and, for a Unix shell's habits, with a leading "~" as `home`.
// Nothing when none of those applies.
std::optional<std::string> meant_folder(std::string_view typed, std::string_view home,
                                        PathHabits habits = kPathHabits);

// The hint for a typed folder that cannot be opened (`shown_typed`, quoted),
// with `meant` as what to type next time when there is a guess: for a Unix
// shell quoted, on Windows as it would be typed, and quoted there only where
// a character cannot be shown as itself, so that no control character in a
// name reaches the terminal.
std::string unusable_root_text(std::string_view shown_typed,
                               const std::optional<std::string>& meant,
                               PathHabits habits = kPathHabits);

// The columns `text` takes on a terminal: two for wide characters such as
// Chinese ones, none for combining marks.
int display_width(std::string_view text);

}  // namespace brelvanto
