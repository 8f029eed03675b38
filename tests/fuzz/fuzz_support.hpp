// Shared pieces of the fuzz targets: a check that stops the run, and a
// private scratch directory for the targets that read or write files.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/bytes.hpp"

namespace qbfuzz {

// Unlike assert() it stays on in optimised builds.
#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

// A fresh directory under TMPDIR named after the process, created on first
// use and made the current directory. libFuzzer ends without running exit
// handlers, so each run first removes the directories of processes that are gone.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    namespace fs = std::filesystem;
    const std::string prefix = "qbtool-fuzz-";
    const fs::path tmp = fs::temp_directory_path();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      char* end = nullptr;
      const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
      if (pid > 0 && *end == '\0' && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
    }
    const fs::path path = tmp / (prefix + std::to_string(::getpid()));
    fs::remove_all(path, ec);
    fs::create_directory(path);
    fs::current_path(path);
    return path;
  }();
  return dir;
}

inline void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(f.good());
}

inline qb::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return qb::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace qbfuzz
