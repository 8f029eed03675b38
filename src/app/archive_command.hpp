// The archive commands' command line (-p): `count` is the number of arguments
// after the sub-command, `args[0]` is the sub-command itself.
#pragma once

#include "common/console.hpp"

namespace qb {

int pre_command(int count, const char* const* args, Console& con);

}  // namespace qb
