#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "common/memory.hpp"

namespace qb {

ReadStatus read_whole_file(const std::string& path, Bytes& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadStatus::cannot_open;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ReadStatus::cannot_open;
  }
  try {
    out.clear();
    // Room for a regular file's bytes plus one, so that the final read sees
    // the end of the file without growing (and copying) the buffer. The bytes
    // pass through a small buffer and are appended: resizing the vector first
    // would fill it with zeros, a whole extra pass over a large input.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      out.reserve(static_cast<std::size_t>(st.st_size) + 1);
      advise_large_pages(out.data(), out.capacity());
    }
    // Read until end of file rather than trusting the size: the file may be a
    // pipe or may change while we read it.
    constexpr std::size_t chunk_size = std::size_t{1} << 17;
    const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[chunk_size]);
    for (;;) {
      const ssize_t n = ::read(fd, chunk.get(), chunk_size);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        out.clear();
        return ReadStatus::cannot_open;
      }
      if (n == 0) break;
      out.insert(out.end(), chunk.get(), chunk.get() + n);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    out.clear();
    out.shrink_to_fit();
    return ReadStatus::no_memory;
  }
  ::close(fd);
  return ReadStatus::ok;
}

namespace {

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The temporary name beside `path`: the file name with a suffix, the name
// shortened where the suffix would make it longer than a directory entry may
// be (a long target name must not fail on its temporary alone).
std::string temporary_name(const std::string& path) {
  constexpr std::string_view suffix = ".tmp-XXXXXX";
  constexpr std::size_t name_max = 255;
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t keep = std::min(path.size() - base, name_max - suffix.size());
  std::string temp = path.substr(0, base + keep);
  temp += suffix;
  return temp;
}

}  // namespace

bool write_file_atomic(const std::string& path, const void* data, std::size_t size) {
  std::string temp = temporary_name(path);
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  temp.assign(name.data());

  bool ok = ::fchmod(fd, 0666 & ~current_umask()) == 0;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t left = size;
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace qb
