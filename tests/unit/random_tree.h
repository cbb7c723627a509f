// Seeded random trees of files for the differential tests: contents around
// the sampling limits with near twins, MD5 collision families, partitions
// larger than may be open at once, hard links and symlinks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/types.h"

namespace brelvanto::testing {

namespace fs = std::filesystem;

inline std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// A published MD5 collision: two 128-byte blocks with one digest, which stays
// shared when the same suffix follows both.
inline const std::string kCollisionA = from_hex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f89"
    "55ad340609f4b30283e488832571415a085125e8f7cdc99fd91dbdf280373c5b"
    "d8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
    "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
inline const std::string kCollisionB = from_hex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f89"
    "55ad340609f4b30283e4888325f1415a085125e8f7cdc99fd91dbd7280373c5b"
    "d8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
    "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");

class RandomTree {
 public:
  RandomTree(const fs::path& root, unsigned seed) : root_(root), random_(seed), seed_(seed) {
    dirs_.push_back(root_);
    for (int i = pick(0, 4); i > 0; --i) {
      fs::path dir = dirs_[pick(0, dirs_.size() - 1)] / numbered("d", dirs_.size());
      fs::create_directory(dir);
      dirs_.push_back(dir);
    }
  }

  void build() {
    std::vector<std::string> pool = contents();
    for (int i = pick(2, 24); i > 0; --i) write(pool[pick(0, pool.size() - 1)]);
    if (pick(0, 3) == 0) {  // a collision family: both halves with copies
      std::string suffix(pick(0, 9000), 'x');
      for (int i = pick(2, 3); i > 0; --i) write(kCollisionA + suffix);
      for (int i = pick(2, 3); i > 0; --i) write(kCollisionB + suffix);
    }
    if (pick(0, 15) == 0) {  // more files sharing a sample than may be open at once
      std::string base = blob(9000);
      for (int i = 0; i < 300; ++i)
        write(variant(base, 1 + pick(0, 2) * 4497));  // in the head, middle or tail
    }
    // Every so many trees, the families that only a partition larger than
    // the open-file budget makes: files above the whole-sample limit whose
    // heads and tails all match, which are fingerprinted first, in two
    // contents; and a few hundred copies of one content, which share one
    // fingerprint and are compared pair by pair.
    if (seed_ % 25 == 7) {
      std::string base = blob(20000);
      std::string twin = variant(base, 10000);
      for (int i = 0; i < 300; ++i) write(pick(0, 1) == 0 ? base : twin);
    }
    if (seed_ % 25 == 17) {
      std::string base = blob(20000);
      for (int i = 0; i < 300; ++i) write(base);
      write(variant(base, 10000));
    }
    for (int i = pick(0, 3); i > 0 && !files_.empty(); --i) {
      const fs::path& target = files_[pick(0, files_.size() - 1)];
      fs::path link = dirs_[pick(0, dirs_.size() - 1)] / numbered("l", serial_++);
      if (pick(0, 1) == 0) {
        fs::create_hard_link(target, link);
      } else {
        // Where no symlink can be made (Windows without the privilege), none.
        std::error_code refused;
        fs::create_symlink(target, link, refused);
      }
    }
  }

 private:
  // A name of `prefix` and `number`, built up in place: GCC 12 warns, in
  // error, of an overlap in `"f" + std::to_string(n)` once optimized.
  static std::string numbered(const char* prefix, std::size_t number) {
    std::string name = prefix;
    name += std::to_string(number);
    return name;
  }

  std::size_t pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

  std::string blob(std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(pick(0, 3));  // few values: near twins abound
    return bytes;
  }

  static std::string variant(std::string base, std::size_t at) {
    base[at] = static_cast<char>(base[at] ^ 0x40);
    return base;
  }

  // Blobs of sizes around the sampling limits, each with near twins that
  // differ in the first, a middle or the last byte.
  std::vector<std::string> contents() {
    static const std::size_t kSizes[] = {1, 100, 8191, 8192, 8193, 20000, 200000, 400000};
    std::vector<std::string> pool;
    for (int i = pick(1, 3); i > 0; --i) {
      std::string base = blob(kSizes[pick(0, std::size(kSizes) - 1)]);
      pool.push_back(base);
      pool.push_back(variant(base, 0));
      pool.push_back(variant(base, base.size() / 2));
      pool.push_back(variant(base, base.size() - 1));
    }
    pool.push_back("");
    return pool;
  }

  void write(const std::string& content) {
    fs::path file = dirs_[pick(0, dirs_.size() - 1)] / numbered("f", serial_++);
    std::ofstream(file, std::ios::binary) << content;
    files_.push_back(file);
  }

  fs::path root_;
  std::mt19937 random_;
  unsigned seed_;
  std::vector<fs::path> dirs_;
  std::vector<fs::path> files_;
  std::size_t serial_ = 0;
};

// The groups found, as the paths of their members in order.
// What happens to file `i` of files all counted at `size` between the census
// and the grouping, by i % 8: 0 and 1 vanish, 2 shrinks, 3 grows, 4 is
// removed and `make_irregular` puts what is no regular file in its place, 5 is
// rewritten with other content of the same size ('c's), 6 and 7 stay.
inline void change_after_census(const fs::path& file, std::size_t i, std::size_t size,
                                const std::function<void(const fs::path&)>& make_irregular) {
  switch (i % 8) {
    case 0:
    case 1:
      fs::remove(file);
      break;
    case 2:
      fs::resize_file(file, 100);
      break;
    case 3:
      std::ofstream(file, std::ios::app) << "more";
      break;
    case 4:
      fs::remove(file);
      make_irregular(file);
      break;
    case 5:
      std::ofstream(file, std::ios::binary) << std::string(size, 'c');
      break;
    default:
      break;
  }
}

inline std::vector<std::vector<NativePath>> paths_of(const Duplicates& duplicates) {
  std::vector<std::vector<NativePath>> paths;
  for (const DuplicateGroup& group : duplicates.groups) {
    paths.emplace_back();
    for (const GroupMember& member : group) {
      paths.back().push_back(duplicates.folders.path_of(member.where).path);
    }
  }
  return paths;
}

}  // namespace brelvanto::testing
