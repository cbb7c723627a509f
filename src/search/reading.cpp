// The plain reader: every job as a single open, status, read and close, and
// every status call as one call of its own. It holds one descriptor at a
// time, so it has none of its own to give back when an open is refused for
// want of one; it says why the open failed, and a caller that holds others
// can close some and try again.
#include "search/reading.h"

#include <vector>

namespace brelvanto {
namespace {

class PlainReader : public BatchReader {
 public:
  const char* name() const override { return "plain"; }
  // Nothing here breaks: each call is a plain system call of its own.
  std::optional<ReaderFault> fault() const override { return std::nullopt; }
  // A plain open by name would gain nothing on the whole path's lookup.
  bool opens_by_name() const override { return false; }

  void read_files(std::size_t count, const std::function<ReadJob(std::size_t)>& job,
                  const std::function<void(std::size_t, const ReadDone&)>& done) override {
    for (std::size_t i = 0; i < count; ++i) done(i, read_one(job(i)));
  }

  std::vector<bool> read_blocks(std::span<FileReader* const> files, std::uint64_t offset,
                                std::size_t length, std::span<std::byte* const> blocks) override {
    std::vector<bool> ok(files.size(), false);
    for (std::size_t k = 0; k < files.size(); ++k) {
      ok[k] = read_full_at(*files[k], std::span(blocks[k], length), offset) == length;
    }
    return ok;
  }

  void done_with_blocks() override {}  // it keeps nothing open

  std::vector<std::optional<EntryStatus>> status_in(
      const LookupFolder& folder, std::span<const NativePath* const> names) override {
    std::vector<std::optional<EntryStatus>> statuses;
    statuses.reserve(names.size());
    for (const NativePath* name : names) statuses.push_back(plain_status_in(folder, *name));
    return statuses;
  }

  // Taken at once: nothing is left queued.
  void queue_status_in(const LookupFolder& folder, std::span<const NativePath* const> names,
                       const Sized& sized) override {
    sized(status_in(folder, names));
  }
  void finish_statuses() override {}

 private:
  ReadDone read_one(const ReadJob& job) {
    ReadDone result;
    FileResult<FileReader> file = FileReader::open(*job.path, job.read_ahead());
    if (!file) {
      result.open_error = file.error();
      return result;
    }
    result.stamp = file->stamp();
    result.created_ns = file->created_ns();
    if (file->stamp().size != job.size) return result;
    std::byte* into = job.into;
    if (into == nullptr) {
      own_.resize(job.length);
      into = own_.data();
    }
    result.ok = read_full_at(*file, std::span(into, job.length), job.offset) == job.length;
    result.bytes = std::span<const std::byte>(into, job.length);
    return result;
  }

  std::vector<std::byte> own_;
};

}  // namespace

std::unique_ptr<BatchReader> plain_batch_reader() { return std::make_unique<PlainReader>(); }

}  // namespace brelvanto
