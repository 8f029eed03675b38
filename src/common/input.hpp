// Reading the file a command works on, with the messages every command gives.
#pragma once

#include <string>

#include "common/bytes.hpp"
#include "common/console.hpp"

namespace qb {

// The whole file `name`. A file that cannot be opened fails the command
// (fail()) with "Couldn't open file 'NAME'!\n" (without `name_missing`, -t's
// old "Couldn't open file!", which names nothing) and status 1; running out of
// memory fails it silently with `no_memory_status`.
Bytes load_input(Console& con, const std::string& name, int no_memory_status = 2, bool name_missing = true);

}  // namespace qb
