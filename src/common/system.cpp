// The operating-system layer (see system.hpp): the parts both systems share.
// Each system's half is a file of its own (system_posix.inc,
// system_windows.inc), included at the end under the one switch.
#include "common/system.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <utility>


namespace qb {

namespace {

// Bytes are read through a buffer of this size and appended: resizing the
// output first would fill it with zeros, a whole extra pass over a large input.
constexpr std::size_t read_chunk_size = std::size_t{1} << 17;

// Temporary names get this many random letters; a clash with an existing file
// is retried with new ones this many times.
constexpr std::size_t random_letters = 6;
constexpr int create_attempts = 100;

// How often a run waiting for an edit lock asks again.
constexpr long lock_poll_ms = 50;

// A generator for temporary names, seeded once from the system's entropy and
// the clock. Names only need to differ, not to be secret: exclusive creation
// settles any clash.
std::uint64_t next_random() {
  static std::uint64_t state = [] {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<std::uint64_t>(device()) << 32 ^ device()) ^ now;
  }();
  // splitmix64
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The temporary name beside `path`: the file name with ".tmp-" and random
// letters, the name shortened where the suffix would make it longer than a
// directory entry may be (a long target name must not fail on its temporary alone).
std::string temporary_name(const std::string& path) {
  constexpr std::string_view prefix = ".tmp-";
  constexpr std::size_t name_max = 255;
  constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t base = 0;
  for (std::size_t k = path.size(); k > 0; --k) {
    if (is_path_separator(path[k - 1])) {
      base = k;
      break;
    }
  }
  const std::size_t keep = std::min(path.size() - base, name_max - prefix.size() - random_letters);
  std::string temp = path.substr(0, base + keep);
  temp += prefix;
  std::uint64_t bits = next_random();
  for (std::size_t k = 0; k < random_letters; ++k) {
    temp += letters[bits % letters.size()];
    bits /= letters.size();
  }
  return temp;
}

// A directory still to be listed: where it is, and its pieces below the root.
struct PendingDir {
  std::string path;
  std::vector<std::string> pieces;
};

}  // namespace

std::string join_path(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && !is_path_separator(path.back())) path += path_separator();
  path += name;
  return path;
}

EditLock::EditLock(EditLock&& other) noexcept
    : handle_(other.handle_), name_(std::move(other.name_)), busy_(other.busy_) {
  other.handle_ = -1;
}

}  // namespace qb

#ifdef _WIN32
#include "common/system_windows.inc"
#else
#include "common/system_posix.inc"
#endif
