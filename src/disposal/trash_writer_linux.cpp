// Who wrote a trash record, from what /proc and the kernel say of this
// process, and whether that writer has ended.
#include "disposal/trash_writer_linux.h"

#include <climits>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files_linux.h"

namespace brelvanto {
namespace {

constexpr std::string_view kWriterKey = "X-Brelvanto-Writer=";

// The first line of a small file of /proc.
std::string first_line(const char* path) {
  NativeHandle fd(::open(path, O_RDONLY | O_CLOEXEC));
  char text[1024];
  ssize_t got = fd ? ::read(fd.get(), text, sizeof text) : -1;
  if (got <= 0) return {};
  std::string_view line(text, static_cast<std::size_t>(got));
  return std::string(line.substr(0, line.find('\n')));
}

std::string link_text(const char* path) {
  char text[256];
  ssize_t got = ::readlink(path, text, sizeof text);
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

// The next word of `fields`, which loses it and the space after it.
std::string next_word(std::string_view* fields) {
  std::size_t space = fields->find(' ');
  std::string word(fields->substr(0, space));
  fields->remove_prefix(space == std::string_view::npos ? fields->size() : space + 1);
  return word;
}

}  // namespace

std::string process_start(const std::string& pid) {
  std::string stat = first_line(("/proc/" + pid + "/stat").c_str());
  // The fields after the command's name, which may hold anything, even ')'.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return {};
  std::string_view rest = std::string_view(stat).substr(close + 2);
  // The start time is the 20th field after the name.
  for (int field = 1; field < 20; ++field) next_word(&rest);
  return next_word(&rest);
}

const RecordWriter& this_writer() {
  static const RecordWriter self = [] {
    char host[HOST_NAME_MAX + 1] = {};
    ::gethostname(host, sizeof host - 1);
    std::string pid = std::to_string(::getpid());
    return RecordWriter{host, link_text("/proc/self/ns/pid"),
                        first_line("/proc/sys/kernel/random/boot_id"), pid, process_start(pid)};
  }();
  return self;
}

std::string writer_line(const RecordWriter& writer) {
  return std::string(kWriterKey) + writer.host + " " + writer.pid_namespace + " " + writer.boot +
         " " + writer.pid + " " + writer.start + "\n";
}

std::optional<RecordWriter> writer_of(std::string_view record) {
  std::size_t at = record.find("\n" + std::string(kWriterKey));
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view fields = record.substr(at + 1 + kWriterKey.size());
  fields = fields.substr(0, fields.find('\n'));
  RecordWriter writer;
  for (std::string* field :
       {&writer.host, &writer.pid_namespace, &writer.boot, &writer.pid, &writer.start}) {
    *field = next_word(&fields);
    if (field->empty()) return std::nullopt;
  }
  return writer;
}

bool has_ended(const RecordWriter& writer, const RecordWriter& self,
               const std::function<std::string(const std::string& pid)>& start_of) {
  if (writer.host != self.host || writer.pid_namespace != self.pid_namespace) return false;
  if (writer.boot != self.boot) return true;
  return start_of(writer.pid) != writer.start;
}

}  // namespace brelvanto
