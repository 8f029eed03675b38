// The command line front end: picks the command from the second argument,
// sets the option flags and returns the command's status.
#pragma once

#include "common/console.hpp"

namespace qb {

int run_command_line(int argc, const char* const* argv, Console& con);

}  // namespace qb
