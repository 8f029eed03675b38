// Whole-file reading and safe whole-file writing.
#pragma once

#include <cstddef>
#include <string>

#include "common/bytes.hpp"

namespace qb {

enum class ReadStatus { ok, cannot_open, no_memory };

// Reads the whole file, in binary mode, into `out`.
ReadStatus read_whole_file(const std::string& path, Bytes& out);

// Writes `size` bytes to a temporary file beside `path` and renames it into
// place. Every write and the close are checked; on any failure the temporary
// file is removed, an existing `path` is left as it was, and false is returned.
bool write_file_atomic(const std::string& path, const void* data, std::size_t size);

inline bool write_file_atomic(const std::string& path, const Bytes& data) {
  return write_file_atomic(path, data.data(), data.size());
}

}  // namespace qb
