// The compile command (-c): script text to a QB file.
#pragma once

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/console.hpp"

namespace qb {

// Compiles `file_name` and writes `file_name`.qb; on an error after the script
// was loaded writes "temp.dump" instead. Returns the exit status.
int compile_file(const std::string& file_name, bool thug1_mode, Console& con);

struct CompileOutput {
  int status = 0;
  // Status 0: the QB file. Otherwise: the stream as it stood when the compile
  // stopped (what "temp.dump" receives).
  Bytes bytes;
};

// Compiles script text held in memory; writes no file. Include commands still
// read their files relative to the current directory.
CompileOutput compile_text(std::string_view text, bool thug1_mode, Console& con);

}  // namespace qb
