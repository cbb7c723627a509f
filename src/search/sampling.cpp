// Step 1 of the grouping: the heads of a batch of buckets read at once, then,
// bucket by bucket, the tails of the files whose heads another file shares.
#include "search/sampling.h"

#include <unordered_map>
#include <utility>

#include <xxhash.h>

namespace brelvanto::funnel {
namespace {

constexpr std::uint64_t kWholeSampleBytes = std::uint64_t{16} << 10;
constexpr std::size_t kEdgeBytes = std::size_t{4} << 10;
constexpr std::uint64_t kCachedBucketBytes = std::uint64_t{64} << 20;

// Keys only part samples; equal keys are compared in full later, so the
// fastest good hash serves.
std::size_t hash_of(std::span<const std::byte> bytes) {
  return static_cast<std::size_t>(XXH3_64bits(bytes.data(), bytes.size()));
}

// The key of a sample: of a whole small file its edges, which part files well
// enough (equal keys are compared in full later); of a head or tail all of it.
std::size_t sample_key(std::span<const std::byte> sample) {
  if (sample.size() > 2 * kEdgeBytes) {
    return hash_of(sample.first(kEdgeBytes)) * 31 + hash_of(sample.last(kEdgeBytes));
  }
  return hash_of(sample);
}

// Whether a bucket's files are sampled at all. Two files are compared
// directly, which reads no more than sampling would, unless they are small
// enough to be read whole by the sampling: then they are compared in memory.
bool sampled(const SizeBucket& bucket) {
  return bucket.files.size() > 2 || bucket.size <= kWholeSampleBytes;
}

// Reads the last 4 KiB of each of `members`, whose heads another file shares,
// and takes their stamps, which the files must still have when their content
// is compared; a file whose head came with a stamp must still have that one.
SampleKeys read_tails(BucketWork& work, const FileSet& members, BatchReader& reader) {
  std::vector<Candidate>& files = work.files;
  std::uint64_t size = work.bucket->size;
  SampleKeys keys(files.size());
  reader.read_files(
      members.size(),
      [&](std::size_t m) {
        ReadJob job{.path = files[members[m]].path,
                    .size = size,
                    .offset = size - kEdgeBytes,
                    .length = kEdgeBytes,
                    .keep_cached = work.keep_cached};
        place_in_folder(work, members[m], job);
        return job;
      },
      [&](std::size_t m, const ReadDone& done) {
        Candidate& file = files[members[m]];
        if (!done.ok || (file.stamp && file.stamp != done.stamp)) return;
        file.stamp = done.stamp;
        file.created_ns = done.created_ns;
        keys[members[m]] = hash_of(done.bytes);
      });
  return keys;
}

// Splits `members` by their keys; a file whose key no other member shares,
// or that has none, is left out. Most keys are met only once, so a set is
// made only when its second file turns up.
std::vector<FileSet> share_key(const FileSet& members, const SampleKeys& keys) {
  struct Seen {
    FileIndex first;  // the first file with the key
    std::size_t set;  // its set, once a second file turned up
  };
  constexpr std::size_t kAlone = static_cast<std::size_t>(-1);
  std::vector<FileSet> sets;
  std::unordered_map<std::size_t, Seen> seen;
  seen.reserve(members.size());
  for (FileIndex i : members) {
    if (!keys[i]) continue;
    auto [it, is_new] = seen.try_emplace(*keys[i], Seen{i, kAlone});
    if (is_new) continue;
    if (it->second.set == kAlone) {
      it->second.set = sets.size();
      sets.push_back({it->second.first});
    }
    sets[it->second.set].push_back(i);
  }
  return sets;
}

// Frees the kept content of every file outside the partitions: no other file
// shares its sample, so it is never compared.
void release_unshared(std::vector<Candidate>& files, const std::vector<FileSet>& partitions) {
  std::vector<bool> shared(files.size());
  for (const FileSet& partition : partitions) {
    for (FileIndex i : partition) shared[i] = true;
  }
  for (FileIndex i = 0; i < files.size(); ++i) {
    if (!shared[i]) files[i].content.reset();
  }
}

}  // namespace

bool keeps_whole(const SizeBucket& bucket) {
  return bucket.size <= kWholeSampleBytes &&
         bucket.size * bucket.files.size() <= kCachedBucketBytes;
}

void read_heads(std::vector<BucketWork>& work, BatchReader& reader) {
  std::vector<std::pair<std::size_t, FileIndex>> jobs;  // (bucket in `work`, file)
  for (std::size_t b = 0; b < work.size(); ++b) {
    if (!sampled(*work[b].bucket)) continue;
    work[b].heads.assign(work[b].files.size(), std::nullopt);
    for (FileIndex i = 0; i < work[b].files.size(); ++i) jobs.emplace_back(b, i);
  }
  reader.read_files(
      jobs.size(),
      [&](std::size_t j) {
        auto [b, i] = jobs[j];
        std::uint64_t size = work[b].bucket->size;
        std::size_t length =
            size <= kWholeSampleBytes ? static_cast<std::size_t>(size) : kEdgeBytes;
        Candidate& file = work[b].files[i];
        if (keeps_whole(*work[b].bucket)) {
          file.content = std::make_unique_for_overwrite<std::byte[]>(size);
        }
        // The head of a large file only sorts; a small file read whole is
        // its content, which must be checked.
        ReadJob job{.path = file.path,
                    .size = size,
                    .length = length,
                    .into = file.content.get(),
                    .sorts_only = size > kWholeSampleBytes,
                    .keep_cached = work[b].keep_cached};
        place_in_folder(work[b], i, job);
        return job;
      },
      [&](std::size_t j, const ReadDone& done) {
        auto [b, i] = jobs[j];
        Candidate& file = work[b].files[i];
        if (!done.ok) {
          file.content.reset();
          return;
        }
        file.stamp = done.stamp;
        file.created_ns = done.created_ns;
        work[b].heads[i] = sample_key(done.bytes);
      });
}

std::vector<FileSet> sample(BucketWork& work, BatchReader& reader) {
  std::vector<Candidate>& files = work.files;
  std::uint64_t size = work.bucket->size;
  if (!sampled(*work.bucket)) return {{0, 1}};
  FileSet everyone(files.size());
  for (FileIndex i = 0; i < files.size(); ++i) everyone[i] = i;
  std::vector<FileSet> partitions = share_key(everyone, work.heads);
  if (size > kWholeSampleBytes) {  // small files were read whole: they have no tail
    std::vector<FileSet> by_tail;
    for (const FileSet& heads : partitions) {
      for (FileSet& tails : share_key(heads, read_tails(work, heads, reader))) {
        by_tail.push_back(std::move(tails));
      }
    }
    partitions = std::move(by_tail);
  }
  release_unshared(files, partitions);
  return partitions;
}

}  // namespace brelvanto::funnel
