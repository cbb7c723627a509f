// Micro-benchmarks of the pieces on the hot path: MD5 (to hold against
// `openssl speed -evp md5`), MD5 of a file by read size, MD5 of many contents
// at once, the byte comparison, and the quoted path form.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/quoted_path.h"
#include "search/same_content.h"
#include "search/md5.h"

namespace {

namespace fs = std::filesystem;

// Two identical files of 64 MiB in a scratch folder, read once so that the
// benchmarks measure the code, not the disk.
struct Files {
  fs::path dir = fs::temp_directory_path() / "brelvanto-micro";
  brelvanto::RootedPath a, b;
  // The constructor relies on this being set before its body runs: 64 << 20 is 67,108,864 bytes
  // per file.
  std::uint64_t size = 64 << 20;

  Files() {
    fs::create_directories(dir);
    std::string data(size, '\0');
    // Keeps bits 24 to 31 of each product, so the bytes vary but every run writes the same data: i
    // = 1 gives 0x9e, i = 2 gives 0x3c.
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<char>(i * 2654435761u >> 24);
    // Each stream is a temporary that flushes and closes at the end of its statement, so both
    // files are complete before md5 reads them.
    for (const char* name : {"a", "b"}) std::ofstream(dir / name, std::ios::binary) << data;
    // The offset skips the folder and one separator: for "/tmp/brelvanto-micro" it is 20 + 1 = 21,
    // where "a" starts.
    a = {dir / "a", dir.native().size() + 1};
    b = {dir / "b", dir.native().size() + 1};
    brelvanto::md5(a, 1 << 20);
    brelvanto::md5(b, 1 << 20);
  }
  ~Files() { fs::remove_all(dir); }
};

// Built on the first call and removed at normal exit, so running only md5_update or quote_path
// writes no files.
Files& files() {
  static Files instance;
  return instance;
}

void md5_update(benchmark::State& state) {
  std::vector<std::byte> block(static_cast<std::size_t>(state.range(0)), std::byte{7});
  for (auto _ : state) {
    // A fresh digest per iteration puts set-up and finishing into the timing, which weighs most at
    // the 1 KiB block.
    brelvanto::Md5 digest;
    digest.update(block);
    benchmark::DoNotOptimize(digest.hex_digest());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(md5_update)->Arg(1024)->Arg(16 << 10)->Arg(1 << 20);

// 64 contents of the given size at once, as the grouping fingerprints the
// classes of small files: side by side where the processor can, and one
// after another.
void md5_of_each(benchmark::State& state) {
  std::size_t size = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> contents(64, std::string(size, 'x'));
  std::vector<std::span<const std::byte>> spans;
  for (const std::string& c : contents) spans.push_back(std::as_bytes(std::span(c)));
  auto way = state.range(1) == 0 ? brelvanto::Md5Way::fastest : brelvanto::Md5Way::one_at_a_time;
  for (auto _ : state) benchmark::DoNotOptimize(brelvanto::md5_of_each(spans, way));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * contents.size()));
}
BENCHMARK(md5_of_each)->ArgsProduct({{256, 4 << 10, 16 << 10}, {0, 1}});

void md5_file_by_read_size(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(brelvanto::md5(files().a, static_cast<std::size_t>(state.range(0))));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(files().size));
}
BENCHMARK(md5_file_by_read_size)
    ->Arg(1024)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond);

void compare_identical_files(benchmark::State& state) {
  brelvanto::FileStamp stamp_a, stamp_b;
  for (auto _ : state) {
    benchmark::DoNotOptimize(brelvanto::same_content(files().a, files().b, &stamp_a, &stamp_b));
  }
  // Counts both files, 128 MiB per iteration.
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(files().size));
}
BENCHMARK(compare_identical_files)->Unit(benchmark::kMillisecond);

void quote_path(benchmark::State& state) {
  static const std::string kPaths[] = {
      "/home/someone/photos/2019/summer/beach-0042.jpg",
      "/home/someone/\xe7\x85\xa7\xe7\x89\x87/\xe5\xa4\x8f\xe5\xa4\xa9/"
      "\xe6\xb5\xb7\xe6\xbb\xa9.jpg",
      "/tmp/it's \"odd\"\t\xff\xc2\xa0name",
  };
  // The index comes from DenseRange(0, 2), which includes both ends; a path added to the table
  // needs a wider range there.
  const std::string& path = kPaths[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(brelvanto::quote_path(path));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(path.size()));
}
BENCHMARK(quote_path)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
