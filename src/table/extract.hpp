// The table command (-t): copies the name-table stretch of a QB file, as raw
// bytes, into "<file>.tab".
#pragma once

#include <cstddef>
#include <string>

#include "common/bytes.hpp"
#include "common/console.hpp"

namespace qb {

// Where the copy starts: the offset after the first 0x01 of pattern A
// (01, not-16, 01, 2B), else of pattern B (01, 2B), else 2. Sets
// `warned` when pattern A was not found.
std::size_t table_start_offset(const Bytes& data, bool& warned);

int extract_table(const std::string& file_name, Console& con);

}  // namespace qb
