// The compile command (-c): script text to a QB file.
#pragma once

#include <string>

#include "common/console.hpp"

namespace qb {

int compile_file(const std::string& file_name, bool thug1_mode, Console& con);

}  // namespace qb
