// How much the comparison of files read side by side reads: every byte of
// copies once, and of files that differ no further than the block where they
// part, wherever that is.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/census.h"
#include "search/grouping.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

PassObserver quiet;

constexpr std::size_t kBlock = std::size_t{128} << 10;  // the block of a few files side by side

// Another reader, counting the bytes the comparison asks of it.
class CountingReader : public BatchReader {
 public:
  explicit CountingReader(std::unique_ptr<BatchReader> inner) : inner_(std::move(inner)) {}

  std::uint64_t compared_bytes = 0;

  const char* name() const override { return inner_->name(); }
  void read_files(std::size_t count, const std::function<ReadJob(std::size_t)>& job,
                  const std::function<void(std::size_t, const ReadDone&)>& done) override {
    inner_->read_files(count, job, done);
  }
  std::vector<bool> read_blocks(std::span<FileReader* const> files, std::uint64_t offset,
                                std::size_t length, std::span<std::byte* const> blocks) override {
    compared_bytes += files.size() * length;
    return inner_->read_blocks(files, offset, length, blocks);
  }
  void done_with_blocks() override { inner_->done_with_blocks(); }
  bool opens_by_name() const override { return inner_->opens_by_name(); }
  std::vector<std::optional<EntryStatus>> status_in(
      const LookupFolder& folder, std::span<const NativePath* const> names) override {
    return inner_->status_in(folder, names);
  }
  void queue_status_in(const LookupFolder& folder, std::span<const NativePath* const> names,
                       const Sized& sized) override {
    inner_->queue_status_in(folder, names, sized);
  }
  void finish_statuses() override { inner_->finish_statuses(); }
  std::optional<ReaderFault> fault() const override { return inner_->fault(); }

 private:
  std::unique_ptr<BatchReader> inner_;
};

std::string with_byte_flipped(std::string content, std::size_t at) {
  content[at] = static_cast<char>(content[at] ^ 0x5a);
  return content;
}

TEST(comparing, reads_copies_once_and_different_files_only_up_to_where_they_part) {
  // 20 blocks and a bit: the last block is not aligned to the others.
  const std::size_t size = 20 * kBlock + 1234;
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7919 % 251);
  struct Case {
    const char* what;
    std::size_t differs_at;   // where the second file differs; `size`: nowhere
    std::uint64_t most_read;  // by the comparison, of both files together
  };
  const Case cases[] = {
      {"copies", size, 2 * std::uint64_t{size}},
      {"last byte", size - 1, 2 * kBlock},
      {"first byte of the last block", size - kBlock, 2 * kBlock},
      {"first byte", 0, 2 * 2 * kBlock},
      {"a middle byte", 10 * kBlock + 5, 2 * 12 * kBlock},
  };
  for (const Case& c : cases) {
    for (auto make : {plain_batch_reader, +[] { return make_batch_reader(); }}) {
      testing::ScopedTempDir dir;
      dir.write("a", content);
      dir.write("b", c.differs_at < size ? with_byte_flipped(content, c.differs_at) : content);
      CountingReader reader(make());
      Duplicates found = find_duplicates(take_census({dir.path()}, reader, quiet), reader, quiet);
      EXPECT_EQ(found.groups.size(), c.differs_at < size ? 0u : 1u)
          << c.what << ", " << reader.name();
      EXPECT_LE(reader.compared_bytes, c.most_read) << c.what << ", " << reader.name();
      EXPECT_GE(reader.compared_bytes, 2 * kBlock) << c.what << ", " << reader.name();
      if (c.differs_at == size) {
        EXPECT_EQ(reader.compared_bytes, 2 * std::uint64_t{size}) << reader.name();
      }
    }
  }
}

}  // namespace
}  // namespace brelvanto
