// Runs a test inside a fresh temporary directory and goes back afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/bytes.hpp"

namespace qbtest {

// The constructor makes the process's current directory a new one, so the bare file names passed
// to the read and write helpers below land there while the object lives. That directory is shared
// by all threads, and nested objects must end in reverse order.
class ScratchDir {
 public:
  ScratchDir() : old_(std::filesystem::current_path()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qbtool-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so dir_ can only be set from tmpl afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  ~ScratchDir() {
    std::error_code ec;
    // Leaves the directory before deleting it; the error code keeps a failure here from throwing
    // out of the destructor.
    std::filesystem::current_path(old_, ec);
    // Give back write permission that a test may have taken away, then remove.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  // A copy's destructor would delete the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

inline void write_bytes(const std::string& name, const qb::Bytes& data) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void write_text(const std::string& name, const std::string& text) {
  std::ofstream f(name, std::ios::binary);
  f << text;
}

// Stream-buffer iterators keep whitespace bytes; a file that can't be opened reads as empty.
inline qb::Bytes read_bytes(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return qb::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace qbtest
