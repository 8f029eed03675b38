// Reading the file a command works on, with the messages every command gives.
#pragma once

#include <string>

#include "common/bytes.hpp"
#include "common/console.hpp"

namespace qb {

// Reads the whole file `name` into `data` and returns 0. A file that cannot be
// opened prints "Couldn't open file!" and gives status 1; running out of
// memory prints nothing and gives `no_memory_status`.
int load_input(Console& con, const std::string& name, Bytes& data, int no_memory_status = 2);

}  // namespace qb
