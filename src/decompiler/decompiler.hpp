// The decompile command (-d): a QB file to script text and a table file.
#pragma once

#include <string>

#include "common/console.hpp"

namespace qb {

int decompile_file(const std::string& file_name, bool thug1_mode, bool debug_mode, Console& con);

}  // namespace qb
