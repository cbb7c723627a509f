// Linux only: who wrote a trash record. A record is written before its file
// is moved into the trash; a run killed between the two leaves a record
// without its file, which trash clients list but cannot restore. Every
// record names its writer, so that a later run can tell such a leftover from
// a record whose file is on its way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brelvanto {

// A process on a machine: the machine's name, the process namespace it runs
// in, the machine's boot, and the process's number and start time there.
struct RecordWriter {
  std::string host;
  std::string pid_namespace;
  std::string boot;
  std::string pid;
  std::string start;

  friend bool operator==(const RecordWriter&, const RecordWriter&) = default;
};

// This process.
const RecordWriter& this_writer();

// The record's line that names `writer`, ending in a line feed.
std::string writer_line(const RecordWriter& writer);

// The writer a record's text names; empty when it names none (a record this
// program did not write).
std::optional<RecordWriter> writer_of(std::string_view record);

// True when `writer` has ended for certain, seen from `self`: on the same
// machine and in the same process namespace, either the machine has booted
// since, or no process of that number and start time (`start_of`, empty for
// none) runs. A writer on another machine sharing the folder, or in another
// process namespace, cannot be told from here and never counts as ended.
bool has_ended(const RecordWriter& writer, const RecordWriter& self,
               const std::function<std::string(const std::string& pid)>& start_of);

// When the process `pid` started, in clock ticks since the boot, as /proc
// tells; empty when there is no such process here.
std::string process_start(const std::string& pid);

}  // namespace brelvanto
