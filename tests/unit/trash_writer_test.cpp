/*
 * Checks the line that ties a trash record to the process that wrote it, and the decision whether
 * that process has ended. The decision takes its lookup of start times as a function, so the cases
 * run on made-up processes and the last test on the real one.
 */
#include "disposal/trash_writer_linux.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvanto {
namespace {

const RecordWriter kSelf{"desk", "pid:[4026531836]", "b00t", "4242", "777"};

TEST(trash_writer, a_record_names_its_writer_and_is_read_back) {
  RecordWriter writer{"desk", "pid:[4026532001]", "b00t", "17", "123"};
  std::string record =
      "[Trash Info]\nPath=/home/me/a\nDeletionDate=2026-01-01T00:00:00\n" + writer_line(writer);
  EXPECT_EQ(writer_of(record), writer);
  EXPECT_EQ(writer_of("[Trash Info]\nPath=/home/me/a\nDeletionDate=2026-01-01T00:00:00\n"),
            std::nullopt);
  // Four fields instead of five: no writer at all, not a partial one.
  EXPECT_EQ(writer_of("[Trash Info]\nX-Brelvanto-Writer=desk ns boot 17\n"), std::nullopt);
}

TEST(trash_writer, only_a_writer_seen_to_be_gone_has_ended) {
  struct Case {
    const char* what;
    RecordWriter writer;
    bool ended;
  };
  // The start time tells reused numbers apart: 17 runs since 123, so a record with 17 and 99 is of
  // an ended process. A number from another machine or namespace means nothing here, so its writer
  // does not count as ended.
  const Case cases[] = {
      {"this very process", kSelf, false},
      {"a live process", {"desk", kSelf.pid_namespace, "b00t", "17", "123"}, false},
      {"a process that ended", {"desk", kSelf.pid_namespace, "b00t", "18", "5"}, true},
      {"its number taken by a later process",
       {"desk", kSelf.pid_namespace, "b00t", "17", "99"},
       true},
      {"a boot before this one", {"desk", kSelf.pid_namespace, "old-boot", "17", "123"}, true},
      {"another machine sharing the folder", {"other", kSelf.pid_namespace, "x", "18", "5"}, false},
      {"another process namespace (a container)",
       {"desk", "pid:[4026532999]", "b00t", "18", "5"},
       false},
  };
  // An empty start time stands for no such process, as for 18.
  auto start_of = [](const std::string& pid) -> std::string {
    if (pid == "4242") return "777";
    if (pid == "17") return "123";
    return "";
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_ended(c.writer, kSelf, start_of), c.ended) << c.what;
  }
}

TEST(trash_writer, this_process_is_alive_to_itself) {
  const RecordWriter& self = this_writer();
  EXPECT_FALSE(self.start.empty());
  EXPECT_EQ(writer_of("[Trash Info]\n" + writer_line(self)), self);
  EXPECT_FALSE(has_ended(self, self, process_start));
}

}  // namespace
}  // namespace brelvanto
