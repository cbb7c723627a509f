// Windows only: which named streams tell a copy from the kept file. A copy
// whose streams hold data the kept file does not is never removed; the marks
// a download leaves (Zone.Identifier, and Edge's SmartScreen) are no such data.
#include <gtest/gtest.h>

#include <windows.h>

#include "disposal/checked_copy_win32.h"

namespace brelvanto {
namespace {

TEST(stream_counts, every_named_stream_but_the_download_marks) {
  struct Case {
    const wchar_t* name;
    bool counts;
  };
  for (const Case& c : {
           Case{L"::$DATA", false},  // the content, compared on its own
           Case{L":Zone.Identifier:$DATA", false},
           Case{L":SmartScreen:$DATA", false},
           Case{L":smartscreen:$DATA", false},
           Case{L":tag:$DATA", true},
           Case{L":SmartScreen.bak:$DATA", true},
           Case{L":com.dropbox.attrs:$DATA", true},
       }) {
    EXPECT_EQ(stream_counts(c.name), c.counts) << c.name;
  }
}

TEST(same_stream_list, only_named_streams_but_the_download_marks_count) {
  using List = std::vector<NamedStream>;
  const NamedStream tag{L":tag:$DATA", 3};
  const NamedStream zone{L":Zone.Identifier:$DATA", 26};
  const NamedStream main{L"::$DATA", 100};
  struct Case {
    const char* what;
    List copy, kept;
    bool same;
  };
  for (const Case& c : {
           Case{"no named streams", {}, {}, true},
           Case{"only the content and download marks", {main, zone}, {main}, true},
           Case{"the download mark in any case", {{L":zone.identifier:$DATA", 9}}, {}, true},
           Case{"Edge's mark on a download", {{L":SmartScreen:$DATA", 7}, zone}, {}, true},
           Case{"Edge's mark besides a stream alike",
                {tag, {L":SmartScreen:$DATA", 7}},
                {tag},
                true},
           Case{"the same stream", {tag}, {tag}, true},
           Case{"the same name in another case", {tag}, {{L":TAG:$DATA", 3}}, true},
           Case{"the same streams in another order",
                {tag, {L":b:$DATA", 1}},
                {{L":b:$DATA", 1}, tag},
                true},
           Case{"a stream the kept file lacks", {tag}, {}, false},
           Case{"a stream of another size", {tag}, {{L":tag:$DATA", 4}}, false},
           Case{"a stream of another name", {tag}, {{L":other:$DATA", 3}}, false},
       }) {
    EXPECT_EQ(same_stream_list(c.copy, c.kept), c.same) << c.what;
  }
}

}  // namespace
}  // namespace brelvanto
