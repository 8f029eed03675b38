// --format: a script text laid out again, to standard output or a file.
#pragma once

#include <string>

#include "common/console.hpp"

namespace qb {

// Formats `file`: prints the result, or with an `out_file` writes it there
// (atomically; a file that already holds it is not touched). A text that does
// not compile, or that formatting would change, is left alone: the message
// goes to `con` and no file is written.
int format_file(const std::string& file, bool thug1_mode, Console& con, const std::string& out_file = {});

}  // namespace qb
