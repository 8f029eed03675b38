// -k: names and their checksums (the words after -k).
#pragma once

#include "common/console.hpp"

namespace qb {

// `args` are the arguments after -k (at least one). An argument that starts
// with "--" is an option: --harvest, --find or --merge first, or a usage error.
int name_command(int count, const char* const* args, Console& con);

}  // namespace qb
