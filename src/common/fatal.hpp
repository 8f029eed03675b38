// The one way a command fails: fail() prints the message on the command's
// console and ends the command with `status`. It throws FatalError, which
// each command catches at its top level and turns into its exit status.
#pragma once

#include <string>

#include "common/console.hpp"
#include "common/platform.hpp"

namespace qb {

struct FatalError {
  int status;
  std::string message;  // exactly what was printed (empty for a silent end)
};

// Prints the printf-style message and ends the command with `status`.
[[noreturn]] void fail(Console& con, int status, const char* format, ...) QB_PRINTF_FORMAT(3, 4);

// Ends the command with `status` and no message: for running out of memory,
// which the tool reports by its status alone.
[[noreturn]] inline void fail_silently(int status) { throw FatalError{status, {}}; }

}  // namespace qb
