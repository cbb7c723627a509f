// The least reading a one-thread search asks of the kernel, with nothing else
// in the way: for each entry of a listing, the file is opened, its first
// `length` bytes are read, and it is closed, one file after another, by plain
// system calls. bench/rounds.py builds it and gives it, for the rows
// "read-one-thread" and (with --ring) "read-one-ring", every file whose size
// another shares: a copy whole, any other file its first 4 KiB.
//
// Each file is opened by its name relative to its folder, held open (O_PATH)
// from the first of its files on, as a search that holds its folders opens
// them: one name looked up, not every folder of the path again.
//
// With --ring the same is asked of the kernel through one io_uring ring, still
// from one thread: 64 files in flight, each file's open, read and close one
// linked chain on a descriptor of the ring's own, so that one system call
// submits the chains of many files and takes their completions.
//
// usage: one_thread_floor [--ring] LISTING
// where LISTING holds, for each file, its length in decimal and its path,
// each ended by a NUL byte. Prints how many files it read whole as listed,
// so that a floor that read nothing cannot pass for a fast one.
#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

namespace {

struct Piece {
  std::size_t length;
  std::string path;
};

// The folders of the pieces, each opened once and held open to the end, as
// a search that holds its folders does; the pieces' paths are absolute.
class HeldFolders {
 public:
  HeldFolders() = default;
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;
  ~HeldFolders() {
    for (const auto& [folder, fd] : fds_) ::close(fd);
  }

  // The descriptor of the folder of `path`, and the file's name in it.
  std::pair<int, const char*> place(const std::string& path) {
    std::size_t slash = path.rfind('/');
    auto [at, fresh] = fds_.try_emplace(path.substr(0, slash + 1), -1);
    if (fresh) at->second = ::open(at->first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return {at->second, path.c_str() + slash + 1};
  }

 private:
  std::unordered_map<std::string, int> fds_;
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
bool read_piece(const std::string& path, std::size_t length, std::vector<char>& buffer,
                HeldFolders& held) {
  auto [folder, name] = held.place(path);
  int fd = ::openat(folder, name, O_RDONLY | O_NOATIME | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EPERM) fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

constexpr unsigned kInFlight = 64;
constexpr std::size_t kRingPiece = std::size_t{1} << 20;  // longer pieces: plain calls

enum Step : std::uint64_t { kOpen, kRead, kClose };

// Reads every piece through one ring, as the file's comment says; counts each
// piece in `read` or `failed`.
void read_through_ring(const std::vector<Piece>& pieces, std::size_t* read, std::size_t* failed) {
  io_uring ring{};
  if (io_uring_queue_init(4 * kInFlight, &ring, 0) != 0 ||
      io_uring_register_files_sparse(&ring, kInFlight) != 0) {
    std::fprintf(stderr, "one_thread_floor: no io_uring here\n");
    std::exit(1);
  }
  // Left unfilled: a page no read reaches costs nothing.
  auto buffers = std::make_unique_for_overwrite<char[]>(kInFlight * kRingPiece);
  std::vector<std::size_t> piece_of(kInFlight);
  std::vector<bool> whole(kInFlight);
  std::vector<unsigned> free_slots;
  for (unsigned s = 0; s < kInFlight; ++s) free_slots.push_back(s);
  std::vector<char> plain_buffer(kRingPiece);
  std::size_t next = 0, in_flight = 0;
  HeldFolders held;
  auto data = [](unsigned slot, Step step) { return std::uint64_t{slot} << 2 | step; };
  while (next < pieces.size() || in_flight > 0) {
    while (next < pieces.size() && !free_slots.empty()) {
      const Piece& piece = pieces[next];
      if (piece.length > kRingPiece) {
        ++(read_piece(piece.path, piece.length, plain_buffer, held) ? *read : *failed);
        ++next;
        continue;
      }
      unsigned s = free_slots.back();
      free_slots.pop_back();
      piece_of[s] = next++;
      whole[s] = false;
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      // A descriptor of the ring's own is never inherited: O_CLOEXEC is refused.
      auto [folder, name] = held.place(piece.path);
      io_uring_prep_openat_direct(sqe, folder, name, O_RDONLY | O_NOATIME | O_NONBLOCK, 0, s);
      sqe->flags |= IOSQE_IO_LINK;
      io_uring_sqe_set_data64(sqe, data(s, kOpen));
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_read(sqe, static_cast<int>(s), &buffers[s * kRingPiece],
                         static_cast<unsigned>(piece.length), 0);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      io_uring_sqe_set_data64(sqe, data(s, kRead));
      sqe = io_uring_get_sqe(&ring);
      io_uring_prep_close_direct(sqe, s);
      io_uring_sqe_set_data64(sqe, data(s, kClose));
      ++in_flight;
    }
    io_uring_submit_and_wait(&ring, 1);
    io_uring_cqe* cqes[4 * kInFlight];
    unsigned count = io_uring_peek_batch_cqe(&ring, cqes, 4 * kInFlight);
    for (unsigned c = 0; c < count; ++c) {
      std::uint64_t what = io_uring_cqe_get_data64(cqes[c]);
      auto s = static_cast<unsigned>(what >> 2);
      if ((what & 3) == kRead) {
        whole[s] = cqes[c]->res == static_cast<int>(pieces[piece_of[s]].length);
      } else if ((what & 3) == kClose) {
        ++(whole[s] ? *read : *failed);
        free_slots.push_back(s);
        --in_flight;
      }
    }
    io_uring_cq_advance(&ring, count);
  }
  io_uring_queue_exit(&ring);
}

}  // namespace

int main(int argc, char** argv) {
  bool ring = argc == 3 && std::string(argv[1]) == "--ring";
  if (argc != 2 && !ring) {
    std::fprintf(stderr, "usage: one_thread_floor [--ring] LISTING\n");
    return 2;
  }
  std::vector<Piece> pieces = read_listing(argv[argc - 1]);
  std::size_t read = 0, failed = 0;
  if (ring) {
    read_through_ring(pieces, &read, &failed);
  } else {
    std::vector<char> buffer(kRingPiece);
    HeldFolders held;
    for (const Piece& piece : pieces) {
      ++(read_piece(piece.path, piece.length, buffer, held) ? read : failed);
    }
  }
  std::printf("%zu\n", read);
  if (failed > 0) std::fprintf(stderr, "one_thread_floor: %zu files could not be read\n", failed);
  return failed > 0 ? 1 : 0;
}
