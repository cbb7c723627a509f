// The least reading a one-thread search asks of the kernel, with nothing else
// in the way: for each entry of a listing, the file is opened, its first
// `length` bytes are read, and it is closed, one file after another, by plain
// system calls. bench/rounds.py builds it and gives it, for the row
// "read-one-thread", every file whose size another shares: a copy whole, any
// other file its first 4 KiB.
//
// usage: one_thread_floor LISTING
// where LISTING holds, for each file, its length in decimal and its path,
// each ended by a NUL byte. Prints how many files it read whole as listed,
// so that a floor that read nothing cannot pass for a fast one.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Piece {
  std::size_t length;
  std::string path;
};

std::vector<Piece> read_listing(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Piece> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length_end = text.find('\0', at);
    std::size_t path_end = text.find('\0', length_end + 1);
    if (length_end == std::string::npos || path_end == std::string::npos) break;
    pieces.push_back({std::stoull(text.substr(at, length_end - at)),
                      text.substr(length_end + 1, path_end - length_end - 1)});
    at = path_end + 1;
  }
  return pieces;
}

// Reads the first `length` bytes of the file at `path`; false if it cannot.
bool read_piece(const std::string& path, std::size_t length, std::vector<char>& buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < length) {
    std::size_t want = std::min(length - done, buffer.size());
    ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return done == length;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: one_thread_floor LISTING\n");
    return 2;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  std::size_t read = 0, failed = 0;
  for (const Piece& piece : read_listing(argv[1])) {
    ++(read_piece(piece.path, piece.length, buffer) ? read : failed);
  }
  std::printf("%zu\n", read);
  if (failed > 0) std::fprintf(stderr, "one_thread_floor: %zu files could not be read\n", failed);
  return failed > 0 ? 1 : 0;
}
