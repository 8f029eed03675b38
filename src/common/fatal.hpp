// A fatal error: the message is already printed; the command stops and the
// process exits with `status`. Commands catch it at their top level.
#pragma once

namespace qb {

struct FatalError {
  int status;
};

[[noreturn]] inline void fail(int status) { throw FatalError{status}; }

}  // namespace qb
