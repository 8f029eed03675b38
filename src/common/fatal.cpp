#include "common/fatal.hpp"

#include <cstdarg>

namespace qb {

void fail(Console& con, int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  con.print_list(format, args);
  va_end(args);
  throw FatalError{status};
}

}  // namespace qb
